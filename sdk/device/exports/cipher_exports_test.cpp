// The cipher exports as a host program sees them, through the built library.
#include <gtest/gtest.h>

#include <vector>

#include "ridgeon_exports.h"
#include "testing/hex.h"

namespace {

using kvr::testing::FromHex;
using kvr::testing::ToHex;

// A call that is refused returns 0 before it touches the buffer, so the data still matches the
// copy taken above and can be used again for the valid call.
TEST(CipherExports, AesRulesAndFips197Block) {
  const auto key = FromHex("000102030405060708090a0b0c0d0e0f1011121314151617");
  auto data = FromHex("00112233445566778899aabbccddeeff01020304");
  const auto original = data;
  EXPECT_EQ(KVRAESCipher(data.data(), key.data(), 20, 20), 0);  // key length 20
  EXPECT_EQ(data, original);
  EXPECT_EQ(KVRAESCipher(data.data(), key.data(), 16, 18), 0);  // not a multiple of 4
  EXPECT_EQ(data, original);
  // Only the first 16 of the 20 bytes are enciphered; the trailing 01020304 stays plain in the
  // expected hex, and deciphering the same span restores the original.
  ASSERT_EQ(KVRAESCipher(data.data(), key.data(), 16, 20), 1);  // 16 of 20 bytes
  EXPECT_EQ(ToHex(data), "69c4e0d86a7b0430d8cdb78070b4c55a01020304");
  ASSERT_EQ(KVRAESDeCipher(data.data(), key.data(), 16, 20), 1);
  EXPECT_EQ(data, original);
  // All 24 bytes of the key buffer are used here, and only the first 16-byte block (32 hex
  // characters) is compared.
  ASSERT_EQ(KVRAESCipher(data.data(), key.data(), 24, 16), 1);
  EXPECT_EQ(ToHex(data).substr(0, 32), "dda97ca4864cdfe06eaf70a0ec0d7191");
}

TEST(CipherExports, DesSlotsAndLengths) {
  const auto key0 = FromHex("133457799bbcdff1");
  const auto key1 = FromHex("0123456789abcdef");
  const auto key2 = FromHex("0000000000000000");
  // Three 8-byte keys fill slots 0 to 2; KVRChangeKey then picks which slot the DES calls use.
  ASSERT_EQ(KVRSentKey(key0.data(), key1.data(), key2.data()), 1);
  ASSERT_EQ(KVRChangeKey(1), 1);
  EXPECT_EQ(KVRChangeKey(3), 0);  // refused; slot 1 stays active
  auto data = FromHex("4e6f77206973207468652074696d6520");
  // A length of 12 (not a multiple of 8) and a length of 0 are both refused with the data
  // unchanged, so the 16-byte call below still enciphers the original plaintext.
  EXPECT_EQ(KVREnDES(data.data(), 12), 0);
  EXPECT_EQ(KVREnDES(data.data(), 0), 0);
  ASSERT_EQ(KVREnDES(data.data(), 16), 1);
  EXPECT_EQ(ToHex(data), "3fa40e8a984d48156a271787ab8883f9");
  ASSERT_EQ(KVRDeDES(data.data(), 16), 1);
  EXPECT_EQ(ToHex(data), "4e6f77206973207468652074696d6520");
  // Slot 0's key is used for the single 8-byte block that follows.
  ASSERT_EQ(KVRChangeKey(0), 1);
  auto block = FromHex("0123456789abcdef");
  ASSERT_EQ(KVREnDES(block.data(), 8), 1);
  EXPECT_EQ(ToHex(block), "85e813540f0ab405");
}

}  // namespace
