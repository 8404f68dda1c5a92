// What one DPoP-bound request costs in signing: a fresh proof (JWK, thumbprint, signature) and,
// on its own, the deterministic signature that dominates it, beside OpenSSL's own ECDSA P-256
// signature of the same message.
#include "bench/anchor_ratio.hpp"
#include "protocol/internal/crypto/big_endian.hpp"
#include "protocol/internal/crypto/keypair.hpp"
#include "protocol/internal/oauth/primitives.hpp"

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <string_view>

namespace {

using kelvarin::crypto::Keypair;
using kelvarin::crypto::KeyType;

constexpr std::string_view kMessage = "eyJ0eXAiOiJkcG9wK2p3dCJ9.eyJqdGkiOiJ4In0";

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
    auto signature = key.sign(kMessage);
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_Sign)->Arg(1)->Arg(0);

// The anchor: OpenSSL's ES256 signature as an application makes one, SHA-256 and ECDSA over
// P-256 with a key made once.
void BM_OpensslSign(benchmark::State& state) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!pkey) return state.SkipWithError("no P-256 key");
  unsigned char signature[80];
  for (auto _ : state) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t size = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(kMessage.data()),
                       kMessage.size()) != 1)
      return state.SkipWithError("OpenSSL signing failed");
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_OpensslSign);

}  // namespace

int main(int argc, char** argv) {
  return kelvarin::bench::runWithRatios(argc, argv,
                                        {{"BM_DpopProof", "BM_OpensslSign"}, {"BM_Sign/1", "BM_OpensslSign"}});
}
