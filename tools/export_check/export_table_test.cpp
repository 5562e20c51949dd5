/*
 * Tests .def parsing, list comparison and PE export reading. The PE tests use a hand-built image
 * laid out so that each RVA 0x10xx sits at file offset 0x2xx.
 */
#include "export_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvr::exportcheck {
namespace {

TEST(DefFile, ReadsNamesAliasesAndOrdinals) {
  std::string error;
  const auto exports = ParseDefText(
      "LIBRARY Ridgeon.dll\nEXPORTS\n  KVRSentKey @33 ; keys\n"
      "  ?REZO01Initialize@@YGHXZ=REZO01Initialize @3\n  Hidden @5 NONAME\n",
      &error);
  EXPECT_TRUE(error.empty()) << error;
  // The list is sorted by ordinal: the aliased export keeps its public name, and NONAME leaves an
  // empty name at 5.
  const std::vector<Export> expected = {{"?REZO01Initialize@@YGHXZ", 3}, {"", 5}, {"KVRSentKey", 33}};
  EXPECT_EQ(exports, expected);
}

TEST(DefFile, RefusesAnExportWithoutOrdinal) {
  std::string error;
  EXPECT_TRUE(ParseDefText("EXPORTS\n  KVRSentKey\n", &error).empty());
  EXPECT_NE(error.find("line 2"), std::string::npos);
}

TEST(CompareExports, ReportsMissingWrongAndExtra) {
  const std::vector<Export> expected = {{"A", 1}, {"B", 2}, {"C", 3}};
  EXPECT_TRUE(CompareExports(expected, expected).empty());
  struct Case {
    std::vector<Export> actual;
    std::vector<std::string> differences;
  } cases[] = {
      {{{"A", 1}, {"B", 2}}, {"missing: C @3"}},
      {{{"A", 1}, {"B", 2}, {"C", 4}}, {"missing: C @3", "unexpected: C @4"}},
      {{{"A", 1}, {"B", 2}, {"C", 3}, {"D", 9}}, {"unexpected: D @9"}},
      {{{"A", 1}, {"b", 2}, {"C", 3}}, {"missing: B @2", "unexpected: b @2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareExports(expected, c.actual), c.differences);
}

// A minimal PE32 image with one section holding an export directory:
// ordinal base 21, function 0 unnamed, function 1 named "Alpha".
std::vector<uint8_t> TinyPe() {
  std::vector<uint8_t> image(0x400, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&image[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
  image[0] = 'M';
  image[1] = 'Z';
  put32(0x3C, 0x80);
  std::memcpy(&image[0x80], "PE\0\0", 4);
  put16(0x80 + 6, 1);      // one section
  put16(0x80 + 20, 0xE0);  // optional header size
  const size_t optional = 0x80 + 24;
  put16(optional, 0x10B);
  // The directory count sits just before the directories, which start at 96 in a PE32 optional
  // header.
  put32(optional + 92, 16);  // data directories
  put32(optional + 96, 0x1000);  // export directory RVA
  // Export directory size.
  put32(optional + 100, 0x100);
  // The section table follows the 0xE0-byte optional header, and the one section maps RVA 0x1000
  // onward to file offset 0x200.
  const size_t section = optional + 0xE0;
  put32(section + 8, 0x200);    // virtual size
  put32(section + 12, 0x1000);  // virtual address
  put32(section + 16, 0x200);   // raw size
  put32(section + 20, 0x200);   // raw offset
  const size_t dir = 0x200;
  put32(dir + 16, 21);      // ordinal base
  put32(dir + 20, 2);       // functions
  put32(dir + 24, 1);       // names
  put32(dir + 28, 0x1040);  // function addresses
  put32(dir + 32, 0x1050);  // name pointers
  put32(dir + 36, 0x1060);  // name ordinals
  // Two nonzero function addresses sit at RVA 0x1040, and one name pointer at 0x1050 points to
  // "Alpha" at 0x1070. The name ordinal at 0x1060 is 1, so function 1 is Alpha.
  put32(0x240, 0x1100);
  put32(0x244, 0x1104);
  put32(0x250, 0x1070);
  put16(0x260, 1);
  std::memcpy(&image[0x270], "Alpha", 6);
  return image;
}

TEST(PeExports, ReadsNamedAndOrdinalOnlyExports) {
  std::string error;
  const auto exports = ReadPeExports(TinyPe(), &error);
  ASSERT_TRUE(exports) << error;
  // Ordinal base 21 plus index 0 gives the unnamed export 21, and base plus index 1 gives Alpha at
  // 22.
  const std::vector<Export> expected = {{"", 21}, {"Alpha", 22}};
  EXPECT_EQ(*exports, expected);
}

TEST(PeExports, RejectsDamagedImagesWithoutReadingOutside) {
  auto truncated = TinyPe();
  // The function table at 0x240 still fits in the shortened image, so the failing check is the
  // name-table check at 0x250.
  truncated.resize(0x248);  // cuts the name tables
  auto badName = TinyPe();
  badName[0x260] = 7;  // name ordinal beyond the function count
  auto notPe = TinyPe();
  notPe[0x80] = 'X';
  // Ten zero bytes fail the first check, because they are shorter than the 64-byte MZ header.
  for (const auto& image : {truncated, badName, notPe, std::vector<uint8_t>(10, 0)}) {
    std::string error;
    EXPECT_FALSE(ReadPeExports(image, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kvr::exportcheck
