// Template protection enciphers 496-byte templates block by block.
#include <benchmark/benchmark.h>

#include <vector>

#include "sdk/device/cipher/aes_modes.h"
#include "sdk/device/cipher/des.h"

namespace {

// Enciphers the same 496-byte buffer in place on every iteration, so each pass encrypts the
// previous pass's output; 496 bytes are 31 whole AES blocks, so no partial block arises.
void BM_AesEcbTemplate(benchmark::State& state) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const kvr::cipher::Aes aes(key, 16);
  std::vector<uint8_t> data(496, 0x42);
  for (auto _ : state) {
    kvr::cipher::AesProcess(aes, kvr::cipher::AesMode::Ecb, kvr::cipher::Direction::Encrypt, {}, data.data(),
                            data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_AesEcbTemplate);

// Times one 8-byte block enciphered in place with the encrypt schedule, which is built once
// outside the loop.
void BM_DesEcbBlock(benchmark::State& state) {
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto schedules = kvr::cipher::MakeDesSchedules(key);
  uint8_t block[8] = {};
  for (auto _ : state) {
    kvr::cipher::DesProcessBlock(schedules.encrypt, block);
    benchmark::DoNotOptimize(block);
  }
  state.SetBytesProcessed(state.iterations() * 8);
}
BENCHMARK(BM_DesEcbBlock);

}  // namespace
