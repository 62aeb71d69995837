#include "search/detail/stored_fields.h"

#include <zstd.h>

#include <memory>

namespace wf::search::detail {
namespace {

constexpr char kRaw = 'r';
constexpr char kZstd = 'z';
constexpr int kLevel = 3;

void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

bool get_varint(std::string_view& in, std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
        const auto b = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        v |= std::uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

void put_text(std::string& out, std::string_view s) {
    put_varint(out, s.size());
    out += s;
}

bool get_text(std::string_view& in, std::string& s) {
    std::uint64_t n = 0;
    if (!get_varint(in, n) || n > in.size()) return false;
    s.assign(in.substr(0, n));
    in.remove_prefix(n);
    return true;
}

struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// One context per thread: made once, reused for every document that thread writes or reads.
ZSTD_CCtx* compressor() {
    thread_local std::unique_ptr<ZSTD_CCtx, CctxFree> ctx(ZSTD_createCCtx());
    return ctx.get();
}
ZSTD_DCtx* decompressor() {
    thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> ctx(ZSTD_createDCtx());
    return ctx.get();
}

// Larger than any stored record can become: a subject is one header line.
constexpr std::size_t kMaxDecoded = 1 << 24;

}  // namespace

std::string encode_stored_fields(const StoredFields& f) {
    std::string plain;
    plain.reserve(f.email_id.size() + f.subject.size() + f.from_email.size() + 16);
    put_text(plain, f.email_id);
    put_text(plain, f.subject);
    put_text(plain, f.from_email);
    put_varint(plain, static_cast<std::uint64_t>(f.date));

    std::string packed(1 + ZSTD_compressBound(plain.size()), '\0');
    packed[0] = kZstd;
    const std::size_t n = ZSTD_compressCCtx(compressor(), packed.data() + 1, packed.size() - 1,
                                            plain.data(), plain.size(), kLevel);
    if (!ZSTD_isError(n) && n < plain.size()) {
        packed.resize(1 + n);
        return packed;
    }
    return kRaw + plain;
}

std::optional<StoredFields> decode_stored_fields(std::string_view data) {
    if (data.empty()) return std::nullopt;
    std::string plain_buffer;
    std::string_view in;
    if (data[0] == kRaw) {
        in = data.substr(1);
    } else if (data[0] == kZstd) {
        const unsigned long long size = ZSTD_getFrameContentSize(data.data() + 1, data.size() - 1);
        if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
            size > kMaxDecoded)
            return std::nullopt;
        plain_buffer.resize(size);
        const std::size_t n = ZSTD_decompressDCtx(decompressor(), plain_buffer.data(), size,
                                                  data.data() + 1, data.size() - 1);
        if (ZSTD_isError(n) || n != size) return std::nullopt;
        in = plain_buffer;
    } else {
        return std::nullopt;
    }
    StoredFields f;
    std::uint64_t date = 0;
    if (!get_text(in, f.email_id) || !get_text(in, f.subject) || !get_text(in, f.from_email) ||
        !get_varint(in, date) || !in.empty())
        return std::nullopt;
    f.date = static_cast<std::int64_t>(date);
    return f;
}

}  // namespace wf::search::detail
