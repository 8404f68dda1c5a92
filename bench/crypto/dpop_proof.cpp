// What one DPoP-bound request costs in signing: a fresh proof (JWK, thumbprint, signature) and,
// on its own, the deterministic signature that dominates it.
#include "protocol/internal/crypto/big_endian.hpp"
#include "protocol/internal/crypto/keypair.hpp"
#include "protocol/internal/oauth/primitives.hpp"

#include <benchmark/benchmark.h>

namespace {

using kelvarin::crypto::Keypair;
using kelvarin::crypto::KeyType;

Keypair benchKey(KeyType type) {
  static constexpr auto kSecret =
      kelvarin::crypto::fromHex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
  return *Keypair::fromSecretKey(type, kSecret);
}

void BM_DpopProof(benchmark::State& state) {
  const Keypair key = benchKey(KeyType::p256);
  for (auto _ : state) {
    auto proof = kelvarin::primitives::createDpopProof(key, "POST", "https://pds.example/xrpc/com.atproto.repo.createRecord",
                                                       "nonce-value", "mM63-bjbemsf_U6XcvDT45REiKNDxFWiyIm1HBIU6Zc");
    benchmark::DoNotOptimize(proof);
  }
}
BENCHMARK(BM_DpopProof);

void BM_Sign(benchmark::State& state) {
  const Keypair key = benchKey(state.range(0) ? KeyType::p256 : KeyType::secp256k1);
  for (auto _ : state) {
    auto signature = key.sign("eyJ0eXAiOiJkcG9wK2p3dCJ9.eyJqdGkiOiJ4In0");
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_Sign)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
