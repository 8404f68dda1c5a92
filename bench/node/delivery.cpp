// Main-thread cost of delivering one record: the `pump` that turns the record (read on its job
// thread) into engine values for `record_received`, beside `json::parse` of the same text, and
// beside the engine's own share: making and freeing the same values with the fewest engine calls
// any conversion needs (each distinct text made once, each container filled in place).
//
// The C heap is first put in the state of an engine that has loaded its resources: glibc has seen
// a large block freed, and so keeps freed memory for reuse up to twice that size instead of giving
// it back to the OS after each delivery (its dynamic mmap threshold). From a fresh heap, whether
// the engine's freed values go back to the OS, to be faulted in again by the next delivery,
// depends on where the heap's top happens to lie, and moves a row by up to 1.8x between runs.
// KELVARIN_BENCH_FRESH_HEAP=1 leaves the heap as the process starts.
#include "bench/anchor_ratio.hpp"
#include "platform/godot/values.hpp"
#include "platform/json/reader.hpp"
#include "src/node/atproto_client.hpp"
#include "tests/host/host.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" uint8_t kelvarin_init(void*, void*, void*);

namespace {

using kelvarin::host::Host;
namespace godot = kelvarin::godot;

// A getRecord answer whose record holds many entries of the same shape, as a saved game does.
// Entry i: id, name (97 distinct), score, ratio, done, tags (two texts), pos {x, y}.
constexpr std::string_view kHead =
    R"({"uri":"at://did:plc:abcdefghijklmnopqrstuvwx/app.game.save/3kabc","cid":"bafyreib2rxk3rybk3aobmv5cjuql3bm2twh4jo5uxgf5hr2ibkz5hwk3ie","value":{"$type":"app.game.save","createdAt":"2026-12-31T23:59:59.000Z","entries":[)";
constexpr int kNames = 97;
std::string nameText(int i) { return "Level " + std::to_string(i % kNames) + " \u2014 the long way round"; }

struct Record {
  std::string body;
  int entries = 0;
};

Record recordOf(size_t target) {
  Record r{std::string(kHead), 0};
  for (int i = 0; r.body.size() < target; ++i, ++r.entries) {
    if (i) r.body += ',';
    r.body += R"({"id":")" + std::to_string(i) + R"(","name":"Level )" + std::to_string(i % kNames) +
              R"( \u2014 the long way round","score":)" + std::to_string(i * 37) + R"(,"ratio":0.)" +
              std::to_string(i % 1000) + R"(,"done":true,"tags":["speedrun","co-op"],"pos":{"x":)" +
              std::to_string(i % 640) + R"(,"y":)" + std::to_string(i % 480) + "}}";
  }
  r.body += "]}}";
  return r;
}

// One node of the linked library in a host that keeps no signal payloads.
class Node {
 public:
  Node() : host_({4, 4, 1}) {
    if (!host_.loadLinked(reinterpret_cast<void*>(&kelvarin_init))) std::abort();
    host_.initialize();
    host_.record_arguments = false;
    object_ = host_.create();
    if (object_ == nullptr) std::abort();
  }
  ~Node() {
    host_.free(object_);
    host_.deinitializeAll();
  }
  kelvarin::Core& core() { return static_cast<kelvarin::AtprotoClient*>(host_.instanceOf(object_))->core(); }
  void pump() { host_.process(object_); }
  Host& host() { return host_; }

 private:
  Host host_;
  kelvarin::host::Object* object_ = nullptr;
};

void BM_Pump(benchmark::State& state) {
  const Record record = recordOf(static_cast<size_t>(state.range(0)));
  Node node;
  for (auto _ : state) {
    state.PauseTiming();
    node.host().signals.clear();
    // Posting reads the record, as its job thread does.
    node.core().post(kelvarin::Core::Item{1, kelvarin::outcome::Record{record.body}, kelvarin::Core::Kind::record});
    state.ResumeTiming();
    node.pump();
  }
  if (node.host().signals.size() != 1 || node.host().signals[0].name != "record_received")
    state.SkipWithError("the record was not delivered");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * record.body.size()));
}

void BM_Parse(benchmark::State& state) {
  const Record record = recordOf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = kelvarin::json::parse(record.body);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * record.body.size()));
}

// The engine's share of a delivery, with the texts already at hand as UTF-8.
class EngineValues {
 public:
  static godot::Variant text(std::string_view bytes) {
    godot::String s = godot::String::fromBytes(bytes);
    return godot::Variant::ofString(s);
  }
  template <class Make>
  static void put(godot::Dictionary& d, const godot::Variant& key, Make make) {
    godot::VariantPtr slot = godot::dictionarySlot(d.ptr(), key.ptr());
    godot::api().variant_destroy(slot);
    make(slot);
  }
  static void copy(godot::VariantPtr slot, const godot::Variant& v) { godot::api().variant_new_copy(slot, v.ptr()); }
  static void integer(godot::VariantPtr slot, int64_t v) { godot::variantFrom(godot::kInt)(slot, &v); }
};

