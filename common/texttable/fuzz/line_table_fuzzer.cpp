// libFuzzer target: any bytes as a language table. The first byte picks how
// many bytes the conversion writes per UTF-16 unit (1 to 3; 3 outgrows the
// buffer as UTF-8 would); every line must end in NUL inside the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/texttable/line_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int width = data[0] % 3 + 1;
  const auto convert = [width](const std::u16string& wide) {
    std::string text;
    for (char16_t unit : wide) {
      if (unit < 0x80) {
        text.push_back(static_cast<char>(unit));
        continue;
      }
      for (int k = 0; k < width; ++k) text.push_back(static_cast<char>(0x80 | (unit >> (6 * k) & 0x3F)));
    }
    return text;
  };
  const kvr::texttable::LineTable table = kvr::texttable::LineTable::Build(data + 1, size - 1, convert);
  if (table.Count() == 0) std::abort();
  // Every line ends inside the converted text and its final CR LF (the
  // address sanitizer watches the reads; the length bounds the text).
  for (size_t k = 0; k < table.Count(); ++k)
    if (std::strlen(table.Line(k)) > 3 * size + 2) std::abort();
  return 0;
}
