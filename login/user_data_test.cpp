/*
 * Tests the user-data record against FakeDevice, a memory-backed device whose cipher is a XOR with
 * the key, so every expected stored byte can be worked out by hand. The free tests check the
 * checksum and the packed offsets directly. The fixture tests drive UserDataRecord through Format,
 * Read, SetPassword, CheckPassword, WriteSector, ClearSlot and CreateKey on a CFinger set up with
 * InitialiseSharedFinger. They then inspect the fake's sector bytes, its recorded read and write
 * calls, and its log. The last test loads the key from settings imported into a simulated PC, and
 * checks that a record without a key never reads the device.
 */
#include "login/user_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "common/library_key_setting.h"
#include "platform/platform.h"
#include "platform/sim/virtual_pc.h"

namespace kvr::login {
namespace {

// A device whose hidden area is memory and whose cipher is a XOR with the
// key, so a test can compute every stored byte by hand.
class FakeDevice : public UserDataDevice {
 public:
  // Filling with 0xEE sets untouched sectors apart from zeroed ones. The 32 sectors cover the area
  // at 4..23 and the stamp at 24.
  std::vector<uint8_t> hidden = std::vector<uint8_t>(32 * kHiddenSectorBytes, 0xEE);
  bool present = true;
  bool writable = true;
  int setModeResult = 1;
  std::vector<std::string> log;
  // Each call is kept as a (first, count) pair, so a test can check which sectors a step touched.
  std::vector<std::pair<uint32_t, uint32_t>> reads, writes;

  void WaitWhileBusy() override {}
  bool CheckDevice() override { return present; }
  bool ReadHiddenSectors(uint32_t first, uint32_t count, uint8_t* buffer) override {
    reads.emplace_back(first, count);
    std::memcpy(buffer, &hidden[first * kHiddenSectorBytes], count * kHiddenSectorBytes);
    return true;
  }
  bool WriteHiddenSectors(uint32_t first, uint32_t count, const uint8_t* buffer) override {
    writes.emplace_back(first, count);
    // The call is recorded before the refusal, so refused writes still show up in `writes`.
    if (!writable) return false;
    std::memcpy(&hidden[first * kHiddenSectorBytes], buffer, count * kHiddenSectorBytes);
    return true;
  }
  int SetMode(int selector, int32_t* parameter, uint8_t* bytes) override {
    // These checks assert that CreateKey calls selector 7 with parameter 0. The device then
    // returns bytes 0xA0..0xAF.
    EXPECT_EQ(selector, 7);
    EXPECT_EQ(*parameter, 0);
    for (int i = 0; i < 16; ++i) bytes[i] = uint8_t(0xA0 + i);
    return setModeResult;
  }
  bool EncipherBlock(uint8_t* block, const LibraryKey& key) override { return Xor(block, key); }
  bool DecipherBlock(uint8_t* block, const LibraryKey& key) override { return Xor(block, key); }
  void Log(const std::string& line) override { log.push_back(line); }

  uint8_t* Sector(uint32_t n) { return &hidden[n * kHiddenSectorBytes]; }

 private:
  // XOR undoes itself, so enciphering and deciphering are the same call. A stored cipher byte is
  // password[i] ^ kKey[i].
  static bool Xor(uint8_t* block, const LibraryKey& key) {
    for (size_t i = 0; i < 16; ++i) block[i] ^= key[i];
    return true;
  }
};

constexpr LibraryKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct RecordFixture : ::testing::Test {
  std::unique_ptr<CFinger> finger = std::make_unique<CFinger>();
  FakeDevice device;
  // This member is declared after `finger` and `device`, and members are built in declaration
  // order, so both references are bound to objects that already exist.
  UserDataRecord record{*finger, device, kKey};
  void SetUp() override { InitialiseSharedFinger(*finger); }
};

// The checksum is computed after the features are copied in and the magic keeps its default, so
// the result passes SlotIsValid.
FingerRecord RecordWithFeatures(std::vector<uint8_t> bytes) {
  FingerRecord record;
  record.length = int32_t(bytes.size());
  std::copy(bytes.begin(), bytes.end(), record.featureData.begin());
  record.checksum = FingerChecksum(record);
  record.valid = 1;
  return record;
}

TEST(FingerChecksum, OverlappingWordsFromLengthMinusEightDownToZero) {
  struct Case {
    std::vector<uint8_t> data;
    uint32_t expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7}, 0},                         // below 8
      {{0x11, 0x22, 0x33, 0x44, 9, 9, 9, 9}, 0x44332211},  // one word at 0; the last four take no part
      // words at 1 (0x55443322) and at 0 (0x44332211)
      {{0x11, 0x22, 0x33, 0x44, 0x55, 9, 9, 9, 9}, 0x44332211u ^ 0x55443322u},
  };
  // Cases: lengths 7, 8 and 9. Length 9 gives words at 1 and 0, so the trailing 9s never count.
  for (const Case& c : cases) EXPECT_EQ(FingerChecksum(RecordWithFeatures(c.data)), c.expected) << c.data.size();

