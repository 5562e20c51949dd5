// Which language table a program loads: by the system's default language id.
// Tarvik and SensorPollex carry the same languages under their own resource ids.
#pragma once

#include <cstdint>

namespace kvr::texttable {

enum class Program { Tarvik, SensorPollex };

// The resource type of every language table.
inline constexpr char kResourceType[] = "LANGUAGE";

// The table for `languageId`; English for every id the programs have no table for.
uint16_t ResourceIdForLanguage(Program program, uint16_t languageId);
uint16_t EnglishResourceId(Program program);

}  // namespace kvr::texttable
