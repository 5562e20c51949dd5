/*
 * Checks the language tables the programs carry and TextTable on a simulated PC, whose default
 * language and ANSI code page each test sets, and on Windows also through the real resource
 * functions. kShipped lists every table with its encoding and expected line count; the tests walk
 * it to check encodings, line counts and inserted values. The TextTable tests cover the choice by
 * language, loading once until Free, the English fallback past a table's end and the code page
 * used for UTF-16 tables.
 */
#include "text_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/code_pages.h"
#include "platform/sim/virtual_pc.h"
#if defined(_WIN32)
#include "platform/win32/win32_platform.h"
#endif

namespace kvr::texttable {
namespace {

using platform::sim::VirtualPc;

// Ascii tables have every byte below 0x80, Ansi tables carry no FF FE mark, Utf16 tables start
// with it.
enum class Encoding { Ascii, Ansi, Utf16 };

struct Shipped {
  Program program;
  uint16_t id;
  uint16_t languageId;  // a language that brings the table's code page
  Encoding encoding;
  // Lines after Build, one per LF including the appended final break.
  size_t lines;
};

// Every table the two programs carry, with its encoding and its line count after loading.
const Shipped kShipped[] = {
    {Program::Tarvik, 135, 0x0804, Encoding::Ansi, 20},
    {Program::Tarvik, 136, 0x0404, Encoding::Ansi, 20},
    {Program::Tarvik, 137, 0x0409, Encoding::Ascii, 20},
    {Program::Tarvik, 138, 0x0411, Encoding::Utf16, 21},
    {Program::Tarvik, 157, 0x0412, Encoding::Ansi, 20},
    {Program::Tarvik, 158, 0x0412, Encoding::Ansi, 20},
    {Program::Tarvik, 159, 0x040D, Encoding::Utf16, 18},
    {Program::Tarvik, 160, 0x0410, Encoding::Utf16, 21},
    {Program::Tarvik, 161, 0x0407, Encoding::Utf16, 21},
    {Program::Tarvik, 162, 0x0413, Encoding::Ascii, 21},
    {Program::Tarvik, 163, 0x0419, Encoding::Utf16, 21},
    {Program::Tarvik, 164, 0x040C, Encoding::Utf16, 21},
    {Program::Tarvik, 165, 0x040A, Encoding::Utf16, 21},
    {Program::SensorPollex, 1004, 0x0804, Encoding::Ansi, 49},
    {Program::SensorPollex, 1005, 0x0411, Encoding::Utf16, 50},
    {Program::SensorPollex, 1006, 0x0404, Encoding::Ansi, 52},
    {Program::SensorPollex, 1007, 0x0409, Encoding::Ascii, 53},
    {Program::SensorPollex, 1019, 0x0407, Encoding::Utf16, 54},
    {Program::SensorPollex, 1023, 0x0412, Encoding::Ansi, 48},
    {Program::SensorPollex, 1024, 0x0412, Encoding::Ansi, 49},
    {Program::SensorPollex, 1025, 0x040D, Encoding::Utf16, 48},
    {Program::SensorPollex, 1026, 0x0410, Encoding::Utf16, 55},
    {Program::SensorPollex, 1041, 0x0413, Encoding::Utf16, 50},
    {Program::SensorPollex, 1042, 0x0419, Encoding::Utf16, 50},
    {Program::SensorPollex, 1043, 0x040C, Encoding::Utf16, 55},
    {Program::SensorPollex, 1044, 0x040A, Encoding::Utf16, 55},
};

// Builds table `id` from the executable's own module (nullptr) with the conversion in effect on
// `pc`; an empty table when the resource is missing.
LineTable LoadShipped(VirtualPc& pc, uint16_t id) {
  const auto resource = pc.AsPlatform().modules.FindModuleResource(nullptr, kResourceType, id);
  if (!resource) return {};
  return LineTable::Build(resource->data, resource->size,
                          [&pc](const std::u16string& wide) { return pc.AsPlatform().system.WideToAnsi(wide); });
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one byte past each hit, so overlapping matches count too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ShippedTables, EncodingsAndLineCountsAreThoseTheProgramsCarry) {
  VirtualPc pc;
  for (const Shipped& table : kShipped) {
    SCOPED_TRACE(table.id);
    const auto resource = pc.AsPlatform().modules.FindModuleResource(nullptr, kResourceType, table.id);
    ASSERT_TRUE(resource);
    const std::string bytes(reinterpret_cast<const char*>(resource->data), resource->size);
    // Only UTF-16 tables may start with FF FE, since Build converts any table carrying that mark.
    const bool marked = bytes.compare(0, 2, "\xFF\xFE") == 0;
    EXPECT_EQ(marked, table.encoding == Encoding::Utf16);
    if (table.encoding == Encoding::Ascii) {
      EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }));
    }
    if (table.encoding != Encoding::Utf16) {
      // Equal counts mean every LF has a CR before it, so plain tables split only at CR LF.
      EXPECT_EQ(CountOf(bytes, "\n"), CountOf(bytes, "\r\n"));
    }

