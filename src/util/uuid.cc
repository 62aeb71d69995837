#include "util/uuid.h"

#include <openssl/evp.h>
#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "util/strings.h"

namespace wf {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_simple(std::string_view s, std::array<std::uint8_t, 16>& out) {
    if (s.size() != 32) return false;
    for (std::size_t i = 0; i < 16; ++i) {
        int hi = hex_value(s[2 * i]);
        int lo = hex_value(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool parse_hyphenated(std::string_view s, std::array<std::uint8_t, 16>& out) {
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    std::string simple;
    simple.reserve(32);
    for (char c : s)
        if (c != '-') simple += c;
    return parse_simple(simple, out);
}

// Explains why text is no UUID. Only called once the fast parse has failed.
UuidParseError describe_failure(std::string_view input) {
    using Kind = UuidParseError::Kind;
    std::string_view body = input;
    std::size_t offset = 0;
    bool simple = true;
    if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
        body = input.substr(1, input.size() - 2);
        offset = 1;
        simple = false;
    } else if (starts_with(input, "urn:uuid:")) {
        body = input.substr(9);
        offset = 9;
        simple = false;
    }

    std::size_t hyphens = 0;
    std::size_t bounds[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < body.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        if (c == '-') {
            if (hyphens < 4) bounds[hyphens] = i;
            ++hyphens;
        } else if (hex_value(static_cast<char>(c)) < 0) {
            // Show the whole character, also when it takes several bytes.
            std::size_t len = 1;
            if (c >= 0xF0)
                len = 4;
            else if (c >= 0xE0)
                len = 3;
            else if (c >= 0xC0)
                len = 2;
            std::string_view ch = body.substr(i, std::min(len, body.size() - i));
            return {Kind::InvalidCharacter,
                    fmt("invalid character: found `{}` at {}", ch, i + offset + 1)};
        }
    }
    if (hyphens == 0 && simple) {
        return {
            Kind::InvalidLength,
            fmt("invalid length: expected length 32 for simple format, found {}", input.size())};
    }
    if (hyphens != 4)
        return {Kind::InvalidGroupCount,
                fmt("invalid group count: expected 5, found {}", hyphens + 1)};

    static constexpr std::size_t kStarts[5] = {0, 9, 14, 19, 24};
    static constexpr std::size_t kLengths[5] = {8, 4, 4, 4, 12};
    for (int g = 0; g < 4; ++g) {
        if (bounds[g] != kStarts[g + 1] - 1) {
            std::size_t start = g == 0 ? 0 : bounds[g - 1] + 1;
            return {Kind::InvalidGroupLength,
                    fmt("invalid group length in group {}: expected {}, found {}", g, kLengths[g],
                        bounds[g] - start)};
        }
    }
    return {Kind::InvalidGroupLength, fmt("invalid group length in group 4: expected 12, found {}",
                                          body.size() - kStarts[4])};
}

}  // namespace

namespace {

// The kernel's random bytes, taken 4 KB at a time: a sync makes an id for every message and
// contact it stores, and one getrandom call for each 16 bytes showed in its writer's profile.
// Each thread keeps its own buffer; a forked child starts a new one, so parent and child never
// hand out the same bytes.
class RandomBuffer {
  public:
    void take(std::uint8_t* out, std::size_t n) {
        if (generation_ != fork_generation().load(std::memory_order_relaxed) ||
            used_ + n > bytes_.size())
            refill();
        std::memcpy(out, bytes_.data() + used_, n);
        std::memset(bytes_.data() + used_, 0, n);  // given once, kept nowhere
        used_ += n;
    }

  private:
    static std::atomic<unsigned>& fork_generation() {
        static std::atomic<unsigned> generation{0};
        static const bool registered = [] {
            ::pthread_atfork(nullptr, nullptr,
                             [] { generation.fetch_add(1, std::memory_order_relaxed); });
            return true;
        }();
        (void)registered;
        return generation;
    }

    void refill() {
        generation_ = fork_generation().load(std::memory_order_relaxed);
        std::size_t got = 0;
        while (got < bytes_.size()) {
            ssize_t n = getrandom(bytes_.data() + got, bytes_.size() - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Without a random source no identifier can be trusted to be unique.
                std::abort();
            }
            got += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

    std::array<std::uint8_t, 4096> bytes_{};
    std::size_t used_ = bytes_.size();  // empty until first used
    unsigned generation_ = 0;
};

}  // namespace

Uuid Uuid::random_v4() {
    static thread_local RandomBuffer buffer;
    std::array<std::uint8_t, 16> b{};
    buffer.take(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

Uuid Uuid::name_v5(const Uuid& ns, std::string_view name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, ns.bytes_.data(), ns.bytes_.size());
    EVP_DigestUpdate(ctx, name.data(), name.size());
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), digest, 16);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x50);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

Result<Uuid, UuidParseError> Uuid::parse(std::string_view text) {
    std::array<std::uint8_t, 16> b{};
    bool ok = false;
    if (text.size() == 32) {
        ok = parse_simple(text, b);
    } else if (text.size() == 36) {
        ok = parse_hyphenated(text, b);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        ok = parse_hyphenated(text.substr(1, 36), b);
    } else if (text.size() == 45 && starts_with(text, "urn:uuid:")) {
        ok = parse_hyphenated(text.substr(9), b);
    }
    if (ok) return Uuid(b);
    return Err{describe_failure(text)};
}

void Uuid::write_text(char* out) const {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
        *out++ = kHex[bytes_[i] >> 4];
        *out++ = kHex[bytes_[i] & 0x0F];
    }
}

std::string Uuid::to_string() const {
    std::string s(kTextSize, '\0');
    write_text(s.data());
    return s;
}

bool Uuid::is_nil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

}  // namespace wf
