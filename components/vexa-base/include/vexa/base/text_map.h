// Lookups by text for readers that walk many rows: each finds its entry from a view into the
// current row and copies a key only when it adds one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::base {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Texts to small numbers (indexes into the caller's own vector): one open-addressing table over
// one buffer of the texts, so that a lookup touches one slot and its text, where a node-based map
// costs an allocation per entry and a pointer chase per lookup. The views `find` hands out stay
// valid while nothing is added; a number returned by `entry` is valid until the next `entry`.
class TextIndex {
 public:
  // The number kept for `text`; `added` tells whether the text is new (its number is then 0).
  std::uint32_t& entry(std::string_view text, bool& added) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = std::hash<std::string_view>{}(text);
    for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot = Slot{h, static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size()), 0, true};
        texts_.append(text);
        ++count_;
        added = true;
        return slot.value;
      }
      if (slot.hash == h && text_of(slot) == text) {
        added = false;
        return slot.value;
      }
    }
  }

  // The stored text equal to `text` (a view into the index) and its number.
  const std::uint32_t* find(std::string_view text, std::string_view& stored) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t h = std::hash<std::string_view>{}(text);
    for (std::size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.hash == h && text_of(slot) == text) {
        stored = text_of(slot);
        return &slot.value;
      }
    }
  }

  bool empty() const { return count_ == 0; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0, length = 0, value = 0;
    bool used = false;
  };
  std::string_view text_of(const Slot& slot) const { return std::string_view(texts_).substr(slot.offset, slot.length); }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(old.size() * 2, 1024), Slot{});
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t i = slot.hash & (slots_.size() - 1);
      while (slots_[i].used) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }
  std::string texts_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace vexa::base
