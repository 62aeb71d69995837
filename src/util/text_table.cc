#include "util/text_table.h"

#include <cstring>
#include <functional>

namespace wf {
namespace {

// Texts share blocks of this size; a text of more than a quarter of one has a block of its own,
// so that it never leaves most of a shared block unused.
constexpr std::size_t kBlockBytes = 64 * 1024;
constexpr std::size_t kOwnBlockAbove = kBlockBytes / 4;

std::size_t hash_of(std::string_view text) {
    return std::hash<std::string_view>{}(text);
}

}  // namespace

std::string_view TextTable::copy_in(std::string_view text) {
    if (text.empty()) return std::string_view("", 0);
    if (text.size() > kOwnBlockAbove) {
        auto& block = blocks_.emplace_back(new char[text.size()]);
        std::memcpy(block.get(), text.data(), text.size());
        // The shared block stays the last one to fill: its place is kept in free_.
        return {block.get(), text.size()};
    }
    if (room_ < text.size()) {
        free_ = blocks_.emplace_back(new char[kBlockBytes]).get();
        room_ = kBlockBytes;
    }
    char* at = free_;
    std::memcpy(at, text.data(), text.size());
    free_ += text.size();
    room_ -= text.size();
    return {at, text.size()};
}

std::size_t TextTable::slot_of(std::string_view text, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint32_t held = slots_[i];
        if (held == 0 || texts_[held - 1] == text) return i;
    }
}

void TextTable::grow_slots() {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t held : old) {
        if (held == 0) continue;
        std::size_t i = hash_of(texts_[held - 1]) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = held;
    }
}

std::uint32_t TextTable::find(std::string_view text) const {
    if (slots_.empty()) return kNone;
    const std::uint32_t held = slots_[slot_of(text, hash_of(text))];
    return held == 0 ? kNone : held - 1;
}

std::uint32_t TextTable::intern(std::string_view text) {
    if (slots_.empty()) grow_slots();
    const std::size_t hash = hash_of(text);
    std::size_t i = slot_of(text, hash);
    if (slots_[i] != 0) return slots_[i] - 1;
    if (texts_.size() >= kMaxTexts) return kNone;
    if ((texts_.size() + 1) * 2 > slots_.size()) {
        grow_slots();
        i = slot_of(text, hash);
    }
    const auto number = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(copy_in(text));
    slots_[i] = number + 1;
    return number;
}

}  // namespace wf
