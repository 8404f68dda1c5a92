// The distrust pass that runs before every TLS request, over the system's own CA bundle: hashing
// every root each time, and comparing digests kept from the client's earlier passes.
#include "transport/trust.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace kelvarin {
namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

void DistrustPass(benchmark::State& state, bool kept) {
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!trust::loadSystemRoots(store.get())) {
    state.SkipWithError("no system CA bundle");
    return;
  }
  trust::DigestCache digests;
  trust::distrust(store.get(), trust::kDistrusted, kept ? &digests : nullptr);  // the first request's
  for (auto _ : state) benchmark::DoNotOptimize(trust::distrust(store.get(), trust::kDistrusted, kept ? &digests : nullptr));
}

BENCHMARK_CAPTURE(DistrustPass, hashing, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DistrustPass, kept_digests, true)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvarin

BENCHMARK_MAIN();
