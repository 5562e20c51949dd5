// module_check: checks the delivered PE modules (imports, version resource,
// symbol table, test-only code). Usage: module_check --manifest <file>, with
// one "<module file>|<version>" line per module; the modules of the manifest
// may import each other.
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "module_check.h"
#include "pe_image.h"

namespace {

// Reads the whole file as bytes and fails only when it cannot be opened, so an empty file succeeds
// with no bytes.
bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Splits on '/' only; with no slash find_last_of gives npos, and npos + 1 wraps to 0, so "a.dll"
// stays "a.dll".
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Keeps the trailing slash so the link name can be appended directly: "out/a.dll" gives "out/". A
// bare name gives "", so its debug file is looked for in the working directory.
std::string Folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The module's separate debug file must be where its debug link says: beside it.
std::vector<std::string> DebugSymbols(const std::string& path, const std::vector<uint8_t>& bytes,
                                      std::vector<std::string>& problems) {
  // Each failure below adds one problem line and returns no symbols, so CheckModule still runs,
  // only with nothing to match markers against.
  const auto link = kvr::modulecheck::DebugLink(bytes);
  if (!link) {
    problems.push_back("no debug link to a separate debug file");
    return {};
  }
  std::vector<uint8_t> debugBytes;
  if (!ReadFile(Folder(path) + *link, debugBytes)) {
    problems.push_back("debug file " + *link + " missing beside the module");
    return {};
  }
  std::string error;
  const auto debug = kvr::pe::Image::Parse(debugBytes, &error);
  if (!debug) {
    problems.push_back("debug file " + *link + ": " + error);
    return {};
  }
  auto symbols = debug->SymbolNames();
  // An empty symbol list is reported but still returned, so the module's other checks still run.
  if (symbols.empty()) problems.push_back("debug file " + *link + " has no symbols");
  return symbols;
}

}  // namespace

// Exits with 2 on a usage or manifest error, 1 when any module fails, and 0 when all pass.
int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--manifest") {
    std::cerr << "usage: module_check --manifest <file>\n";
    return 2;
  }
  std::ifstream manifest(argv[2]);
  if (!manifest) {
    std::cerr << "module_check: cannot read manifest " << argv[2] << "\n";
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> modules;
  std::vector<std::string> names;
  // Lines without '|' (blank or stray text) are skipped. Every base name is collected before any
  // check, so each module may import any other listed module, whatever line it is on.
  for (std::string line; std::getline(manifest, line);) {
    const auto bar = line.find('|');
    if (bar == std::string::npos) continue;
    modules.emplace_back(line.substr(0, bar), line.substr(bar + 1));
    names.push_back(BaseName(modules.back().first));
  }
  if (modules.empty()) {
    std::cerr << "module_check: nothing to check\n";
    return 2;
  }
  int failed = 0;
  for (const auto& [path, version] : modules) {
    std::vector<uint8_t> bytes;
    std::vector<std::string> problems;
    if (!ReadFile(path, bytes)) {
      problems.push_back("cannot read the built file");
    } else {
      const auto symbols = DebugSymbols(path, bytes, problems);
      // Expectations are rebuilt for each module because each manifest line carries its own
      // version.
      const auto found = kvr::modulecheck::CheckModule(bytes, symbols, kvr::modulecheck::DeliveredExpectations(version, names));
      problems.insert(problems.end(), found.begin(), found.end());
    }
    if (problems.empty()) {
      std::cout << "ok   " << path << ": " << bytes.size() << " bytes, version " << version
                << ", imports, version resource, no symbols, no test-only code\n";
      continue;
    }
    ++failed;
    std::cout << "FAIL " << path << ":\n";
    for (const auto& p : problems) std::cout << "       " << p << "\n";
  }
  // failed never exceeds modules.size(), so the unsigned subtraction cannot wrap.
  std::cout << (modules.size() - failed) << " passed, " << failed << " failed\n";
  return failed ? 1 : 0;
}
