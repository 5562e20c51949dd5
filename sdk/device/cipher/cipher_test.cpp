// Published vectors for the block ciphers and their modes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aes_modes.h"
#include "des.h"
#include "testing/hex.h"

namespace kvr::cipher {
namespace {

using kvr::testing::FromHex;
using kvr::testing::ToHex;

TEST(Aes, Fips197AppendixCForEveryKeyLength) {
  struct Case {
    const char* key;
    const char* cipherText;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  // Each key length encrypts the same plaintext to its own cipher text, and decrypting in place
  // must give the plaintext back.
  for (const auto& c : cases) {
    const auto key = FromHex(c.key);
    // Aes is built from the key bytes and their count; 16, 24 and 32 bytes select the three key
    // lengths.
    const Aes aes(key.data(), key.size());
    auto block = FromHex("00112233445566778899aabbccddeeff");
    // The same buffer is passed as input and output, so in-place block calls are covered too.
    aes.EncryptBlock(block.data(), block.data());
    EXPECT_EQ(ToHex(block), c.cipherText) << c.key;
    aes.DecryptBlock(block.data(), block.data());
    EXPECT_EQ(ToHex(block), "00112233445566778899aabbccddeeff") << c.key;
  }
}

// NIST SP 800-38A, appendix F: four blocks per mode and key length.
TEST(AesModes, Sp800_38aVectorsForEveryModeAndKeyLength) {
  // Four blocks of plaintext, shared by every case.
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  const char* key128 = "2b7e151628aed2a6abf7158809cf4f3c";
  const char* key192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
  const char* key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
  const char* iv = "000102030405060708090a0b0c0d0e0f";
  // CTR cases start from this counter instead of from the vector.
  const char* counter = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
  // In both OFB and CFB the first cipher block is the encrypted vector XOR the first plain block,
  // which is why their first 16 bytes match for each key; the two modes differ from the second
  // block on.
  struct Case {
    AesMode mode;
    const char* key;
    const char* iv;
    const char* cipherText;
  } cases[] = {
      {AesMode::Ecb, key128, iv,
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
       "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
      {AesMode::Ecb, key192, iv,
       "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
       "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
      {AesMode::Ecb, key256, iv,
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
       "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
      {AesMode::Cbc, key128, iv,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {AesMode::Cbc, key192, iv,
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {AesMode::Cbc, key256, iv,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
      {AesMode::Ofb, key128, iv,
       "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
       "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
      {AesMode::Ofb, key192, iv,
       "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"
       "8d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a"},
      {AesMode::Ofb, key256, iv,
       "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
       "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
      {AesMode::Cfb, key128, iv,
       "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
       "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
      {AesMode::Cfb, key192, iv,
       "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
       "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
      {AesMode::Cfb, key256, iv,
       "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
       "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
      {AesMode::Ctr, key128, counter,
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {AesMode::Ctr, key192, counter,
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
      {AesMode::Ctr, key256, counter,
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
  };
  // Every case encrypts from a starting block and then decrypts from that same block; since each
  // AesProcess call restarts its chain, decryption begins where encryption did.
  for (const auto& c : cases) {
    const auto key = FromHex(c.key);
    const Aes aes(key.data(), key.size());
    // The block is left uninitialised and then fully overwritten by the 16 vector bytes.
    AesBlock start;
    const auto ivBytes = FromHex(c.iv);
    std::copy(ivBytes.begin(), ivBytes.end(), start.begin());
    // Fresh plaintext for each case, since AesProcess overwrites the buffer in place.
    auto data = FromHex(plain);
    AesProcess(aes, c.mode, Direction::Encrypt, start, data.data(), data.size());
    // The mode is printed as an int so that a failing case names its mode byte 1..5.
    EXPECT_EQ(ToHex(data), c.cipherText) << "mode " << int(c.mode) << " key " << c.key;
    // Decrypting must restore all four blocks in every mode.
    AesProcess(aes, c.mode, Direction::Decrypt, start, data.data(), data.size());
    EXPECT_EQ(ToHex(data), plain) << "mode " << int(c.mode) << " key " << c.key;
  }
}

TEST(AesModes, CounterCarriesAcrossAllSixteenBytes) {
  // Big-endian 128-bit increment: ...ff ff -> next byte up, all-ff wraps to zero.
  const auto key = FromHex("000102030405060708090a0b0c0d0e0f");
  const Aes aes(key.data(), key.size());
  AesBlock start;
  // Starting from all-ff, the first block uses counter ff..ff and the second the wrapped counter
  // 00..00.
  start.fill(0xFF);
  // Zero data makes each output block equal to the encrypted counter itself.
  std::vector<uint8_t> data(32, 0);
  AesProcess(aes, AesMode::Ctr, Direction::Encrypt, start, data.data(), data.size());
  std::vector<uint8_t> zeroBlock(16, 0), expected(16);
  // The reference value comes from a direct single-block encryption, not from AesProcess.
  aes.EncryptBlock(zeroBlock.data(), expected.data());
  // So bytes 16..31 must equal the encryption of the all-zero block, which shows the carry reached
  // every byte and wrapped.
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 16, data.end()), expected);
}

TEST(Des, Fips81AndClassicVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipherText;
  } cases[] = {
      // FIPS 81 appendix B, ECB: "Now is the time for all ".
      {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},
      {"0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},
      {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      // All-zero key: every round key is zero.
      {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
  };
  // Each key's schedules are built once; encrypting and then decrypting with the reversed schedule
  // must restore the block.
  for (const auto& c : cases) {
    const auto key = FromHex(c.key);
    const auto schedules = MakeDesSchedules(key.data());
    // The all-zero key case matches the value DesRulesAndSlots expects from an untouched
    // CipherState.
    auto block = FromHex(c.plain);
    // DesProcessBlock works in place on the 8-byte buffer.
    DesProcessBlock(schedules.encrypt, block.data());
    EXPECT_EQ(ToHex(block), c.cipherText) << c.key << " " << c.plain;
    DesProcessBlock(schedules.decrypt, block.data());
    EXPECT_EQ(ToHex(block), c.plain);
  }
}

}  // namespace
}  // namespace kvr::cipher
