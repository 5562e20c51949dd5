/*
 * Loads a program's language table and the English table under one mutex. Load picks the resource
 * id from the default language, builds both tables into locals and commits them only when every
 * needed resource was found, so a failed load leaves nothing half set. Text reads the chosen table
 * and falls back to the English one for higher line numbers.
 */
#include "text_table.h"

namespace kvr::texttable {

TextTable::TextTable(Program program, const void* addressInModule) : program_(program), module_(addressInModule) {}

// False only when the module lacks resource `id`; `into` is then left as it was.
bool TextTable::LoadResource(platform::Platform& platform, uint16_t id, LineTable& into) {
  const auto resource = platform.modules.FindModuleResource(module_, kResourceType, id);
  if (!resource) return false;
  into = LineTable::Build(resource->data, resource->size,
                          [&platform](const std::u16string& wide) { return platform.system.WideToAnsi(wide); });
  return true;
}

bool TextTable::Load(platform::Platform& platform) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (loaded_) return true;
  const uint16_t id = ResourceIdForLanguage(program_, platform.system.DefaultLanguageId());
  const uint16_t english = EnglishResourceId(program_);
  LineTable lines, englishLines;
  if (!LoadResource(platform, id, lines)) return false;
  if (id != english && !LoadResource(platform, english, englishLines)) return false;
  lines_ = std::move(lines);
  english_ = std::move(englishLines);
  resourceId_ = id;
  loaded_ = true;
  return true;
}

void TextTable::Free() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_ = LineTable();
  english_ = LineTable();
  resourceId_ = 0;
  loaded_ = false;
}

bool TextTable::IsLoaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loaded_;
}

// The pointer aims into lines_ or english_, so it stays valid only until Free replaces them; the
// lock covers only the lookup.
const char* TextTable::Text(size_t line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (line < lines_.Count()) return lines_.Line(line);
  if (line < english_.Count()) return english_.Line(line);
  return "";
}

size_t TextTable::LineCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.Count();
}

uint16_t TextTable::ResourceId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resourceId_;
}

}  // namespace kvr::texttable
