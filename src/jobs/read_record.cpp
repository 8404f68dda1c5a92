/*
 * Parses a record's JSON, then walks the finished tree once and gives equal texts the same number.
 * shareTexts runs a Numbering whose hash table lives for that walk alone; what stays is the list
 * of entries in walk order. The table's views point into the tree, so the tree must not change
 * meanwhile.
 */
#include "src/jobs/read_record.hpp"

#include "platform/json/reader.hpp"
#include "src/engine/jsonsafe.hpp"

#include <functional>
#include <utility>

namespace kelvarin {
namespace {

// The distinct texts met so far, by content. The views point into the tree being numbered.
class Numbering {
 public:
  explicit Numbering(SharedTexts& out) : out_(out) {}

  void visit(const json::Value& value) {
    switch (value.kind()) {
      case json::Kind::string: {
        const std::string_view text = *value.getString();
        // A value of 64 bytes is numbered and one of 65 is not, yet both get an entry, which keeps
        // the list in step with the tree.
        const uint32_t number = text.size() <= kSharedTextLimit ? numberOf(text) : kUnshared;
        out_.texts.push_back({SharedText::placeOf(text.data()), number});
        return;
      }
      case json::Kind::array:
        for (const json::Value& element : *value.getArray()) visit(element);
        return;
      case json::Kind::object:
        for (const json::Member& member : *value.getObject()) {
          out_.texts.push_back({SharedText::placeOf(member.name.data()), numberOf(member.name)});
          visit(member.value);
        }
        return;
      default: return;
    }
  }

 private:
  struct Slot {
    std::string_view text;
    size_t hash = 0;
    uint32_t number = kUnshared;  // kUnshared: empty
  };

  uint32_t numberOf(std::string_view text) {
    const size_t hash = std::hash<std::string_view>{}(text);
    // Keeps the table at most half full, so the probe below always meets an empty slot. With 64
    // slots, 32 texts give (32 + 1) * 2 = 66, and the table doubles to 128. The first call finds
    // no slots and must grow before the mask is taken.
    if ((out_.distinct + 1) * 2 > slots_.size() && out_.distinct < kMaxSharedTexts) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.number == kUnshared) {
        if (out_.distinct == kMaxSharedTexts) return kUnshared;
        slot = {text, hash, out_.distinct};
        return out_.distinct++;
      }
      if (slot.hash == hash && slot.text == text) return slot.number;
    }
  }

  void grow() {
    // Sizes are powers of two, as the mask needs. The new slots are allocated before the swap, so
    // std::bad_alloc leaves the table unchanged.
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.number == kUnshared) continue;
      // The stored texts are all distinct, so the first empty slot will do without comparing.
      size_t i = slot.hash & mask;
      while (slots_[i].number != kUnshared) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  SharedTexts& out_;
  std::vector<Slot> slots_;
};

}  // namespace

SharedTexts shareTexts(const json::Value& root) {
  SharedTexts texts;
  Numbering(texts).visit(root);
  return texts;
}

std::optional<ReadRecord> readRecord(std::string_view text) {
  // One walk refuses both what the nesting guard refuses and what the reader refuses.
  auto parsed = json::parse(text, jsonsafe::kMaxDepth);
  if (!parsed) return std::nullopt;
  ReadRecord record{std::move(*parsed), {}};
  record.texts = shareTexts(record.tree);
  return record;
}

}  // namespace kelvarin
