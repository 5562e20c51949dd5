/*
 * Checks that SimRegistry parses .reg text, rejects malformed text as a whole and persists to its
 * backing file. It then imports the delivered settings file into a VirtualPc and reads the
 * settings back through the platform's settings reader.
 */
#include "platform/sim/sim_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/settings.h"
#include "platform/sim/virtual_pc.h"

namespace kvr::platform::sim {
namespace {

TEST(SimRegistry, ImportsRegTextWithKeysComparedWithoutCase) {
  SimRegistry registry;
  // The hex value continues over a backslash onto an indented line, and the dword text 0000012a is
  // read as hex 0x12A.
  ASSERT_TRUE(
      registry.ImportRegText("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n"
                             "\"Blob\"=hex:00,ff,\\\n  10\n\"Count\"=dword:0000012a\n"));
  // The key path in different case still matches because FullKey lowercases both sides.
  EXPECT_EQ(registry.ReadBinary(RegistryRoot::LocalMachine, "SOFTWARE\\TEST", "Blob"),
            (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  EXPECT_EQ(registry.ReadDword(RegistryRoot::LocalMachine, "software\\test", "Count"), 0x12Au);
  // A value of the other type, or the other root, is not there.
  EXPECT_FALSE(registry.ReadDword(RegistryRoot::LocalMachine, "Software\\Test", "Blob"));
  EXPECT_FALSE(registry.ReadBinary(RegistryRoot::CurrentUser, "Software\\Test", "Blob"));
}

TEST(SimRegistry, RejectsMalformedTextWholly) {
  // Each text fails on a different rule; the last one has a valid value before the bad line, and
  // that value must not be merged.
  const char* bad[] = {
      "[HKEY_LOCAL_MACHINE\\A]\n\"X\"=dword:1\n",                    // dword needs eight digits
      "[HKEY_LOCAL_MACHINE\\A]\n\"X\"=hex:zz\n",                     // not hex
      "\"X\"=hex:00\n",                                              // value outside a key
      "[HKEY_LOCAL_MACHINE\\A]\n\"Good\"=hex:01\n\"X\"=\"text\"\n",  // unsupported type after a good value
  };
  for (const char* text : bad) {
    SimRegistry registry;
    std::string error;
    EXPECT_FALSE(registry.ImportRegText(text, &error)) << text;
    EXPECT_FALSE(error.empty());
    // Every text uses key "A" under the local-machine root, so a partial merge would show up here.
    EXPECT_FALSE(registry.ReadBinary(RegistryRoot::LocalMachine, "A", "Good")) << "partial import of " << text;
  }
}

TEST(SimRegistry, PersistsInItsBackingFile) {
  const std::string file = ::testing::TempDir() + "sim_registry_test.reg";
  std::remove(file.c_str());
  {
    // Each write saves the file at once, and the reopened registry reads it in its constructor.
    SimRegistry registry(file);
    registry.WriteBinary(RegistryRoot::CurrentUser, "Software\\Kept", "Bytes", {1, 2, 3});
    registry.WriteDword(RegistryRoot::LocalMachine, "Software\\Kept", "Number", 7);
  }
  SimRegistry reopened(file);
  EXPECT_EQ(reopened.ReadBinary(RegistryRoot::CurrentUser, "Software\\Kept", "Bytes"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(reopened.ReadDword(RegistryRoot::LocalMachine, "Software\\Kept", "Number"), 7u);
  std::remove(file.c_str());
}

TEST(Settings, DeliveredSettingsFileInstallsBothSixteenByteValues) {
  std::ifstream in(std::string(KVR_SOURCE_DIR) + "/config/delivered_settings.reg");
  ASSERT_TRUE(in) << "config/delivered_settings.reg missing";
  std::stringstream text;
  text << in.rdbuf();
  VirtualPc pc;
  ASSERT_TRUE(pc.Registry().ImportRegText(text.str()));
  // Routes ReadBinarySetting to this machine until the reset at the end.
  UsePlatformForTests(&pc.AsPlatform());
  for (const char* name : {"AesInitialisationVector", "TemplateKey"}) {
    const auto value = ReadBinarySetting("Ridgeon", name);
    ASSERT_TRUE(value) << name;
    EXPECT_EQ(value->size(), 16u) << name;
  }
  EXPECT_FALSE(ReadBinarySetting("Ridgeon", "NoSuchSetting"));
  UsePlatformForTests(nullptr);
}

}  // namespace
}  // namespace kvr::platform::sim
