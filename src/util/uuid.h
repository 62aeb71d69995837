// 128-bit identifiers: random version 4, name-based version 5, and their text forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace wf {

// Why a text is no UUID; `text` is the parser's reason for people, e.g. "invalid group count:
// expected 5, found 1".
struct UuidParseError {
    enum class Kind { InvalidCharacter, InvalidLength, InvalidGroupCount, InvalidGroupLength };
    Kind kind = Kind::InvalidCharacter;
    std::string text;
};

class Uuid {
  public:
    constexpr Uuid() = default;
    explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Version 4 from the OS random source.
    static Uuid random_v4();
    // Version 5 (SHA-1) of name within namespace ns.
    static Uuid name_v5(const Uuid& ns, std::string_view name);
    // Reads the hyphenated, simple (32 digits), braced and "urn:uuid:" forms, either case.
    static Result<Uuid, UuidParseError> parse(std::string_view text);

    // Lower-case hyphenated, 36 characters.
    std::string to_string() const;
    static constexpr std::size_t kTextSize = 36;
    // The same 36 characters written to `out`, without a string: a store binds the ids of every
    // row and contact a sync writes.
    void write_text(char* out) const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool is_nil() const;
    int version() const { return bytes_[6] >> 4; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

  private:
    std::array<std::uint8_t, 16> bytes_{};
};

// The well-known RFC 4122 namespaces.
inline constexpr Uuid kUuidNamespaceDns{{0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4,
                                         0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr Uuid kUuidNamespaceUrl{{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4,
                                         0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
inline constexpr Uuid kUuidNamespaceOid{{0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4,
                                         0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

}  // namespace wf
