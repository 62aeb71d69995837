// Distinct texts, each numbered in the order it first came and copied once into blocks that
// never move, found again through an open-addressing table of those numbers. A hash map of
// strings spends a node and one or two allocations on every entry, about three times the bytes
// of short texts such as Message-IDs; this spends the text and some 24 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace wf {

class TextTable {
  public:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // Numbers stay below this, so that a caller may keep a flag beside one in 32 bits.
    static constexpr std::uint32_t kMaxTexts = (std::uint32_t{1} << 31) - 1;

    TextTable() = default;
    TextTable(const TextTable&) = delete;
    TextTable& operator=(const TextTable&) = delete;
    TextTable(TextTable&&) = default;
    TextTable& operator=(TextTable&&) = default;

    // The number of `text`, which is copied in when it is new; kNone once kMaxTexts are held.
    std::uint32_t intern(std::string_view text);
    // The number of `text`, or kNone when it was never interned.
    std::uint32_t find(std::string_view text) const;
    // The text numbered `number`; valid as long as the table.
    std::string_view text(std::uint32_t number) const { return texts_[number]; }
    std::size_t size() const { return texts_.size(); }

  private:
    std::string_view copy_in(std::string_view text);
    void grow_slots();
    // The slot that holds `text`'s number, or the empty one where it would go.
    std::size_t slot_of(std::string_view text, std::size_t hash) const;

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // the unused end of the last shared block
    std::size_t room_ = 0;  // its size
    std::vector<std::string_view> texts_;
    std::vector<std::uint32_t>
        slots_;  // number + 1, 0 for empty; a power of two, at most half full
};

}  // namespace wf
