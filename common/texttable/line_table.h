// A language table's bytes turned into numbered lines, as the programs load
// them: UTF-16 tables (FF FE first) converted to the system's ANSI code page,
// plain tables taken as they are; lines end at CR LF, the last one may lack it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvr::texttable {

// The system's conversion from UTF-16 to its ANSI code page.
using WideToAnsi = std::function<std::string(const std::u16string&)>;

class LineTable {
 public:
  LineTable() = default;
  static LineTable Build(const uint8_t* data, size_t size, const WideToAnsi& toAnsi);

  size_t Count() const { return starts_.size(); }
  // Line k (k < Count()), ending in a NUL byte.
  const char* Line(size_t k) const { return buffer_.data() + starts_[k]; }

 private:
  std::vector<char> buffer_;
  std::vector<size_t> starts_;
};

}  // namespace kvr::texttable
