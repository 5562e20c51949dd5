// The virtual PC's ANSI code page: which one a default language brings (as
// Windows' system locale does) and conversions through it. Characters the
// code page lacks become its replacement character, as Windows does.
#pragma once

#include <cstdint>
#include <string>

namespace kvr::platform::sim {

inline constexpr uint32_t kCodePageWesternEurope = 1252;
inline constexpr char kReplacementCharacter = '?';

// The ANSI code page Windows uses for a system whose default language is `language`.
uint32_t AnsiCodePageOfLanguage(uint16_t language);

// Conversions between a code page and UTF-16. Linux: iconv; Windows hosts:
// the system's own tables for that code page.
std::string WideToCodePage(uint32_t codePage, const std::u16string& text);
std::u16string CodePageToWide(uint32_t codePage, const std::string& text);

// UTF-16 to UTF-8 and back, for tools that print what the system holds.
std::string WideToUtf8(const std::u16string& text);
std::u16string Utf8ToWide(const std::string& text);

}  // namespace kvr::platform::sim
