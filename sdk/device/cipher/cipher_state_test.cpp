// Argument rules, state and the initialisation vector of the cipher helpers,
// and a cross-check of every mode against the openssl command line tool.
#include "cipher_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testing/hex.h"

namespace kvr::device {
namespace {

using cipher::AesBlock;
using cipher::Direction;
using kvr::testing::FromHex;
using kvr::testing::ToHex;

// Builds a source that, on each call, returns the vector decoded from `hex` and copied into a
// zeroed block.
InitialisationVectorSource FixedVector(const std::string& hex) {
  return [hex] {
    AesBlock iv{};
    const auto bytes = FromHex(hex);
    std::copy(bytes.begin(), bytes.end(), iv.begin());
    return std::optional<AesBlock>(iv);
  };
}

TEST(CipherState, AesRefusalsLeaveDataUnchanged) {
  const auto key = FromHex("000102030405060708090a0b0c0d0e0f0001020304050607080910111213141516");
  struct Case {
    const char* why;
    uint8_t mode;
    int keyLength;
    int dataLength;
  } cases[] = {
      {"key length 20", 1, 20, 16}, {"key length 0", 1, 0, 16},      {"key length -16", 1, -16, 16},
      {"data length -16", 1, 16, -16}, {"data length 18", 1, 16, 18}, {"mode byte 6", 6, 16, 16},
      {"mode byte 255", 255, 16, 16},
  };
  // Each case fails one check: 20 and 0 are not AES key lengths, -16 fails the sign test, 18 is
  // not a multiple of 4, and 6 and 255 lie outside modes 1..5.
  for (const auto& c : cases) {
    CipherState state;
    state.aesMode = c.mode;
    std::vector<uint8_t> data(32, 0x5A);
    EXPECT_EQ(AesCipherCall(state, Direction::Encrypt, data.data(), key.data(), c.keyLength, c.dataLength,
                            FixedVector("00000000000000000000000000000000")),
              0)
        << c.why;
    EXPECT_EQ(data, std::vector<uint8_t>(32, 0x5A)) << c.why;
  }
}

TEST(CipherState, AesProcessesWholeBlocksOnly) {
  // 20 bytes: the first 16 are enciphered, the last 4 untouched; 12 bytes: nothing, still success.
  const auto key = FromHex("000102030405060708090a0b0c0d0e0f");
  CipherState state;
  auto data = FromHex("00112233445566778899aabbccddeeff01020304");
  // The default state is ECB, which needs no vector, so a null source is accepted; 20 rounds down
  // to 16.
  ASSERT_EQ(AesCipherCall(state, Direction::Encrypt, data.data(), key.data(), 16, 20, nullptr), 1);
  EXPECT_EQ(ToHex(data), "69c4e0d86a7b0430d8cdb78070b4c55a01020304");
  auto shortData = FromHex("00112233445566778899aabb");
  // 12 is a multiple of 4, so it passes the checks, but it rounds down to 0 bytes to process.
  ASSERT_EQ(AesCipherCall(state, Direction::Encrypt, shortData.data(), key.data(), 16, 12, nullptr), 1);
  EXPECT_EQ(ToHex(shortData), "00112233445566778899aabb");
}

TEST(CipherState, ChainedModesTakeTheVectorFromTheSettingOnceAndRefuseWithoutIt) {
  const auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  CipherState state;
  state.aesMode = 2;  // CBC
  auto data = FromHex("6bc1bee22e409f96e93d7e117393172a");
  const auto original = data;
  // A source that finds no setting makes the chained mode refuse and leaves the state's vector
  // empty.
  EXPECT_EQ(AesCipherCall(state, Direction::Encrypt, data.data(), key.data(), 16, 16,
                          [] { return std::optional<AesBlock>(); }),
            0);
  EXPECT_EQ(data, original);
  int loads = 0;
  auto source = [&loads] {
    ++loads;
    return FixedVector("000102030405060708090a0b0c0d0e0f")();
  };
  // The vector is still empty, so this call invokes the source once and keeps its result.
  ASSERT_EQ(AesCipherCall(state, Direction::Encrypt, data.data(), key.data(), 16, 16, source), 1);
  EXPECT_EQ(ToHex(data), "7649abac8119b246cee98e9b12e9197d");
  // Every call restarts the chain from the same vector; the setting is read only once.
  ASSERT_EQ(AesCipherCall(state, Direction::Decrypt, data.data(), key.data(), 16, 16, source), 1);
  EXPECT_EQ(data, original);
  EXPECT_EQ(loads, 1);
}

TEST(CipherState, DesRulesAndSlots) {
  CipherState state;
  const auto key0 = FromHex("0123456789abcdef");
  const auto key1 = FromHex("133457799bbcdff1");
  const auto key2 = FromHex("0000000000000000");
  // Before any key was given every schedule is zero: the same as DES with the all-zero key.
  auto block = FromHex("0000000000000000");
  ASSERT_EQ(DesCipherCall(state, Direction::Encrypt, block.data(), 8), 1);
  EXPECT_EQ(ToHex(block), "8ca64de9c1b123a7");

  ASSERT_EQ(DesSetKeysCall(state, key0.data(), key1.data(), key2.data()), 1);
  // Slot 1 holds key1; the refusals below must leave it active.
  ASSERT_EQ(DesSelectKeyCall(state, 1), 1);
  for (int refused : {3, -1, 100}) {
    EXPECT_EQ(DesSelectKeyCall(state, refused), 0);
    EXPECT_EQ(state.activeDesSlot, 1);
  }
  auto twoBlocks = FromHex("0123456789abcdef0123456789abcdefaaaaaaaa");
  // 12 is not a multiple of 8 and 4 is below one block; both are refused before any byte changes.
  EXPECT_EQ(DesCipherCall(state, Direction::Encrypt, twoBlocks.data(), 12), 0);
  EXPECT_EQ(DesCipherCall(state, Direction::Encrypt, twoBlocks.data(), 4), 0);
  EXPECT_EQ(ToHex(twoBlocks), "0123456789abcdef0123456789abcdefaaaaaaaa");
  // ECB with key1: the two equal plaintext blocks give equal cipher blocks, and the 4 bytes past
  // the length stay as they were.
  ASSERT_EQ(DesCipherCall(state, Direction::Encrypt, twoBlocks.data(), 16), 1);
  EXPECT_EQ(ToHex(twoBlocks), "85e813540f0ab40585e813540f0ab405aaaaaaaa");
  ASSERT_EQ(DesCipherCall(state, Direction::Decrypt, twoBlocks.data(), 16), 1);
  EXPECT_EQ(ToHex(twoBlocks), "0123456789abcdef0123456789abcdefaaaaaaaa");
}

#if !defined(_WIN32)
// Runs `openssl enc` over `input`; empty when the tool is missing or fails.
std::string OpenSsl(const std::string& arguments, const std::vector<uint8_t>& input) {
  // Input and output pass through files in the test's temporary directory; -nopad keeps openssl
  // from appending a padding block, since every length here is already a whole number of blocks.
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "kvr_openssl_in.bin", out = dir + "kvr_openssl_out.bin";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), input.size());
  const std::string command = "openssl enc " + arguments + " -nopad -in " + in + " -out " + out + " 2>/dev/null";
  // A non-zero exit status, such as from a missing tool or a rejected cipher name, yields the
  // empty string, which then fails the comparison.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream result(out, std::ios::binary);
  std::stringstream bytes;
  bytes << result.rdbuf();
  const std::string text = bytes.str();
  return ToHex(std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(CipherState, AgreesWithOpenSslOnRandomDataInEveryMode) {
  // Without the tool every comparison would fail against an empty string, so the test stops at
  // once with a clear message.
  ASSERT_EQ(std::system("openssl version >/dev/null 2>&1"), 0) << "the openssl tool is needed for this test";
  // A fixed seed makes every run draw the same keys, vectors and data.
  std::mt19937 random(20261215);
  auto randomBytes = [&random](size_t n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  };
  // Index 0 is empty so that the mode byte 1..5 indexes its name directly.
  const char* modeNames[] = {"", "ecb", "cbc", "ofb", "cfb", "ctr"};
  for (int mode = 1; mode <= 5; ++mode) {
    for (int keyLength : {16, 24, 32}) {
      const auto key = randomBytes(keyLength);
      const auto ivBytes = randomBytes(16);
      const auto data = randomBytes(16 * 7);
      CipherState state;
      state.aesMode = static_cast<uint8_t>(mode);
      auto ours = data;
      ASSERT_EQ(AesCipherCall(state, Direction::Encrypt, ours.data(), key.data(), keyLength,
                              static_cast<int>(ours.size()), FixedVector(ToHex(ivBytes))),
                1);
      // keyLength * 8 gives the bit size, for example 24 bytes in CBC gives -aes-192-cbc.
      std::string arguments = "-aes-" + std::to_string(keyLength * 8) + "-" + modeNames[mode] + " -K " + ToHex(key);
      // ECB takes no vector, so -iv is passed only for modes 2..5.
      if (mode != 1) arguments += " -iv " + ToHex(ivBytes);
      EXPECT_EQ(ToHex(ours), OpenSsl("-e " + arguments, data)) << arguments;
      // A null source is enough here: chained modes stored the vector during the encrypt call, and
      // ECB never asks for one; the round trip must restore the input.
      ASSERT_EQ(AesCipherCall(state, Direction::Decrypt, ours.data(), key.data(), keyLength,
                              static_cast<int>(ours.size()), nullptr),
                1);
      EXPECT_EQ(ours, data) << arguments;
    }
  }
  for (int round = 0; round < 4; ++round) {
    CipherState state;
    const auto k0 = randomBytes(8), k1 = randomBytes(8), k2 = randomBytes(8);
    ASSERT_EQ(DesSetKeysCall(state, k0.data(), k1.data(), k2.data()), 1);
    // Rounds 0..3 pick slots 0, 1, 2, 0, and `key` picks the matching raw key for openssl.
    ASSERT_EQ(DesSelectKeyCall(state, round % 3), 1);
    const auto& key = round % 3 == 0 ? k0 : round % 3 == 1 ? k1 : k2;
    const auto data = randomBytes(8 * 9);
    auto ours = data;
    ASSERT_EQ(DesCipherCall(state, Direction::Encrypt, ours.data(), static_cast<int>(ours.size())), 1);
    // DES-ECB needs openssl's legacy provider; the default provider is named as well so that it
    // stays loaded.
    EXPECT_EQ(ToHex(ours), OpenSsl("-provider legacy -provider default -des-ecb -K " + ToHex(key), data));
  }
}
#endif

}  // namespace
}  // namespace kvr::device
