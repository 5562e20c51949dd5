#include "language_texts.h"

namespace kvr::login {
namespace {

// Any address inside this library names the module that carries its tables.
const char kInThisModule = 0;

}  // namespace

texttable::TextTable& LanguageTexts() {
  static texttable::TextTable table(texttable::Program::SensorPollex, &kInThisModule);
  return table;
}

const char* Text(size_t line) {
  texttable::TextTable& table = LanguageTexts();
  if (!table.IsLoaded()) table.Load();
  return table.Text(line);
}

}  // namespace kvr::login
