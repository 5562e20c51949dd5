/*
 * Measures and draws text with FreeType. For each font description it builds a chain of TrueType
 * faces, and for each character it uses the first face in the chain that has a glyph. Faces are
 * opened from a fixed list of folders and cached by file name, with files that were not found
 * cached as null. Metrics, Advance and Render each take the engine's mutex around the shared
 * library and faces, build the chain, size the chosen face to the Windows cell height and load
 * glyphs. If FreeType fails to start or Liberation Sans is missing, the reason is kept for Ready
 * to report.
 */
#include "platform/sim/desktop/font_engine.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace kvr::platform::sim {

// The lead byte gives the number of continuation bytes. A stray continuation byte, or a sequence
// that runs past the end, becomes U+FFFD and consumes one byte. Example: C3 A9 gives 0x03 << 6 |
// 0x29 = U+00E9.
std::u32string DecodeUtf8(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    int extra = byte < 0x80 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : -1;
    // Uses `>=` because the last continuation byte's index, i + extra, must lie inside the string;
    // a lone C3 at the end becomes U+FFFD.
    if (extra < 0 || i + static_cast<size_t>(extra) >= utf8.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // `0x3F >> extra` masks the lead byte's payload: 0x1F, 0x0F or 0x07.
    char32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(code);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

namespace {

// Searched in order; the first folder that opens the file wins.
const char* const kFontFolders[] = {"/usr/share/fonts/truetype/liberation2/", "/usr/share/fonts/truetype/liberation/",
                                    "/usr/share/fonts/truetype/droid/", "/usr/share/fonts/truetype/dejavu/"};

enum class Family { Serif, Sans, Cjk, Last };

}  // namespace

struct FontEngine::Impl {
  std::mutex mutex;
  FT_Library library = nullptr;
  // Empty means the engine is ready; otherwise it holds the reason Ready reports.
  std::string why;
  // Per family: regular and bold, then the fallbacks in order.
  std::map<std::string, FT_Face> faces;  // by file name

  // A file found in no folder is stored as null, so later calls do not search the folders again.
  FT_Face Face(const std::string& file) {
    auto found = faces.find(file);
    if (found != faces.end()) return found->second;
    FT_Face face = nullptr;
    for (const char* folder : kFontFolders) {
      if (FT_New_Face(library, (std::string(folder) + file).c_str(), 0, &face) == 0) break;
      // Reset after each failure so that a file missing from every folder ends as null.
      face = nullptr;
    }
    faces[file] = face;
    return face;
  }

  // The faces to try for a font, best first.
  std::vector<FT_Face> Chain(const FontSpec& spec) {
    // Weight 600 and above counts as bold.
    bool bold = spec.weight >= 600;
    std::string face = spec.face;
    std::transform(face.begin(), face.end(), face.begin(), [](unsigned char c) { return std::tolower(c); });
    // Serif when the name mentions "times" or "serif", or when there is no name and the family
    // bits are 0x10 (FF_ROMAN).
    bool serif = face.find("times") != std::string::npos || face.find("serif") != std::string::npos ||
                 (face.empty() && (spec.pitchAndFamily & 0xF0) == 0x10);
    // Shift-JIS, 129 (Hangul), 134 (GB2312) and 136 (Big5) put the CJK face first, as does a name
    // whose first byte is outside ASCII.
    bool cjkFirst = spec.charset == kShiftJisCharset || spec.charset == 129 || spec.charset == 134 ||
                    spec.charset == 136 || (!face.empty() && static_cast<unsigned char>(face[0]) >= 0x80);
    std::vector<std::string> files;
    if (cjkFirst) files.push_back("DroidSansFallbackFull.ttf");
    files.push_back(serif ? (bold ? "LiberationSerif-Bold.ttf" : "LiberationSerif-Regular.ttf")
                          : (bold ? "LiberationSans-Bold.ttf" : "LiberationSans-Regular.ttf"));
    // When cjkFirst, Droid appears twice; the second copy is never the first match, so it has no
    // effect.
    files.push_back("DroidSansFallbackFull.ttf");
    files.push_back("DejaVuSans.ttf");
    std::vector<FT_Face> chain;
    for (const auto& file : files)
      if (FT_Face f = Face(file)) chain.push_back(f);
    return chain;
  }

  // Windows's font height is the cell height: ascent plus descent of the
  // face's Windows metrics.
  void Size(FT_Face face, int height) {
    TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    double cell = os2 && os2->usWinAscent + os2->usWinDescent > 0 ? os2->usWinAscent + os2->usWinDescent
                                                                   : face->ascender - face->descender;
    // Example: a 16-pixel height on a face with 2048 units per em and a win ascent plus descent of
    // 2304 gives 16 × 2048 / 2304 ≈ 14.2 pixels per em. This is passed in 26.6 fixed point at 72
    // dpi, so points equal pixels.
    double pixels = std::abs(height) * static_cast<double>(face->units_per_EM) / cell;
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pixels * 64)), 72, 72);
  }

  // Scales the Windows ascent and descent so they fill |height|. The descent takes the remainder,
  // so the two always add up exactly. For height 16 with 1843 and 461 units, the ascent is 12.8,
  // rounded to 13, and the descent is 3.
  LineMetrics Metrics(FT_Face face, int height) {
    TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    double ascent = os2 ? os2->usWinAscent : face->ascender;
    double descent = os2 ? os2->usWinDescent : -face->descender;
    double scale = std::abs(height) / (ascent + descent);
    LineMetrics m;
    m.ascent = static_cast<int>(std::lround(ascent * scale));
    m.descent = std::abs(height) - m.ascent;
    return m;
  }

  // The face that carries `code` (the first face when none does).
  FT_Face For(const std::vector<FT_Face>& chain, char32_t code) {
    for (FT_Face face : chain)
      if (FT_Get_Char_Index(face, code) != 0) return face;
    return chain.front();
  }
};

