// SipHash (Aumasson and Bernstein) over a stream of bytes: SipHasher<2, 4> is SipHash-2-4,
// SipHasher13 the faster SipHash-1-3. Writes of several pieces hash as their concatenation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wf {

// The two key halves seed four words of state. Bytes gather in tail_, and each eighth one sends
// the full word through compress. finish works on a copy, so the hasher can take more bytes
// afterwards and give the hash of the longer input.
template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
  public:
    explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(std::string_view bytes) {
        for (char c : bytes) write_u8(static_cast<std::uint8_t>(c));
    }
    void write_u8(std::uint8_t b) {
        // length_ also gives the byte's place in the word: the eleventh byte comes with length_ 10
        // and is shifted left by 16. Bytes are only OR-ed in, so tail_ must be zero when a word
        // begins.
        tail_ |= std::uint64_t{b} << (8 * (length_ % 8));
        ++length_;
        if (length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }
    // Little-endian, as eight bytes.
    void write_u64(std::uint64_t n) {
        for (int i = 0; i < 8; ++i) write_u8(static_cast<std::uint8_t>(n >> (8 * i)));
    }

    std::uint64_t finish() const {
        SipHasher s = *this;
        // At most seven bytes are pending, so the top byte is free for the length modulo 256; with
        // it, trailing zero bytes still change the hash.
        const std::uint64_t last = s.tail_ | (std::uint64_t{s.length_ & 0xff} << 56);
        s.compress(last);
        s.v2_ ^= 0xff;
        for (int i = 0; i < FinalizationRounds; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

  private:
    // b must lie in 1 to 63, since shifting by 64 is undefined.
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < CompressionRounds; ++i) round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // bytes not yet compressed, little-endian
    std::size_t length_ = 0;  // bytes written
};

using SipHasher13 = SipHasher<1, 3>;

}  // namespace wf