    // Set before building, so UTF-16 tables convert through their own code page when their lines
    // are counted.
    pc.System().SetDefaultLanguageId(table.languageId);
    EXPECT_EQ(LoadShipped(pc, table.id).Count(), table.lines);
  }
}

TEST(ShippedTables, EnglishLinesAreExactlyTheProgramsTexts) {
  VirtualPc pc;
  const std::vector<std::string> tarvik = {
      "Resizing Tool", "START", "CANCEL", "Public:", "Security:", "Capacity: %d MB", "Message Title",
      "WARNING:Partitioning will erase ALL data on this disk. To partition the disk, click OK. To quit, click CANCEL.",
      "OK", "CANCEL", "No Disk", "Over total capacity.", "Partition completed", "OK",
      "Disk size can't less than %dMB", "Enclosure Initial Tool",
      "Initiating Disk has completed, please replug device",
      "Please close the application program Fidelan.exe then execute Initial Tool", "VIV324 Resizing Tool",
      "Can't find Device  "};
  const LineTable english = LoadShipped(pc, 137);
  ASSERT_EQ(english.Count(), tarvik.size());
  for (size_t k = 0; k < tarvik.size(); ++k) EXPECT_EQ(english.Line(k), tarvik[k]) << k;

  // Only the listed line numbers are compared; the others stay unchecked.
  const std::vector<std::pair<size_t, std::string>> sensorPollex = {
      {0, "Can Not Find KVR-RX720 Sensor !!!"},
      {2, "Cover?"},
      {4, "Fingerprint Live Time Setting"},
      {5, "Please Key In Fingerprint Live Time Setting:"},
      {6, "Never Have To Verify Fingerprint Again"},
      {7, "Minute"},
      {8, "Fingerprint Registration"},
      {9, "You May Register or Delete the Registered Fingers"},
      {10, "Need At Least One Fingerprint"},
      {11, "&New"},
      {12, "&Delete"},
      {13, "Please Sweep Your Finger On The Sensor"},
      {14, "Fingerprint Registration Is Not Finished. Exit right now?"},
      {16, "Failed. Please Try Again."},
      {17, "Please Sweep Your Finger On The Sensor"},
      {18, "Password"},
      {19, "Password"},
      {20, "Hint"},
      {21, "Password"},
      {22, "Set Password Hint"},
      {23, "Hint:"},
      {24, "Original Password (4-16 characters):"},
      {25, "New Password (4-16 characters):"},
      {26, "Confirm New Password:"},
      {27, "Show Password Hint"},
      {28, "Password Length Is Too Short"},
      {29, "Password Length Is Too Long"},
      {30, "Confirm New Password Failed"},
      {31, "Confirm"},
      {32, "Cancel"},
      {33, "End"},
      {34, "Back"},
      {35, "Next"},
      {44, "Don't Use Password (Fingerprint will be the only way to verify)"},
      {45, "Confirm Old Password Failed"},
  };
  const LineTable login = LoadShipped(pc, 1007);
  for (const auto& [k, text] : sensorPollex) EXPECT_EQ(login.Line(k), text) << k;
}

TEST(ShippedTables, TranslationsKeepTheInsertedValueWhereTheEnglishLineHasIt) {
  VirtualPc pc;
  for (const Shipped& table : kShipped) {
    pc.System().SetDefaultLanguageId(table.languageId);
    const LineTable english = LoadShipped(pc, EnglishResourceId(table.program));
    const LineTable translated = LoadShipped(pc, table.id);
    // Each line a translation shares with its program's English table must carry as many % signs
    // and must not be empty; lines past the shorter table are not compared.
    for (size_t k = 0; k < std::min(english.Count(), translated.Count()); ++k) {
      EXPECT_EQ(CountOf(translated.Line(k), "%"), CountOf(english.Line(k), "%"))
          << "table " << table.id << " line " << k << ": " << translated.Line(k);
      EXPECT_STRNE(translated.Line(k), "") << "table " << table.id << " line " << k;
    }
  }
}

TEST(TextTable, PicksTheTableOfTheDefaultLanguage) {
  struct Case {
    uint16_t languageId;
    uint16_t sensorPollex;
    const char* line7;  // the unit label of the alive time
  };
  // Swiss German (0x0807) falls under German and picks 1019; Portuguese has no table and falls
  // back to English 1007, like US English.
  const Case cases[] = {
      {0x0807, 1019, "Minuten"},  // Swiss German
      {0x0816, 1007, "Minute"},   // Portuguese
      {0x0409, 1007, "Minute"},
  };
  for (const Case& c : cases) {
    // A fresh simulated PC per case, so a load in one case cannot carry over to the next.
    VirtualPc pc;
    pc.System().SetDefaultLanguageId(c.languageId);
    TextTable table(Program::SensorPollex, nullptr);
    ASSERT_TRUE(table.Load(pc.AsPlatform()));
    EXPECT_EQ(table.ResourceId(), c.sensorPollex);
    EXPECT_STREQ(table.Text(7), c.line7);
  }
}