// One engine per process, built on the first call.
FontEngine& FontEngine::Instance() {
  static FontEngine engine;
  return engine;
}

FontEngine::FontEngine() : impl_(new Impl) {
  if (FT_Init_FreeType(&impl_->library) != 0) {
    impl_->why = "FreeType did not start";
    impl_->library = nullptr;
    return;
  }
  // Only Liberation Sans Regular decides readiness; other missing files just drop out of the
  // chains.
  if (!impl_->Face("LiberationSans-Regular.ttf"))
    impl_->why = "no Liberation fonts (install fonts-liberation2 and fonts-droid-fallback)";
}

bool FontEngine::Ready(std::string* why) const {
  if (impl_->why.empty()) return true;
  if (why) *why = impl_->why;
  return false;
}

LineMetrics FontEngine::Metrics(const FontSpec& spec) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Without a library every query returns zero metrics, zero width or draws nothing.
  if (!impl_->library) return {};
  auto chain = impl_->Chain(spec);
  if (chain.empty()) return {};
  // Line metrics come from the first face only, even where characters are drawn from later faces.
  return impl_->Metrics(chain.front(), spec.height);
}

int FontEngine::Advance(const FontSpec& spec, const std::u32string& text) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->library) return 0;
  auto chain = impl_->Chain(spec);
  if (chain.empty()) return 0;
  long total = 0;
  for (char32_t code : text) {
    FT_Face face = impl_->For(chain, code);
    // Sized before every character because faces are shared between font descriptions and the
    // chosen face can change from one character to the next.
    impl_->Size(face, spec.height);
    if (FT_Load_Char(face, code, FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL) == 0)
      total += (face->glyph->advance.x + 32) >> 6;
  }
  return static_cast<int>(total);
}

void FontEngine::Render(const FontSpec& spec, const std::u32string& text, int x, int baseline,
                        const std::function<void(int, int, int)>& plot) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->library) return;
  auto chain = impl_->Chain(spec);
  if (chain.empty()) return;
  for (char32_t code : text) {
    FT_Face face = impl_->For(chain, code);
    impl_->Size(face, spec.height);
    // A character whose glyph fails to load is skipped without moving the pen.
    if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) continue;
    FT_GlyphSlot glyph = face->glyph;
    const FT_Bitmap& bitmap = glyph->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row)
      for (unsigned column = 0; column < bitmap.width; ++column) {
        // Rows are `pitch` bytes apart, which can differ from the width; each byte is a grey
        // coverage level, and zero is skipped.
        int coverage = bitmap.buffer[static_cast<int>(row) * bitmap.pitch + static_cast<int>(column)];
        if (coverage > 0)
          plot(x + glyph->bitmap_left + static_cast<int>(column), baseline - glyph->bitmap_top + static_cast<int>(row),
               coverage);
      }
    // Rounded the same way as Advance, so the drawn width matches the measured width.
    x += static_cast<int>((glyph->advance.x + 32) >> 6);
  }
}

}  // namespace kvr::platform::sim
