#include "code_pages.h"

#include <cerrno>
#include <vector>

#if defined(_WIN32)
#include "platform/win32/windows_headers.h"
#else
#include <iconv.h>
#endif

namespace kvr::platform::sim {
namespace {

constexpr uint32_t kCodePageUtf8 = 65001;

// Windows language ids: the primary language in the low ten bits, the region above.
constexpr uint16_t PrimaryLanguage(uint16_t language) { return language & 0x3FF; }

#if !defined(_WIN32)

// A code page this system's iconv does not know keeps the ASCII range only.
std::string IconvName(uint32_t codePage) {
  const std::string name = codePage == kCodePageUtf8 ? std::string("UTF-8") : "CP" + std::to_string(codePage);
  iconv_t probe = iconv_open(name.c_str(), "UTF-16LE");
  if (probe == reinterpret_cast<iconv_t>(-1)) return "ASCII";
  iconv_close(probe);
  return name;
}

// Converts `input` from `from` to `to`; where the input cannot be converted,
// writes `replacement` and skips `unit` bytes (a whole UTF-16 surrogate pair
// when one starts there).
std::string Convert(const std::string& from, const std::string& to, const std::string& input, size_t unit,
                    const std::string& replacement) {
  iconv_t converter = iconv_open(to.c_str(), from.c_str());
  std::string output;
  if (converter == reinterpret_cast<iconv_t>(-1)) return output;
  std::vector<char> chunk(256);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  while (inLeft > 0) {
    char* out = chunk.data();
    size_t outLeft = chunk.size();
    const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
    output.append(chunk.data(), chunk.size() - outLeft);
    if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ (not representable or malformed) or EINVAL (cut short at the end).
    output += replacement;
    size_t skip = unit;
    if (unit == 2 && inLeft >= 4) {
      const unsigned high = static_cast<unsigned char>(in[1]);
      if (high >= 0xD8 && high <= 0xDB) skip = 4;
    }
    if (skip > inLeft) skip = inLeft;
    in += skip;
    inLeft -= skip;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  // Stateful code pages (1255, 1258) hold back a last character that a
  // combining mark might still follow: flush it.
  char* out = chunk.data();
  size_t outLeft = chunk.size();
  iconv(converter, nullptr, nullptr, &out, &outLeft);
  output.append(chunk.data(), chunk.size() - outLeft);
  iconv_close(converter);
  return output;
}

#endif

}  // namespace

uint32_t AnsiCodePageOfLanguage(uint16_t language) {
  switch (PrimaryLanguage(language)) {
    case 0x04: {  // Chinese: the PRC and Singapore write Simplified, the others Traditional
      const uint16_t region = language >> 10;
      return region == 0x02 || region == 0x04 ? 936 : 950;
    }
    case 0x11: return 932;  // Japanese
    case 0x12: return 949;  // Korean
    case 0x0D: return 1255;  // Hebrew
    case 0x01: case 0x20: case 0x29: return 1256;  // Arabic, Urdu, Farsi
    case 0x08: return 1253;  // Greek
    case 0x1F: return 1254;  // Turkish
    case 0x1E: return 874;   // Thai
    case 0x2A: return 1258;  // Vietnamese
    case 0x25: case 0x26: case 0x27: return 1257;  // Estonian, Latvian, Lithuanian
    case 0x19: case 0x22: case 0x23: case 0x02: case 0x2F: return 1251;  // Russian, Ukrainian, Belarusian, Bulgarian, Macedonian
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1B: case 0x1C: case 0x24: return 1250;  // central Europe
    case 0x1A: return (language >> 10) == 0x03 ? 1251 : 1250;  // Serbian in Cyrillic; Croatian, Serbian in Latin
    default: return kCodePageWesternEurope;
  }
}

#if defined(_WIN32)

std::string WideToCodePage(uint32_t codePage, const std::u16string& text) {
  if (text.empty()) return {};
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(codePage, 0, wide, units, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(codePage, 0, wide, units, &result[0], size, nullptr, nullptr);
  return result;
}

std::u16string CodePageToWide(uint32_t codePage, const std::string& text) {
  if (text.empty()) return {};
  const int bytes = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(codePage, 0, text.data(), bytes, nullptr, 0);
  std::u16string result(static_cast<size_t>(size > 0 ? size : 0), u'\0');
  if (size > 0) MultiByteToWideChar(codePage, 0, text.data(), bytes, reinterpret_cast<wchar_t*>(&result[0]), size);
  return result;
}

#else

std::string WideToCodePage(uint32_t codePage, const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return Convert("UTF-16LE", IconvName(codePage), bytes, 2, std::string(1, kReplacementCharacter));
}

std::u16string CodePageToWide(uint32_t codePage, const std::string& text) {
  const std::string bytes =
      Convert(IconvName(codePage), "UTF-16LE", text, 1, std::string{kReplacementCharacter, '\0'});
  std::u16string wide;
  for (size_t at = 0; at + 1 < bytes.size(); at += 2)
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                         static_cast<unsigned char>(bytes[at + 1]) << 8));
  return wide;
}

#endif

std::string WideToUtf8(const std::u16string& text) { return WideToCodePage(kCodePageUtf8, text); }
std::u16string Utf8ToWide(const std::string& text) { return CodePageToWide(kCodePageUtf8, text); }

}  // namespace kvr::platform::sim