void BM_EngineFloor(benchmark::State& state) {
  const Record record = recordOf(static_cast<size_t>(state.range(0)));
  Node node;
  for (auto _ : state) {
    std::vector<godot::Variant> keys;
    for (const char* k : {"uri", "cid", "value", "$type", "createdAt", "entries", "id", "name", "score", "ratio",
                          "done", "tags", "pos", "x", "y"})
      keys.push_back(EngineValues::text(k));
    std::vector<godot::Variant> names;
    std::vector<godot::Variant> ids;
    ids.reserve(static_cast<size_t>(record.entries));
    godot::Variant speedrun = EngineValues::text("speedrun"), coop = EngineValues::text("co-op");
    godot::Array entries;
    godot::arrayResize(entries.ptr(), record.entries);
    for (int i = 0; i < record.entries; ++i) {
      if (i < kNames) names.push_back(EngineValues::text(nameText(i)));
      ids.push_back(EngineValues::text(std::to_string(i)));
      godot::Dictionary d;
      EngineValues::put(d, keys[6], [&](auto slot) { EngineValues::copy(slot, ids.back()); });
      EngineValues::put(d, keys[7], [&](auto slot) { EngineValues::copy(slot, names[static_cast<size_t>(i % kNames)]); });
      EngineValues::put(d, keys[8], [&](auto slot) { EngineValues::integer(slot, int64_t{i} * 37); });
      EngineValues::put(d, keys[9], [&](auto slot) { double v = (i % 1000) / 1000.0; godot::variantFrom(godot::kFloat)(slot, &v); });
      EngineValues::put(d, keys[10], [&](auto slot) { godot::Bool v = 1; godot::variantFrom(godot::kBool)(slot, &v); });
      EngineValues::put(d, keys[11], [&](auto slot) {
        godot::Array tags;
        godot::arrayResize(tags.ptr(), 2);
        const godot::Variant* texts[] = {&speedrun, &coop};
        for (int t = 0; t < 2; ++t) {
          godot::VariantPtr item = godot::arraySlot(tags.ptr(), t);
          godot::api().variant_destroy(item);
          EngineValues::copy(item, *texts[t]);
        }
        godot::variantFrom(godot::kArray)(slot, tags.ptr());
      });
      EngineValues::put(d, keys[12], [&](auto slot) {
        godot::Dictionary pos;
        EngineValues::put(pos, keys[13], [&](auto s) { EngineValues::integer(s, i % 640); });
        EngineValues::put(pos, keys[14], [&](auto s) { EngineValues::integer(s, i % 480); });
        godot::variantFrom(godot::kDictionary)(slot, pos.ptr());
      });
      godot::VariantPtr slot = godot::arraySlot(entries.ptr(), i);
      godot::api().variant_destroy(slot);
      godot::variantFrom(godot::kDictionary)(slot, d.ptr());
    }
    godot::Dictionary value, result;
    EngineValues::put(value, keys[3], [&](auto slot) { EngineValues::copy(slot, EngineValues::text("app.game.save")); });
    EngineValues::put(value, keys[4], [&](auto slot) { EngineValues::copy(slot, EngineValues::text("2026-12-31T23:59:59.000Z")); });
    EngineValues::put(value, keys[5], [&](auto slot) { godot::variantFrom(godot::kArray)(slot, entries.ptr()); });
    EngineValues::put(result, keys[0], [&](auto slot) { EngineValues::copy(slot, EngineValues::text("at://did:plc:abcdefghijklmnopqrstuvwx/app.game.save/3kabc")); });
    EngineValues::put(result, keys[1], [&](auto slot) { EngineValues::copy(slot, EngineValues::text("bafyreib2rxk3rybk3aobmv5cjuql3bm2twh4jo5uxgf5hr2ibkz5hwk3ie")); });
    EngineValues::put(result, keys[2], [&](auto slot) { godot::variantFrom(godot::kDictionary)(slot, value.ptr()); });
    benchmark::DoNotOptimize(result.ptr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * record.body.size()));
}

constexpr int64_t kSmall = 100 << 10, kLarge = 1 << 20;
BENCHMARK(BM_Pump)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parse)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineFloor)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

// Frees a block above the starting mmap threshold and below its 32 MiB ceiling.
void settleHeap() {
  if (const char* fresh = std::getenv("KELVARIN_BENCH_FRESH_HEAP"); fresh != nullptr && *fresh == '1') return;
  void* block = std::malloc(size_t{24} << 20);
  benchmark::DoNotOptimize(block);
  std::free(block);
}

}  // namespace

int main(int argc, char** argv) {
  settleHeap();
  return kelvarin::bench::runWithRatios(argc, argv,
                                        {{"BM_Pump/102400", "BM_Parse/102400"},
                                         {"BM_Pump/1048576", "BM_Parse/1048576"},
                                         {"BM_EngineFloor/102400", "BM_Parse/102400"},
                                         {"BM_EngineFloor/1048576", "BM_Parse/1048576"},
                                         {"BM_Pump/102400", "BM_EngineFloor/102400"},
                                         {"BM_Pump/1048576", "BM_EngineFloor/1048576"}});
}
