/*
 * Tests the PE import reader, the version-resource reader and CheckModule against one hand-built
 * PE32 image, TinyModule, whose options each switch on one way a module can fall short. The image
 * puts every structure at a fixed RVA in a single section, so each offset below can be worked out
 * by hand, and kVersionResource supplies the resource bytes as they are. The tests cover imports
 * by name and by ordinal, the fixed versions and strings of the version resource, and truncated or
 * inconsistent images that must be refused. They also check the exact problem lines CheckModule
 * gives for each failing case.
 */
#include "module_check.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kvr::modulecheck {
namespace {

// A version resource as windres writes it for FILEVERSION 1,2,3,4 with the
// strings FileDescription "Dev", FileVersion "1.2.3.4", ProductName "KVR",
// ProductVersion "1.2.3.4".
const uint8_t kVersionResource[] = {
    0x54, 0x01, 0x34, 0x00, 0x00, 0x00, 0x56, 0x00, 0x53, 0x00, 0x5F, 0x00, 0x56, 0x00, 0x45, 0x00,
    0x52, 0x00, 0x53, 0x00, 0x49, 0x00, 0x4F, 0x00, 0x4E, 0x00, 0x5F, 0x00, 0x49, 0x00, 0x4E, 0x00,
    0x46, 0x00, 0x4F, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBD, 0x04, 0xEF, 0xFE, 0x00, 0x00, 0x01, 0x00,
    0x02, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00, 0x02, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x53, 0x00, 0x74, 0x00, 0x72, 0x00, 0x69, 0x00, 0x6E, 0x00, 0x67, 0x00, 0x46, 0x00,
    0x69, 0x00, 0x6C, 0x00, 0x65, 0x00, 0x49, 0x00, 0x6E, 0x00, 0x66, 0x00, 0x6F, 0x00, 0x00, 0x00,
    0xD4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x30, 0x00, 0x34, 0x00, 0x30, 0x00, 0x39, 0x00, 0x30, 0x00,
    0x34, 0x00, 0x45, 0x00, 0x34, 0x00, 0x00, 0x00, 0x30, 0x00, 0x04, 0x00, 0x01, 0x00, 0x46, 0x00,
    0x69, 0x00, 0x6C, 0x00, 0x65, 0x00, 0x44, 0x00, 0x65, 0x00, 0x73, 0x00, 0x63, 0x00, 0x72, 0x00,
    0x69, 0x00, 0x70, 0x00, 0x74, 0x00, 0x69, 0x00, 0x6F, 0x00, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x44, 0x00, 0x65, 0x00, 0x76, 0x00, 0x00, 0x00, 0x30, 0x00, 0x08, 0x00, 0x01, 0x00, 0x46, 0x00,
    0x69, 0x00, 0x6C, 0x00, 0x65, 0x00, 0x56, 0x00, 0x65, 0x00, 0x72, 0x00, 0x73, 0x00, 0x69, 0x00,
    0x6F, 0x00, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x31, 0x00, 0x2E, 0x00, 0x32, 0x00, 0x2E, 0x00,
    0x33, 0x00, 0x2E, 0x00, 0x34, 0x00, 0x00, 0x00, 0x28, 0x00, 0x04, 0x00, 0x01, 0x00, 0x50, 0x00,
    0x72, 0x00, 0x6F, 0x00, 0x64, 0x00, 0x75, 0x00, 0x63, 0x00, 0x74, 0x00, 0x4E, 0x00, 0x61, 0x00,
    0x6D, 0x00, 0x65, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4B, 0x00, 0x56, 0x00, 0x52, 0x00, 0x00, 0x00,
    0x34, 0x00, 0x08, 0x00, 0x01, 0x00, 0x50, 0x00, 0x72, 0x00, 0x6F, 0x00, 0x64, 0x00, 0x75, 0x00,
    0x63, 0x00, 0x74, 0x00, 0x56, 0x00, 0x65, 0x00, 0x72, 0x00, 0x73, 0x00, 0x69, 0x00, 0x6F, 0x00,
    0x6E, 0x00, 0x00, 0x00, 0x31, 0x00, 0x2E, 0x00, 0x32, 0x00, 0x2E, 0x00, 0x33, 0x00, 0x2E, 0x00,
    0x34, 0x00, 0x00, 0x00,
};

// The defaults give a module that passes every check, and each case below changes one field. The
// cases set the fields by position, so their order here matters.
struct FixtureOptions {
  std::string library = "USER32.dll";  // the second imported library
  std::string function = "GetTickCount";  // imported from KERNEL32.dll by name
  bool versionResource = true;
  uint32_t symbolCount = 0;
  std::string text;  // somewhere in the data
};

// A PE32 image with one section at RVA 0x1000 (file offset 0x200) holding an
// import directory (KERNEL32.dll: <function> and ordinal 5; <library>: one
// function) and, optionally, a resource tree with one version resource.
std::vector<uint8_t> TinyModule(const FixtureOptions& o = {}) {
  // 0x1000 bytes: a 0x200-byte header area followed by the single 0xE00-byte section, so the file
  // ends where the section does.
  std::vector<uint8_t> image(0x1000, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&image[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
  // Maps an RVA in the section to its file offset; for example, RVA 0x1100 lands at 0x300.
  auto at = [](uint32_t rva) { return size_t(rva - 0x1000 + 0x200); };
  // Copies the terminating zero too, so each text must fit before the next structure; for example,
  // a library name must stay under 32 bytes to end before 0x1180.
  auto text = [&](uint32_t rva, const std::string& s) { std::memcpy(&image[at(rva)], s.c_str(), s.size() + 1); };
  image[0] = 'M';
  image[1] = 'Z';
  // e_lfanew at 0x3C points to the PE signature at 0x80, and the COFF header fields follow from
  // 0x84.
  put32(0x3C, 0x80);
  std::memcpy(&image[0x80], "PE\0\0", 4);
  // One section. The symbol count goes at +16, and a table pointer at +12 only when there are
  // symbols, inside the file at 0xF00.
  put16(0x80 + 6, 1);
  put32(0x80 + 16, o.symbolCount);
  if (o.symbolCount) put32(0x80 + 12, 0xF00);
  // 0xE0 is the optional header size of a PE32 image with 16 data directories, which puts the
  // section header right after it.
  put16(0x80 + 20, 0xE0);
  const size_t optional = 0x80 + 24;
  put16(optional, 0x10B);
  // Sixteen data directories of 8 bytes each start at optional + 96: the import directory at +104
  // and the resource directory at +112.
  put32(optional + 92, 16);
  put32(optional + 104, 0x1000);  // import directory
  // 60 bytes: two 20-byte import descriptors and the zero descriptor that ends the list.
  put32(optional + 108, 60);
  if (o.versionResource) {
    put32(optional + 112, 0x1400);  // resource directory
    put32(optional + 116, 0x200);
  }
  const size_t section = optional + 0xE0;
  // Virtual size, virtual address, raw size and raw offset sit at +8, +12, +16 and +20 of the
  // section header.
  put32(section + 8, 0xE00);
  put32(section + 12, 0x1000);
  put32(section + 16, 0xE00);
  put32(section + 20, 0x200);
  // Import descriptors: lookup table, name, address table; then the zero entry.
  put32(at(0x1000), 0x1100);
  put32(at(0x1000) + 12, 0x1140);
  put32(at(0x1000) + 16, 0x1100);
  put32(at(0x1014), 0x1120);
  put32(at(0x1014) + 12, 0x1160);
  put32(at(0x1014) + 16, 0x1120);
  // KERNEL32's lookup table holds three entries. First is a hint/name RVA, whose name begins 2
  // bytes further on at 0x1182, after the hint. Next is ordinal 5, flagged by the high bit. Last
  // is the zero entry left by the fill.
  put32(at(0x1100), 0x1180);
  put32(at(0x1104), 0x80000005);
  // The second library's table has one hint/name entry, with its name at 0x11A2, and then a zero
  // entry.
  put32(at(0x1120), 0x11A0);
  text(0x1140, "KERNEL32.dll");
  text(0x1160, o.library);
  text(0x1182, o.function);
  text(0x11A2, "MessageBoxA");
  if (o.versionResource) {
    // Type 16 -> name 1 -> language 0x409 -> data entry.
    put16(at(0x1400) + 14, 1);
    put32(at(0x1410), 16);
    put32(at(0x1414), 0x80000018);
    put16(at(0x1418) + 14, 1);
    put32(at(0x1428), 1);
    put32(at(0x142C), 0x80000030);
    put16(at(0x1430) + 14, 1);
    // Language 0x409 points, without the high bit, to the data entry at 0x1448. Its RVA 0x1500 and
    // its size locate the copied resource at file offset 0x700.
    put32(at(0x1440), 0x409);
    put32(at(0x1444), 0x48);
    put32(at(0x1448), 0x1500);
    put32(at(0x144C), sizeof(kVersionResource));
    std::memcpy(&image[at(0x1500)], kVersionResource, sizeof(kVersionResource));
  }
  // RVA 0x1800 is file offset 0xA00, in the section but outside every directory, so only a scan of
  // the raw bytes can find it.
  if (!o.text.empty()) text(0x1800, o.text);
  return image;
}

TEST(Imports, ReadsLibrariesWithFunctionsByNameAndOrdinal) {
  std::string error;
  // The expected order follows the descriptors and their lookup tables, with the ordinal import
  // written as "#5".
  const auto imports = ReadImports(TinyModule(), &error);
  ASSERT_TRUE(imports) << error;
  ASSERT_EQ(imports->size(), 2u);
  EXPECT_EQ((*imports)[0].name, "KERNEL32.dll");
  EXPECT_EQ((*imports)[0].functions, (std::vector<std::string>{"GetTickCount", "#5"}));
  EXPECT_EQ((*imports)[1].name, "USER32.dll");
  EXPECT_EQ((*imports)[1].functions, (std::vector<std::string>{"MessageBoxA"}));
}

TEST(VersionResource, ReadsFixedVersionsAndStrings) {
  std::string error;
  const auto info = ReadVersionInfo(TinyModule(), &error);
  ASSERT_TRUE(info) << error;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(info->fileVersion[i], i + 1);
    EXPECT_EQ(info->productVersion[i], i + 1);
  }
  const std::map<std::string, std::string> strings = {
      {"FileDescription", "Dev"}, {"FileVersion", "1.2.3.4"}, {"ProductName", "KVR"}, {"ProductVersion", "1.2.3.4"}};
  EXPECT_EQ(info->strings, strings);
}

TEST(DamagedImages, AreRefusedWithoutReadingOutside) {
  // 0x300 + 6 ends partway through the ordinal entry at file offset 0x304, so reading the first
  // lookup table runs off the file.
  auto cutImports = TinyModule();
  cutImports.resize(0x300 + 6);  // inside the first lookup table
  auto cutVersion = TinyModule();
  // Keeps only the first 100 bytes of the version resource at file offset 0x700, fewer than its
  // data entry declares.
  cutVersion.resize(0x200 + 0x500 + 100);
  auto longBlock = TinyModule();
  // 0x200 + 0x500 = 0x700 is where the copied version resource starts, and its data entry's size
  // is left unchanged.
  longBlock[0x200 + 0x500] = 0xFF;  // the top block claims more than the resource holds
  std::string error;
  EXPECT_FALSE(ReadImports(cutImports, &error));
  EXPECT_FALSE(ReadVersionInfo(cutVersion, &error));
  EXPECT_FALSE(ReadVersionInfo(longBlock, &error));
  // 64 zero bytes have no MZ signature and no room for a PE header.
  EXPECT_FALSE(ReadImports(std::vector<uint8_t>(64, 0), &error));
}

TEST(CheckModule, NamesEachWayAModuleFallsShort) {
  // Ridgeon.dll is passed as a deliverable, so importing it is allowed. The default module must
  // give no problem at all.
  const auto expected = DeliveredExpectations("1.2.3.4", {"Ridgeon.dll"});
  EXPECT_EQ(CheckModule(TinyModule(), {}, expected), std::vector<std::string>{});
  struct Case {
    FixtureOptions options;
    std::vector<std::string> debugSymbols;
    std::string problem;
  } cases[] = {
      {{"WtsApi32.dll", "GetTickCount", true, 0, ""}, {}, "imports WtsApi32.dll, which not every Windows from 98 to Vista has"},
      {{"Ridgeon.dll", "GetTickCount", true, 0, ""}, {}, ""},  // a deliverable linked by design
      {{"USER32.dll", "GetTickCount64", true, 0, ""}, {},
       "imports KERNEL32.dll!GetTickCount64, which older Windows lack; bind it at run time"},
      {{"USER32.dll", "GetTickCount", false, 0, ""}, {}, "version resource: no resources"},
      {{"USER32.dll", "GetTickCount", true, 12, ""}, {}, "has a symbol table (12 records)"},
      {{"USER32.dll", "GetTickCount", true, 0, "KVR_VIRTUAL_PC"}, {}, "contains test-only code: \"KVR_VIRTUAL_PC\""},
      {{"USER32.dll", "GetTickCount", true, 0, ""}, {"_main", "__ZN3kvr8emulator14EmulatedDevice4PlugEv"},
       "links test-only code: __ZN3kvr8emulator14EmulatedDevice4PlugEv"},
  };
  // Each case must give exactly its one problem line, or none when problem is empty. The options
  // are, in order: library, function, versionResource, symbolCount, text.
  for (const auto& c : cases) {
    const auto problems = CheckModule(TinyModule(c.options), c.debugSymbols, expected);
    if (c.problem.empty())
      EXPECT_TRUE(problems.empty()) << c.options.library;
    else
      EXPECT_EQ(problems, std::vector<std::string>{c.problem}) << c.problem;
  }
  // A version mismatch gives two lines, the file version before the product version.
  EXPECT_EQ(CheckModule(TinyModule(), {}, DeliveredExpectations("1.2.3.5", {})),
            (std::vector<std::string>{"file version 1.2.3.4, expected 1.2.3.5", "product version 1.2.3.4, expected 1.2.3.5"}));
}

}  // namespace
}  // namespace kvr::modulecheck
