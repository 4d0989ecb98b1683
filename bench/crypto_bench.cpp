// Throughput of the engine's MD5 and Blowfish against OpenSSL's on the same buffers. The engine digests whole
// records and request headers and enciphers whole blocks and packets in CBC mode, so both are measured over
// buffers of a few typical sizes.
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <openssl/md5.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/foundation/blowfish.h"
#include "engine/foundation/md5.h"

namespace {

// Seeding with the size gives both benchmarks of a pair the same bytes for the same argument, so
// neither side is measured on different data.
std::vector<uint8_t> RandomBuffer(size_t size) {
  std::vector<uint8_t> buffer(size);
  std::mt19937 rng(static_cast<uint32_t>(size));
  for (auto& b : buffer) b = static_cast<uint8_t>(rng());
  return buffer;
}

// Both Blowfish implementations take this key with a length of 16, so the array must keep at least
// 16 bytes.
const uint8_t kKey[16] = {0x9A, 0x12, 0x33, 0x47, 0x5E, 0x61, 0x7C, 0x80,
                          0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08};

void BM_MD5_Norvex(benchmark::State& state) {
  std::vector<uint8_t> buffer = RandomBuffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    norvex::TMD5Digest digest = norvex::MD5Buffer(buffer.data(), static_cast<uint32_t>(buffer.size()));
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MD5_OpenSSL(benchmark::State& state) {
  std::vector<uint8_t> buffer = RandomBuffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5(buffer.data(), buffer.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// CBC over the whole buffer from a reset chain, block by block as the engine's cipher hooks do.
void BM_BlowfishCBC_Norvex(benchmark::State& state) {
  // The buffer is enciphered in place, so each pass after the first takes the previous pass's
  // output as its input. The OpenSSL benchmark does the same.
  std::vector<uint8_t> buffer = RandomBuffer(static_cast<size_t>(state.range(0)));
  norvex::TBlowfishData data;
  norvex::BFInit(data, kKey, 16, nullptr);
  for (auto _ : state) {
    // Each pass starts a new chain; without this the chain would run on from the last block of the
    // pass before.
    norvex::BFReset(data);
    // The bound stops before a tail shorter than one 8-byte block. The registered sizes are all
    // multiples of 8, so nothing is left over: 64 bytes make 8 calls.
    for (size_t i = 0; i + 8 <= buffer.size(); i += 8) norvex::BFEncrypt(data, &buffer[i], &buffer[i]);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_BlowfishCBC_OpenSSL(benchmark::State& state) {
  std::vector<uint8_t> buffer = RandomBuffer(static_cast<size_t>(state.range(0)));
  BF_KEY key;
  BF_set_key(&key, 16, kKey);
  for (auto _ : state) {
    // BF_cbc_encrypt writes the last cipher block back into iv, so it is declared inside the loop
    // to start every pass from zeros.
    unsigned char iv[8] = {};
    BF_cbc_encrypt(buffer.data(), buffer.data(), static_cast<long>(buffer.size()), &key, iv, BF_ENCRYPT);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Times the key schedule alone, which the CBC benchmarks do once before their loops and so leave
// out of their figures.
void BM_BlowfishKeySetup_Norvex(benchmark::State& state) {
  norvex::TBlowfishData data;
  for (auto _ : state) {
    norvex::BFInit(data, kKey, 16, nullptr);
    benchmark::DoNotOptimize(data.PBoxM);
  }
}

void BM_BlowfishKeySetup_OpenSSL(benchmark::State& state) {
  BF_KEY key;
  for (auto _ : state) {
    BF_set_key(&key, 16, kKey);
    benchmark::DoNotOptimize(key.P);
  }
}

}  // namespace

// The two sides of a pair must keep the same sizes, or their rows in the table cannot be compared.
BENCHMARK(BM_MD5_Norvex)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_MD5_OpenSSL)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_BlowfishCBC_Norvex)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_BlowfishCBC_OpenSSL)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_BlowfishKeySetup_Norvex);
BENCHMARK(BM_BlowfishKeySetup_OpenSSL);
