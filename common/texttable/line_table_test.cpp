/*
 * Checks LineTable::Build on plain and UTF-16 tables, with the simulated code-page conversion as
 * converter: splitting at CR LF, the appended final break, conversion and replacement characters,
 * an odd trailing byte, and converted text that outgrows the buffer.
 */
#include "line_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/code_pages.h"

namespace kvr::texttable {
namespace {

std::vector<std::string> Lines(const LineTable& table) {
  std::vector<std::string> lines;
  for (size_t k = 0; k < table.Count(); ++k) lines.emplace_back(table.Line(k));
  return lines;
}

// Builds through the simulated conversion to `codePage`, 1252 unless a test names another.
LineTable FromBytes(const std::string& bytes, uint32_t codePage = 1252) {
  return LineTable::Build(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                          [codePage](const std::u16string& wide) { return platform::sim::WideToCodePage(codePage, wide); });
}

// Writes the FF FE mark, then each UTF-16 unit low byte first, the order Build reads them in.
std::string Utf16Table(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST(LineTable, PlainTablesSplitAtCrLf) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"final CR LF", std::string("START\r\nCapacity: %d MB\r\n"), {"START", "Capacity: %d MB"}},
      {"no final CR LF", std::string("START\r\nCapacity: %d MB"), {"START", "Capacity: %d MB"}},
      {"empty line inside", std::string("a\r\n\r\nb\r\n"), {"a", "", "b"}},
      {"empty first line", std::string("\r\nb\r\n"), {"", "b"}},
      {"trailing empty lines kept", std::string("a\r\n\r\n\r\n"), {"a", "", ""}},
      {"two trailing spaces kept", std::string("Can't find Device  \r\n"), {"Can't find Device  "}},
      {"one byte", std::string("x"), {"x"}},
      {"empty resource", std::string(), {""}},
  };
  // An empty resource still yields one empty line, because Build always ends the text with CR LF
  // and starts one line after each LF but the last.
  for (const Case& c : cases) EXPECT_EQ(Lines(FromBytes(c.bytes)), c.lines) << c.name;
}

TEST(LineTable, Utf16TablesAreConvertedToTheAnsiCodePage) {
  // "ab" CR LF "\u00e9" (e acute) CR LF, no final break after the last line "x".
  const std::string table = Utf16Table(u"ab\r\n\u00e9\r\nx");
  EXPECT_EQ(Lines(FromBytes(table, 1252)), (std::vector<std::string>{"ab", "\xE9", "x"}));
  // Japanese on code page 932: two bytes per character.
  EXPECT_EQ(Lines(FromBytes(Utf16Table(u"\u958b\u59cb\r\n"), 932)), (std::vector<std::string>{"\x8A\x4A\x8E\x6E"}));
}

TEST(LineTable, CharactersTheCodePageLacksBecomeReplacementCharacters) {
  // Cyrillic and Hebrew on the Western European code page.
  const std::string table = Utf16Table(u"\u041e\u041a\r\nOK \u05d0\r\n");
  EXPECT_EQ(Lines(FromBytes(table, 1252)), (std::vector<std::string>{"??", "OK ?"}));
}

// Eleven bytes give (11 - 2) / 2 = 4 units, so the lone byte after the four units never reaches
// the converter.
TEST(LineTable, AnOddTrailingByteOfAUtf16TableIsIgnored) {
  std::string table = Utf16Table(u"OK\r\n");
  table.push_back('\x41');
  EXPECT_EQ(Lines(FromBytes(table)), (std::vector<std::string>{"OK"}));
}

// Ten units in 22 bytes allow 24 converted bytes; at three bytes per character the text is 26
// bytes, so Build cuts after the LF at index 7 and only the first line remains.
TEST(LineTable, ConvertedTextLongerThanTheBufferKeepsWholeLines) {
  // A converter that needs three bytes per unit (as UTF-8 does for these
  // characters) outgrows the resource's size plus two.
  const std::string table = Utf16Table(u"\u4e00\u4e00\r\n\u4e8c\u4e8c\u4e8c\u4e8c\u4e8c\u4e8c");
  const LineTable lines = FromBytes(table, 65001);
  EXPECT_EQ(Lines(lines), (std::vector<std::string>{"\xE4\xB8\x80\xE4\xB8\x80"}));
}

}  // namespace
}  // namespace kvr::texttable
