// Text through FreeType with free fonts from Debian: Liberation (the metrics
// of Times New Roman and Arial; Latin, Cyrillic and Hebrew) and Droid Sans
// Fallback for Chinese, Japanese and Korean. A character the chosen face
// lacks comes from the next face that has it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ports/drawing_port.h"

namespace kvr::platform::sim {

std::u32string DecodeUtf8(const std::string& utf8);

struct LineMetrics {
  int ascent = 0;
  int descent = 0;
  int Height() const { return ascent + descent; }
};

class FontEngine {
 public:
  static FontEngine& Instance();

  // False (with the reason) when no usable font file was found.
  bool Ready(std::string* why) const;
  LineMetrics Metrics(const FontSpec& spec);
  int Advance(const FontSpec& spec, const std::u32string& text);
  // Calls `plot(x, y, coverage)` for the glyph pixels of one line whose
  // baseline starts at (x, baseline).
  void Render(const FontSpec& spec, const std::u32string& text, int x, int baseline,
              const std::function<void(int, int, int)>& plot);

 private:
  FontEngine();
  struct Impl;
  Impl* impl_;
};

}  // namespace kvr::platform::sim
