/*
 * Holds one language table per process, found through an address inside this module, and loads it
 * on first use. It turns a line into UTF-8: the platform converts the text from the ANSI code page
 * to UTF-16, and the loop here encodes each code point.
 */
#include "language_texts.h"

namespace kvr::login {
namespace {

// Any address inside this library names the module that carries its tables.
const char kInThisModule = 0;

}  // namespace

texttable::TextTable& LanguageTexts() {
  static texttable::TextTable table(texttable::Program::SensorPollex, &kInThisModule);
  return table;
}

const char* Text(size_t line) {
  texttable::TextTable& table = LanguageTexts();
  if (!table.IsLoaded()) table.Load();
  return table.Text(line);
}

std::string UiText(platform::Platform& platform, size_t line) {
  const std::u16string wide = platform.system.AnsiToWide(Text(line));
  std::string utf8;
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = wide[i];
    // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate is kept
    // as it is and takes three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    if (c < 0x80) {
      utf8 += char(c);
    } else if (c < 0x800) {
      utf8 += char(0xC0 | (c >> 6));
      utf8 += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += char(0xE0 | (c >> 12));
      utf8 += char(0x80 | ((c >> 6) & 0x3F));
      utf8 += char(0x80 | (c & 0x3F));
    } else {
      utf8 += char(0xF0 | (c >> 18));
      utf8 += char(0x80 | ((c >> 12) & 0x3F));
      utf8 += char(0x80 | ((c >> 6) & 0x3F));
      utf8 += char(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

}  // namespace kvr::login
