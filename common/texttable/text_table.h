// A program's language table, loaded once per process from the program's
// own module (or, for a library, from the library's own module) and then
// read by fixed line numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "language_choice.h"
#include "line_table.h"
#include "platform/platform.h"

namespace kvr::texttable {

class TextTable {
 public:
  // `addressInModule`: any address inside the module that carries the
  // tables; nullptr for the program's own executable.
  TextTable(Program program, const void* addressInModule);

  // Picks the table by the system's default language and builds it; a second
  // call does nothing. False when the module lacks the chosen table (a build
  // fault: every program ships all the ids its choice can select).
  bool Load(platform::Platform& platform);
  bool Load() { return Load(platform::CurrentPlatform()); }
  // Releases the table; the next Load reads the resource again.
  void Free();
  bool IsLoaded() const;

  // Line k, ending in NUL. A line beyond the loaded table's end is taken from
  // the English table (some translations are shorter than the lines the
  // program asks for); beyond that too, or with nothing loaded, an empty text.
  const char* Text(size_t line) const;
  size_t LineCount() const;
  uint16_t ResourceId() const;

 private:
  bool LoadResource(platform::Platform& platform, uint16_t id, LineTable& into);

  const Program program_;
  const void* const module_;
  mutable std::mutex mutex_;
  bool loaded_ = false;
  uint16_t resourceId_ = 0;
  LineTable lines_;
  LineTable english_;  // only when the chosen table is another language
};

}  // namespace kvr::texttable
