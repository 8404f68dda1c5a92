// Parsing a listRecords-like document of about 1 MiB into the value tree, next to simdjson's own
// DOM parse of the same bytes.
#include "bench/anchor_ratio.hpp"
#include "platform/json/reader.hpp"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

namespace {

// Whole records are appended until the text reaches `target`, so the result runs past it by at
// most one record plus the closing brackets.
std::string listRecordsDocument(size_t target) {
  std::string doc = R"({"cursor":"3kxyzabc","records":[)";
  for (int i = 0; doc.size() < target; ++i) {
    if (i) doc += ',';
    doc += R"({"uri":"at://did:plc:abcdefghijklmnopqrstuvwx/app.bsky.feed.post/3k)" + std::to_string(i) +
           R"(","cid":"bafyreib2rxk3rybk3aobmv5cjuql3bm2twh4jo5uxgf5hr2ibkz5hwk3ie","value":{"$type":"app.bsky.feed.post","text":"A game score of )" +
           std::to_string(i * 37) +
           R"( points \u2014 well played!","createdAt":"2026-12-31T23:59:59.000Z","langs":["en"],"score":)" +
           std::to_string(i * 37) + R"(,"ratio":0.)" + std::to_string(i % 1000) + "}}";
  }
  doc += "]}";
  return doc;
}

// Built on the first call and then shared; both benchmarks fetch it before their loops, so
// building it is never timed.
const std::string& document() {
  static const std::string doc = listRecordsDocument(1 << 20);
  return doc;
}

void BM_ValueTree(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    auto value = kelvarin::json::parse(doc);
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_SimdjsonDom(benchmark::State& state) {
  const auto& doc = document();
  // Kept outside the loop so its buffers are reused between iterations; `root` points into them
  // and is valid only until the next parse.
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so the text is copied once, untimed, into a
  // padded buffer.
  simdjson::padded_string padded(doc);
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

}  // namespace

BENCHMARK(BM_ValueTree);
BENCHMARK(BM_SimdjsonDom);
int main(int argc, char** argv) {
  return kelvarin::bench::runWithRatios(argc, argv, {{"BM_ValueTree", "BM_SimdjsonDom"}});
}
