/*
 * Finds each KVR_API function definition in a source text and checks that its body is a single
 * GuardExport statement naming that same function. Comments are first blanked with every offset
 * kept, and bracket matching that skips literals then locates the result type, the parameter list
 * and the body. GuardedName inspects what lies between the body's braces. CheckGuardedExports
 * groups the definitions of all sources by function name, reports .def functions with no
 * definition or more than one, and then reports every definition that is guarded under another
 * name or not at all.
 */
#include "export_guard_check.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace kvr::exportcheck {
namespace {

// Blanks out comments, keeping string and character literals and every
// offset, so that positions found later stay those of the source.
std::string WithoutComments(const std::string& text) {
  std::string out = text;
  size_t i = 0;
  while (i < out.size()) {
    const char c = out[i];
    if (c == '"' || c == '\'') {
      for (++i; i < out.size() && out[i] != c; ++i)
        if (out[i] == '\\') ++i;
      ++i;
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      // An unterminated block comment blanks to the end of the text, and newlines inside a block
      // are kept.
      const size_t end = out.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

// The position of the bracket that closes the one at `open`, skipping
// literals; npos when it is not closed.
size_t Closing(const std::string& text, size_t open) {
  const char opening = text[open];
  const char closing = opening == '(' ? ')' : opening == '{' ? '}' : ']';
  // Depth starts at 0 and the opener itself raises it to 1, so nested pairs balance before the
  // match: for "(a(b))" opened at 0 the result is 5.
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
    } else if (c == opening) {
      ++depth;
    } else if (c == closing && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

size_t SkipSpace(const std::string& text, size_t i) {
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Consumes `word` at `i` (after blanks); false, leaving `i`, when it is not there.
bool Take(const std::string& text, size_t& i, const std::string& word) {
  const size_t at = SkipSpace(text, i);
  if (text.compare(at, word.size(), word) != 0) return false;
  i = at + word.size();
  return true;
}

// The name a body made of one guarded statement hands the guard; empty otherwise.
std::string GuardedName(const std::string& text, size_t bodyOpen, size_t bodyClose) {
  size_t i = bodyOpen + 1;
  // A "return" followed by an identifier character is a longer word such as "returnGuardExport"
  // and is refused. A missing "return" leaves i unchanged for the form without a result.
  if (Take(text, i, "return") && i < text.size() && IsIdentifierChar(text[i])) return {};
  Take(text, i, "kvr::");
  if (!Take(text, i, "GuardExport") || !Take(text, i, "(")) return {};
  const size_t callOpen = i - 1;
  if (!Take(text, i, "\"")) return {};
  // The name must be a plain literal as the first argument, and the next quote ends it.
  const size_t nameEnd = text.find('"', i);
  if (nameEnd == std::string::npos) return {};
  const std::string name = text.substr(i, nameEnd - i);
  size_t after = Closing(text, callOpen);
  if (after == std::string::npos || after > bodyClose) return {};
  ++after;
  // Only the call, its semicolon and blanks may fill the body. WorkAfter in the tests fails here
  // because Other() follows the guarded statement.
  if (!Take(text, after, ";") || SkipSpace(text, after) != bodyClose) return {};
  return name;
}

}  // namespace

std::vector<ExportDefinition> FindExportDefinitions(const SourceFile& source) {
  const std::string text = WithoutComments(source.text);
  std::vector<ExportDefinition> definitions;
  const std::string marker = "KVR_API";
  size_t at = 0;
  while ((at = text.find(marker, at)) != std::string::npos) {
    // A marker preceded by an identifier character belongs to a longer name. In every case at
    // moves past the marker, so the search always advances.
    const bool partOfAnotherName = at > 0 && IsIdentifierChar(text[at - 1]);
    at += marker.size();
    size_t i = at;
    if (partOfAnotherName || !Take(text, i, "(")) continue;
    const size_t resultClose = Closing(text, i - 1);
    // An unclosed bracket ends the scan, so no definitions after it in the text are reported.
    if (resultClose == std::string::npos) break;
    i = SkipSpace(text, resultClose + 1);
    const size_t nameStart = i;
    while (i < text.size() && IsIdentifierChar(text[i])) ++i;
    const std::string function = text.substr(nameStart, i - nameStart);
    if (function.empty() || !Take(text, i, "(")) continue;
    const size_t parametersClose = Closing(text, i - 1);
    if (parametersClose == std::string::npos) break;
    i = parametersClose + 1;
    if (!Take(text, i, "{")) continue;  // a declaration
    const size_t bodyClose = Closing(text, i - 1);
    if (bodyClose == std::string::npos) break;
    definitions.push_back({function, source.path, GuardedName(text, i - 1, bodyClose)});
    // Resuming at the body's end skips any KVR_API text inside the body.
    at = bodyClose;
  }
  return definitions;
}

std::vector<std::string> CheckGuardedExports(const std::vector<std::string>& defFunctions,
                                             const std::vector<SourceFile>& sources) {
  // The ordered map makes the guard reports come out sorted by function name, after the reports
  // that follow .def order.
  std::map<std::string, std::vector<ExportDefinition>> byFunction;
  for (const SourceFile& source : sources)
    for (ExportDefinition& definition : FindExportDefinitions(source))
      byFunction[definition.function].push_back(std::move(definition));
  std::vector<std::string> problems;
  for (const std::string& function : defFunctions) {
    const auto found = byFunction.find(function);
    if (found == byFunction.end()) {
      problems.push_back(function + ": no definition among the export sources");
    } else if (found->second.size() > 1) {
      problems.push_back(function + ": defined " + std::to_string(found->second.size()) + " times");
    }
  }
  // Every definition found is checked, including ones for functions the .def does not list, and
  // each copy of a duplicate is checked on its own.
  for (const auto& [function, definitions] : byFunction)
    for (const ExportDefinition& definition : definitions)
      if (definition.guardedAs != function)
        problems.push_back(function + " (" + definition.path + "): " +
                           (definition.guardedAs.empty() ? std::string("the body is not one GuardExport statement")
                                                         : "guarded as \"" + definition.guardedAs + "\""));
  return problems;
}

}  // namespace kvr::exportcheck