TEST(TextTable, LoadsOnceUntilFreed) {
  VirtualPc pc;
  TextTable table(Program::Tarvik, nullptr);
  // Before Load both tables are empty, so every line number gives the empty text.
  EXPECT_STREQ(table.Text(1), "");  // nothing loaded yet
  ASSERT_TRUE(table.Load(pc.AsPlatform()));
  // The simulated PC's starting language picks the English table 137.
  EXPECT_STREQ(table.Text(1), "START");

  pc.System().SetDefaultLanguageId(0x0407);
  ASSERT_TRUE(table.Load(pc.AsPlatform()));
  EXPECT_EQ(table.ResourceId(), 137);  // a second load does nothing
  EXPECT_STREQ(table.Text(1), "START");

  table.Free();
  EXPECT_FALSE(table.IsLoaded());
  ASSERT_TRUE(table.Load(pc.AsPlatform()));
  EXPECT_EQ(table.ResourceId(), 161);  // after a free the resource is read again
  EXPECT_EQ(table.LineCount(), 21u);
  EXPECT_STREQ(table.Text(9), "ABBRECHEN");
}

TEST(TextTable, ALineBeyondTheTablesEndIsTheEnglishLine) {
  VirtualPc pc;
  // Hebrew picks table 159, which has 18 lines against the English table's 20.
  pc.System().SetDefaultLanguageId(0x040D);
  TextTable table(Program::Tarvik, nullptr);
  ASSERT_TRUE(table.Load(pc.AsPlatform()));
  ASSERT_EQ(table.LineCount(), 18u);
  const std::string line17 = platform::sim::WideToCodePage(
      1255, platform::sim::Utf8ToWide("סגור את התוכנית Fidelan.exe ולאחר מכן הפעל את כלי האתחול"));
  EXPECT_EQ(table.Text(17), line17);
  EXPECT_STREQ(table.Text(18), "VIV324 Resizing Tool");
  EXPECT_STREQ(table.Text(19), "Can't find Device  ");
  EXPECT_STREQ(table.Text(20), "");  // beyond the English table too
}

TEST(TextTable, UnicodeTablesTakeTheMachinesCodePage) {
  struct Case {
    uint32_t codePage;
    const char* start;  // line 1 of the Japanese table
  };
  // The language stays Japanese (table 138) while the code page changes: 932 holds both characters
  // in four bytes, 1252 lacks them and gives one ? each.
  const Case cases[] = {{932, "\x8A\x4A\x8E\x6E"}, {1252, "??"}};
  for (const Case& c : cases) {
    VirtualPc pc;
    pc.System().SetDefaultLanguageId(0x0411);
    pc.System().SetAnsiCodePage(c.codePage);
    TextTable table(Program::Tarvik, nullptr);
    ASSERT_TRUE(table.Load(pc.AsPlatform()));
    EXPECT_STREQ(table.Text(1), c.start) << c.codePage;
  }
}

#if defined(_WIN32)
TEST(TextTable, RealWindowsFindsTheTablesThroughItsResourceFunctions) {
  // Runs only on Windows, against the real platform and whatever default language the machine has.
  platform::Platform& windows = platform::win32::Win32Platform();
  const uint16_t language = windows.system.DefaultLanguageId();
  for (Program program : {Program::Tarvik, Program::SensorPollex}) {
    TextTable table(program, nullptr);
    ASSERT_TRUE(table.Load(windows));
    EXPECT_EQ(table.ResourceId(), ResourceIdForLanguage(program, language));
    // 18 is the fewest lines any shipped table has (Tarvik's 159).
    EXPECT_GE(table.LineCount(), 18u);
  }
  for (const Shipped& shipped : kShipped) {
    const auto resource = windows.modules.FindModuleResource(nullptr, kResourceType, shipped.id);
    ASSERT_TRUE(resource) << shipped.id;
    // A fixed 1252 conversion gives one byte per UTF-16 unit, so no text is cut and the line count
    // does not depend on the machine's code page.
    const LineTable lines = LineTable::Build(resource->data, resource->size, [](const std::u16string& wide) {
      return platform::sim::WideToCodePage(1252, wide);
    });
    EXPECT_EQ(lines.Count(), shipped.lines) << shipped.id;
  }
}
#endif

}  // namespace
}  // namespace kvr::texttable
