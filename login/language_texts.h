// SensorPollex's language table: one per process, taken from the library's
// own module, loaded at library start and freed at library end.
#pragma once

#include <cstddef>
#include <string>

#include "common/texttable/text_table.h"

namespace kvr::login {

texttable::TextTable& LanguageTexts();

// Line k of the table; loads the table first when nothing has loaded it yet.
const char* Text(size_t line);
// The same line as the windows port shows text: in UTF-8, from the system's
// ANSI code page.
std::string UiText(platform::Platform& platform, size_t line);

}  // namespace kvr::login