  // A length from the device beyond the feature data stays inside it.
  FingerRecord huge;
  huge.featureData.fill(0x5A);
  huge.length = 0x7FFFFFFF;
  // The length is clamped to 496, so words run from offset 488 down to 0. That is 489 identical
  // 0x5A5A5A5A words, and XOR over an odd count leaves one of them.
  EXPECT_EQ(FingerChecksum(huge), 0x5A5A5A5Au);  // 489 equal words: an odd count
  EXPECT_FALSE(SlotIsValid(huge));
}

TEST(UserDataLayout, FingerRecordAndHeaderAtTheirOffsets) {
  FingerRecord record = RecordWithFeatures({0x11, 0x22, 0x33, 0x44, 9, 9, 9, 9});
  const Sector slot = PackFingerRecord(record);
  const std::vector<uint8_t> head(slot.begin(), slot.begin() + 20);
  // Magic 0x4B565253 is stored as 53 52 56 4B, then checksum, valid 1, length 8, and the first
  // feature bytes at 16.
  EXPECT_EQ(head, (std::vector<uint8_t>{0x53, 0x52, 0x56, 0x4B, 0x11, 0x22, 0x33, 0x44, 1, 0, 0, 0, 8, 0, 0, 0,
                                        0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(UnpackFingerRecord(slot.data()).checksum, 0x44332211u);

  UserHeader header;
  header.publicKey.fill(0xAB);
  header.showHint = 1;
  std::memcpy(header.hint.data(), "hint", 4);
  header.hintLength = 4;
  header.passwordCipher.fill(0xCD);
  header.passwordLength = 0x0C;
  header.neverVerifyAgain = 1;
  header.aliveTimeMs = 0x01020304;
  header.passwordSet = 1;
  const Sector packed = PackUserHeader(header);
  struct Field {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Offset 0x3D is the zero gap between cipher and length. 0x4E plus 434 is 512, so the rest of
  // the sector is zero.
  const Field fields[] = {
      {0x00, std::vector<uint8_t>(16, 0xAB)}, {0x10, {1, 0, 0, 0}},
      {0x14, {'h', 'i', 'n', 't', 0}},        {0x29, {4, 0, 0, 0}},
      {0x2D, std::vector<uint8_t>(16, 0xCD)}, {0x3D, {0}},
      {0x3E, {0x0C, 0, 0, 0}},                {0x42, {1, 0, 0, 0}},
      {0x46, {4, 3, 2, 1}},                   {0x4A, {1, 0, 0, 0}},
      {0x4E, std::vector<uint8_t>(434, 0)},
  };
  for (const Field& f : fields)
    EXPECT_EQ(std::vector<uint8_t>(packed.begin() + long(f.offset), packed.begin() + long(f.offset + f.bytes.size())),
              f.bytes)
        << "offset " << f.offset;
  const UserHeader back = UnpackUserHeader(packed.data());
  EXPECT_EQ(back.aliveTimeMs, 0x01020304u);
  EXPECT_EQ(back.passwordLength, 0x0C);
}

TEST_F(RecordFixture, FormatThenReadLeavesEverySlotEmptyAndTurnsTheHintOn) {
  ASSERT_TRUE(record.Format());
  // Format writes the whole 20-sector area in one call, starting at the header sector.
  EXPECT_EQ(device.writes.front(), std::make_pair(4u, 20u));
  for (uint32_t s = 4; s < 24; ++s)
    EXPECT_EQ(std::vector<uint8_t>(device.Sector(s), device.Sector(s) + 512), std::vector<uint8_t>(512, 0)) << s;
  EXPECT_EQ(device.Sector(24)[0], 0xEE);  // the session stamp is left alone
  for (const FingerRecord& slot : finger->fingers) EXPECT_EQ(slot.valid, 0);
  EXPECT_EQ(finger->passwordSet, 0);
  // The zeroed header holds 0 in these two fields, so these 1s are not the stored bytes.
  EXPECT_EQ(finger->neverVerifyAgain, 1);
  EXPECT_EQ(finger->showHint, 1);
}

TEST_F(RecordFixture, FormatFailureIsLogged) {
  device.writable = false;
  EXPECT_FALSE(record.Format());
  EXPECT_EQ(device.log, std::vector<std::string>{"ForamtDataSpace HiddenAreaWriteA 0.5K fail"});
}

TEST_F(RecordFixture, ReadKeepsOnlySlotsWhoseMagicValidAndChecksumHold) {
  ASSERT_TRUE(record.Format());
  const FingerRecord good = RecordWithFeatures({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  FingerRecord badSum = good, badMagic = good, notValid = good;
  badSum.checksum ^= 1;
  badMagic.magic = 0;
  notValid.valid = 0;
  // Slots 0..4 are written this way. Slots 5..9 stay zeroed from Format, which gives the expected
  // 1,0,0,0,1,0,0,0,0,0.
  const FingerRecord slots[] = {good, badSum, badMagic, notValid, good};
  for (size_t k = 0; k < 5; ++k) {
    const Sector s = PackFingerRecord(slots[k]);
    std::memcpy(device.Sector(5 + uint32_t(k)), s.data(), 512);
  }
  ASSERT_TRUE(record.Read());
  const int expected[kFingerSlots] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  for (size_t k = 0; k < kFingerSlots; ++k) EXPECT_EQ(finger->fingers[k].valid, expected[k]) << k;
  EXPECT_EQ(finger->fingers[0].featureData[9], 10);
}

TEST_F(RecordFixture, SmallAreaReadsFourSectorsAndOnlySlotsZeroToTwo) {
  const Sector s = PackFingerRecord(RecordWithFeatures({1, 2, 3, 4, 5, 6, 7, 8}));
  for (uint32_t k = 0; k < kFingerSlots; ++k) std::memcpy(device.Sector(5 + k), s.data(), 512);
  // Open status 2 limits the area to sectors 4..7: the header and slots 0..2.
  finger->openStatus = 2;
  ASSERT_TRUE(record.Read());
  EXPECT_EQ(device.reads.back(), std::make_pair(4u, 4u));
  for (size_t k = 0; k < kFingerSlots; ++k) EXPECT_EQ(finger->fingers[k].valid, k < 3 ? 1 : 0) << k;
  ASSERT_TRUE(record.Format());
  EXPECT_EQ(device.writes.back(), std::make_pair(4u, 4u));
  // 0x53 is the first magic byte written at sector 8 (slot 3) above, still there after the small
  // Format.
  EXPECT_EQ(device.Sector(8)[0], 0x53);  // slot 3 is outside the small area
}

TEST_F(RecordFixture, UnreadableDeviceLeavesTheSessionRecordAsItWas) {
  finger->fingers[2] = RecordWithFeatures({1, 2, 3, 4, 5, 6, 7, 8});
  finger->passwordSet = 1;
  device.present = false;
  // When the device is absent, Read fails and the earlier slot and password fields stay.
  EXPECT_FALSE(record.Read());
  EXPECT_EQ(finger->fingers[2].valid, 1);
  EXPECT_EQ(finger->passwordSet, 1);
}

TEST_F(RecordFixture, SixteenBytePasswordRoundTripsEncipheredWithoutTerminator) {
  ASSERT_TRUE(record.Format());
  const std::string password = "0123456789abcdef";
  ASSERT_TRUE(record.SetPassword(password, "my hint", true));
  const uint8_t* header = device.Sector(4);
  // A 16-character password fills the whole block, leaving no room for a terminator.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(header[0x2D + i], uint8_t(password[i] ^ kKey[i])) << i;
  EXPECT_EQ(header[0x3E], 16);
  EXPECT_EQ(header[0x4A], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header + 0x14)), "my hint");

  // A fresh CFinger reads the same device, so these checks rest only on the stored bytes. A
  // shorter password is rejected and so is a longer one.
  auto other = std::make_unique<CFinger>();
  InitialiseSharedFinger(*other);
  UserDataRecord reread(*other, device, kKey);
  ASSERT_TRUE(reread.Read());
  EXPECT_TRUE(reread.CheckPassword(password));
  EXPECT_FALSE(reread.CheckPassword("0123456789abcde"));
  EXPECT_FALSE(reread.CheckPassword(password + "x"));
}

TEST_F(RecordFixture, PasswordAndHintLengthsAreBounded) {
  // 3 characters is below kShortestPassword and 17 is above kPasswordLimit. Neither is written.
  EXPECT_FALSE(record.SetPassword("abc", "", false));
  EXPECT_FALSE(record.SetPassword(std::string(17, 'p'), "", false));
  EXPECT_TRUE(device.writes.empty());
  ASSERT_TRUE(record.SetPassword("abcd", std::string(30, 'h'), false));
  // The 30-character hint is cut to 20 and terminated at index 20.
  EXPECT_EQ(finger->hintLength, 20);
  EXPECT_EQ(finger->hint[20], 0);
  EXPECT_EQ(device.Sector(4)[0x10], 0);  // show hint off

  // A header from the device that claims more than its fields hold.
  uint8_t* header = device.Sector(4);
  // All 21 hint bytes are non-zero with no terminator, hintLength is 0xFF and passwordLength is
  // 0x7F0000FF. Read still clamps them to 20 and 16.
  std::memset(header + 0x14, 'x', 21);
  header[0x29] = 0xFF;
  header[0x3E] = 0xFF;
  header[0x3E + 3] = 0x7F;
  ASSERT_TRUE(record.Read());
  EXPECT_EQ(finger->hintLength, 20);
  EXPECT_EQ(finger->hint[20], 0);
  EXPECT_EQ(finger->passwordLength, 16);
}

TEST_F(RecordFixture, PlainPasswordHeaderIsAcceptedAndRewrittenEnciphered) {
  ASSERT_TRUE(record.Format());
  uint8_t* header = device.Sector(4);
  // Plain "4321" and its terminator (5 bytes) are stored unenciphered with passwordSet 1.
  std::memcpy(header + 0x2D, "4321", 5);
  header[0x3E] = 4;
  header[0x4A] = 1;
  ASSERT_TRUE(record.Read());
  EXPECT_FALSE(record.CheckPassword("1234"));
  ASSERT_TRUE(record.CheckPassword("4321"));
  // A correct check rewrites the block enciphered. Byte 0 becomes '4'^1, and byte 4 becomes the
  // terminator XOR kKey[4].
  EXPECT_EQ(header[0x2D], uint8_t('4' ^ kKey[0]));
  EXPECT_EQ(header[0x2D + 4], uint8_t(0 ^ kKey[4]));

  ASSERT_TRUE(record.Read());
  // After rereading, the session record holds the deciphered plaintext.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(finger->password.data())), "4321");
  EXPECT_TRUE(record.CheckPassword("4321"));
}

TEST_F(RecordFixture, NoPasswordSetAcceptsNothing) {
  ASSERT_TRUE(record.Format());
  // After Format passwordSet is 0, so even an empty password is refused.
  EXPECT_FALSE(record.CheckPassword(""));
}

TEST_F(RecordFixture, SlotWritesAndClearGoToTheirSectors) {
  finger->fingers[9] = RecordWithFeatures({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Slot 9 is written to sector 4 + 10 = 14 as one sector. Byte 8 is the low byte of `valid`.
  ASSERT_TRUE(record.WriteSector(10));
  EXPECT_EQ(device.writes.back(), std::make_pair(14u, 1u));
  EXPECT_EQ(device.Sector(14)[8], 1);
  ASSERT_TRUE(record.ClearSlot(9));
  const Sector empty = PackFingerRecord(FingerRecord{});
  EXPECT_EQ(std::vector<uint8_t>(device.Sector(14), device.Sector(14) + 512),
            std::vector<uint8_t>(empty.begin(), empty.end()));
  // Only 0..10 are accepted.
  EXPECT_FALSE(record.WriteSector(11));
  device.writable = false;
  EXPECT_FALSE(record.WriteSector(1));
  EXPECT_EQ(device.log.back(), "CFinger Write Finger 0.5K fail");
}

TEST_F(RecordFixture, CreateKeyTakesTheSixteenBytesTheDeviceReturns) {
  EXPECT_TRUE(record.CreateKey());
  // 0xA0 + 15.
  EXPECT_EQ(finger->publicKey[15], 0xAF);
  // A SetMode result of 0 counts as failure.
  device.setModeResult = 0;
  EXPECT_FALSE(record.CreateKey());
}

TEST(LibraryKey, ComesFromTheDeliveredSettingsAndIsMissingWithoutThem) {
  platform::sim::VirtualPc pc;
  platform::UsePlatformForTests(&pc.AsPlatform());
  // With no settings imported yet, no key is found.
  EXPECT_FALSE(LoadLibraryKey());
  std::ifstream in(std::string(KVR_SOURCE_DIR) + "/config/delivered_settings.reg");
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_TRUE(pc.Registry().ImportRegText(text.str()));
  EXPECT_TRUE(LoadLibraryKey());
  platform::UsePlatformForTests(nullptr);

  // A record without a key refuses to read rather than guess a password.
  auto finger = std::make_unique<CFinger>();
  FakeDevice device;
  UserDataRecord keyless(*finger, device, std::nullopt);
  // Without a key, Read fails before any device read.
  EXPECT_FALSE(keyless.Read());
  EXPECT_TRUE(device.reads.empty());
}

}  // namespace
}  // namespace kvr::login
