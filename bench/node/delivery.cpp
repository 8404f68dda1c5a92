// Main-thread cost of delivering one record: the `pump` that parses the body and turns it into
// engine values for `record_received`, beside `json::parse` of the same text alone.
#include "bench/anchor_ratio.hpp"
#include "platform/json/reader.hpp"
#include "src/node/atproto_client.hpp"
#include "tests/host/host.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" uint8_t kelvarin_init(void*, void*, void*);

namespace {

using kelvarin::host::Host;

// A getRecord answer whose record holds many entries of the same shape, as a saved game does.
std::string recordBody(size_t target) {
  std::string doc = R"({"uri":"at://did:plc:abcdefghijklmnopqrstuvwx/app.game.save/3kabc","cid":"bafyreib2rxk3rybk3aobmv5cjuql3bm2twh4jo5uxgf5hr2ibkz5hwk3ie","value":{"$type":"app.game.save","createdAt":"2026-12-31T23:59:59.000Z","entries":[)";
  for (int i = 0; doc.size() < target; ++i) {
    if (i) doc += ',';
    doc += R"({"id":")" + std::to_string(i) + R"(","name":"Level )" + std::to_string(i % 97) +
           R"( \u2014 the long way round","score":)" + std::to_string(i * 37) + R"(,"ratio":0.)" +
           std::to_string(i % 1000) + R"(,"done":true,"tags":["speedrun","co-op"],"pos":{"x":)" +
           std::to_string(i % 640) + R"(,"y":)" + std::to_string(i % 480) + "}}";
  }
  doc += "]}}";
  return doc;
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
  const std::string body = recordBody(static_cast<size_t>(state.range(0)));
  Node node;
  for (auto _ : state) {
    state.PauseTiming();
    node.host().signals.clear();
    node.core().post(kelvarin::Core::Item{1, kelvarin::outcome::Record{body}, kelvarin::Core::Kind::record});
    state.ResumeTiming();
    node.pump();
  }
  if (node.host().signals.size() != 1 || node.host().signals[0].name != "record_received")
    state.SkipWithError("the record was not delivered");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_Parse(benchmark::State& state) {
  const std::string body = recordBody(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = kelvarin::json::parse(body);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

constexpr int64_t kSmall = 100 << 10, kLarge = 1 << 20;
BENCHMARK(BM_Pump)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parse)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return kelvarin::bench::runWithRatios(
      argc, argv, {{"BM_Pump/102400", "BM_Parse/102400"}, {"BM_Pump/1048576", "BM_Parse/1048576"}});
}
