// export_check: compares the export tables of built PE files with their .def
// files, or checks that every export of the .def runs under the export guard.
// Usage: export_check --manifest <file>   (lines "<def>|<pe file>")
//        export_check <file.def> <file.dll>
//        export_check --guards <file>     (lines "<def>|<source>;<source>...")
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "export_guard_check.h"
#include "export_table.h"

namespace {

// Reads the whole file in binary mode into `content`; false means it could not be opened.
bool ReadFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream bytes;
  bytes << in.rdbuf();
  content = bytes.str();
  return true;
}

// True when the PE file exports exactly what the .def file lists.
bool CheckOne(const std::string& defPath, const std::string& pePath) {
  using namespace kvr::exportcheck;
  std::string defText, peBytes, error;
  if (!ReadFile(defPath, defText)) {
    std::cout << "FAIL " << pePath << ": cannot read " << defPath << "\n";
    return false;
  }
  if (!ReadFile(pePath, peBytes)) {
    std::cout << "FAIL " << pePath << ": cannot read the built file\n";
    return false;
  }
  // A parse error is signalled by a non-empty `error`, whatever the returned list holds.
  const auto expected = ParseDefText(defText, &error);
  if (!error.empty()) {
    std::cout << "FAIL " << defPath << ": " << error << "\n";
    return false;
  }
  const auto actual = ReadPeExports(std::vector<uint8_t>(peBytes.begin(), peBytes.end()), &error);
  if (!actual) {
    std::cout << "FAIL " << pePath << ": " << error << "\n";
    return false;
  }
  // Every line of difference is printed under the FAIL line; an empty list means the exports match
  // the .def exactly.
  const auto differences = CompareExports(expected, *actual);
  if (differences.empty()) {
    std::cout << "ok   " << pePath << ": " << actual->size() << " exports as in " << defPath << "\n";
    return true;
  }
  std::cout << "FAIL " << pePath << " against " << defPath << ":\n";
  for (const auto& line : differences) std::cout << "       " << line << "\n";
  return false;
}

// True when every function the .def file binds is defined, once, in the
// sources, and every exported function there runs under the guard.
bool CheckGuards(const std::string& defPath, const std::string& sourceList) {
  using namespace kvr::exportcheck;
  std::string defText, error;
  if (!ReadFile(defPath, defText)) {
    std::cout << "FAIL cannot read " << defPath << "\n";
    return false;
  }
  const auto functions = DefFunctions(defText, &error);
  if (!error.empty()) {
    std::cout << "FAIL " << defPath << ": " << error << "\n";
    return false;
  }
  std::vector<SourceFile> sources;
  std::istringstream paths(sourceList);
  std::string path;
  // Source paths are separated by semicolons; empty pieces, such as one left by a trailing ';',
  // are skipped.
  while (std::getline(paths, path, ';')) {
    if (path.empty()) continue;
    SourceFile source{path, {}};
    if (!ReadFile(path, source.text)) {
      std::cout << "FAIL cannot read " << path << "\n";
      return false;
    }
    sources.push_back(std::move(source));
  }
  // Source files are only read at this point; their checking, and what counts as guarded, is left
  // to CheckGuardedExports.
  const auto problems = CheckGuardedExports(functions, sources);
  if (problems.empty()) {
    std::cout << "ok   " << defPath << ": " << functions.size() << " exports guarded\n";
    return true;
  }
  std::cout << "FAIL " << defPath << ":\n";
  for (const auto& line : problems) std::cout << "       " << line << "\n";
  return false;
}

}  // namespace

// Exit status is 2 for bad usage, an unreadable manifest or an empty one, 1 when any check fails,
// and 0 otherwise.
int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> checks;
  // "--guards" and "--manifest" both read a file of "<def>|<other>" lines, and only `guards`
  // decides what the right-hand side means.
  const bool guards = argc == 3 && std::string(argv[1]) == "--guards";
  if (argc == 3 && (std::string(argv[1]) == "--manifest" || guards)) {
    std::string manifest;
    if (!ReadFile(argv[2], manifest)) {
      std::cerr << "export_check: cannot read manifest " << argv[2] << "\n";
      return 2;
    }
    std::istringstream lines(manifest);
    std::string line;
    while (std::getline(lines, line)) {
      const auto bar = line.find('|');
      // Lines without a '|' are dropped silently; everything after the first '|' is kept, even if
      // it contains more bars.
      if (bar != std::string::npos) checks.emplace_back(line.substr(0, bar), line.substr(bar + 1));
    }
  } else if (argc == 3) {
    // Two plain arguments make a single .def/PE pair.
    checks.emplace_back(argv[1], argv[2]);
  } else {
    std::cerr << "usage: export_check --manifest <file> | export_check <file.def> <file.dll> |"
                 " export_check --guards <file>\n";
    return 2;
  }
  if (checks.empty()) {
    std::cerr << "export_check: nothing to check\n";
    return 2;
  }
  int failed = 0;
  // Every pair is checked, even after a failure, so the summary counts all of them.
  for (const auto& [def, other] : checks) failed += (guards ? CheckGuards(def, other) : CheckOne(def, other)) ? 0 : 1;
  std::cout << (checks.size() - failed) << " passed, " << failed << " failed\n";
  return failed ? 1 : 0;
}
