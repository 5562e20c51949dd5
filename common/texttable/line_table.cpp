#include "line_table.h"

#include <algorithm>

namespace kvr::texttable {

LineTable LineTable::Build(const uint8_t* data, size_t size, const WideToAnsi& toAnsi) {
  // The text may grow by a final CR LF; the buffer keeps room for it.
  const size_t limit = size + 2;
  std::string text;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    std::u16string wide((size - 2) / 2, u'\0');
    for (size_t unit = 0; unit < wide.size(); ++unit)
      wide[unit] = static_cast<char16_t>(data[2 + 2 * unit] | data[3 + 2 * unit] << 8);
    text = toAnsi(wide);
    // The converted text is held to the buffer size; should a code page need
    // more than that, whole lines are kept rather than a cut character.
    if (text.size() > limit) {
      const size_t lastBreak = text.rfind('\n', limit - 1);
      text.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
    }
  } else {
    text.assign(reinterpret_cast<const char*>(data), size);
  }

  LineTable table;
  size_t length = text.size();
  table.buffer_.assign(std::max(length, size) + 2, '\0');
  std::copy(text.begin(), text.end(), table.buffer_.begin());
  std::vector<char>& buffer = table.buffer_;
  // The last two bytes become CR LF: a text ending in CR LF stays as it is,
  // one without a final line break gets one.
  if (length == 0 || buffer[length - 1] != '\n')
    length += 2;
  else if (length == 1)
    length = 2;
  buffer[length - 2] = '\r';
  buffer[length - 1] = '\n';

  // One line per LF; every CR becomes the NUL that ends its line, the first
  // byte included, so that an empty first line is an empty text too.
  table.starts_.reserve(static_cast<size_t>(std::count(buffer.begin(), buffer.begin() + length, '\n')));
  table.starts_.push_back(0);
  for (size_t at = 0; at < length; ++at) {
    if (at > 0 && buffer[at - 1] == '\n') table.starts_.push_back(at);
    if (buffer[at] == '\r') buffer[at] = '\0';
  }
  return table;
}

}  // namespace kvr::texttable
