// JSON to engine values, through a test host that plays the engine. Input: a JSON text. Every
// value the reader accepts within the nesting guard becomes the engine value of its kind: arrays
// in order, objects as Dictionaries with String keys in text order, texts as UTF-8 or, where the
// bytes are not UTF-8, as Latin-1; and converting leaves no engine String behind.
#include "fuzz/check.hpp"
#include "fuzz/input.hpp"
#include "platform/json/reader.hpp"
#include "src/engine/jsonsafe.hpp"
#include "src/node/json_variant.hpp"
#include "tests/host/host.hpp"

#include <cmath>

extern "C" kelvarin::godot::Bool kelvarin_init(kelvarin::godot::GetProcAddress get_proc_address,
                                              kelvarin::godot::ClassLibraryPtr library,
                                              kelvarin::godot::Initialization* r_initialization);

using namespace kelvarin;
using host::Type;

namespace {

// One engine for the whole run, with the UTF-8 constructor that reports invalid input.
host::Host& engine() {
  static host::Host* h = [] {
    auto* made = new host::Host(host::EngineVersion{4, 4, 1});
    KELVARIN_FUZZ_CHECK(made->loadLinked(reinterpret_cast<void*>(&kelvarin_init)));
    made->initialize();
    return made;
  }();
  return *h;
}

std::u32string engineText(std::string_view bytes) {
  bool valid = true;
  std::u32string text = host::decodeUtf8(bytes, &valid);
  if (valid) return text;
  text.clear();
  for (char c : bytes) text.push_back(static_cast<unsigned char>(c));
  return text;
}

void check(const json::Value& j, const host::Value& v) {
  switch (j.kind()) {
    case json::Kind::null: KELVARIN_FUZZ_CHECK(v.type == Type::nil); return;
    case json::Kind::boolean: KELVARIN_FUZZ_CHECK(v.type == Type::boolean && v.b == *j.getBool()); return;
    case json::Kind::integer: KELVARIN_FUZZ_CHECK(v.type == Type::integer && v.i == *j.getInt()); return;
    case json::Kind::floating:
      KELVARIN_FUZZ_CHECK(v.type == Type::floating && v.f == *j.getFloat() &&
                          std::signbit(v.f) == std::signbit(*j.getFloat()));
      return;
    case json::Kind::number_text:
      KELVARIN_FUZZ_CHECK(v.type == Type::string && v.s == engineText(j.getNumberText()->text));
      return;
    case json::Kind::string: KELVARIN_FUZZ_CHECK(v.type == Type::string && v.s == engineText(*j.getString())); return;
    case json::Kind::array: {
      const json::Array& items = *j.getArray();
      KELVARIN_FUZZ_CHECK(v.type == Type::array && v.array.size() == items.size());
      for (size_t k = 0; k < items.size(); ++k) check(items[k], v.array[k]);
      return;
    }
    case json::Kind::object: {
      const json::Object& members = *j.getObject();
      KELVARIN_FUZZ_CHECK(v.type == Type::dictionary && v.dict.size() == members.size());
      for (size_t k = 0; k < members.size(); ++k) {
        KELVARIN_FUZZ_CHECK(v.dict[k].first.type == Type::string && v.dict[k].first.s == engineText(members[k].name));
        check(members[k].value, v.dict[k].second);
      }
      return;
    }
  }
  KELVARIN_FUZZ_CHECK(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::text(data, size);
  host::Host& h = engine();
  // One walk with the nesting limit, as in delivery: it bounds the conversion's recursion.
  auto tree = json::parse(text, jsonsafe::kMaxDepth);
  if (!tree) return 0;
  const int64_t strings_before = h.counters.string_live;
  {
    godot::Variant converted = json_variant::toVariant(*tree, shareTexts(*tree));
    check(*tree, host::Host::read(converted.ptr()));
  }
  KELVARIN_FUZZ_CHECK(h.counters.string_live == strings_before);
  KELVARIN_FUZZ_CHECK(h.errors.empty());
  return 0;
}
