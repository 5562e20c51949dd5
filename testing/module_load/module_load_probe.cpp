// Loads one built module the way a host program does (dlopen or LoadLibrary,
// then bind by name), on a fresh virtual PC made for this run, and checks
// what the module's own start did. One scenario per process: a module starts
// once per process, and the platform is chosen once.
//
//   module_load_probe <module file> <windows release> <trace marker> <expectation> [<.def file>]
//
//   module file    the built module's file name, found beside this program
//   trace marker   none | unwritable (the marker exists but cannot be written)
//   expectation    loads              the module loads and every .def name binds
//                  refused            the module refuses its load
//                  open=<n>           KVRRX720OpenSensor answers n
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testing/module_load/host_module.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTraceMarkerName = "My888_168.KVRABC";

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, value.c_str());
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

#if defined(_WIN32)
using OpenSensorFunction = int(__stdcall*)();
#else
using OpenSensorFunction = int (*)();
#endif

// The names a host binds, from a module-definition file: the exported name
// on Windows, the function's own name (after '=') where a shared library
// exports the C symbol.
std::vector<std::string> DefNames(const std::string& defPath) {
  std::ifstream in(defPath);
  std::vector<std::string> names;
  std::string line;
  bool inExports = false;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == ';') continue;
    const std::string word = line.substr(start, line.find_first_of(" \t\r", start) - start);
    if (word == "EXPORTS") {
      inExports = true;
    } else if (inExports && start > 0) {
      const auto equals = word.find('=');
#if defined(_WIN32)
      names.push_back(word.substr(0, equals));
#else
      names.push_back(equals == std::string::npos ? word : word.substr(equals + 1));
#endif
    }
  }
  return names;
}

// A home folder for the virtual PC: the Windows release and, when asked, a
// trace marker that exists but cannot be opened for writing (a folder).
fs::path MakeHome(const std::string& release, const std::string& marker) {
  const fs::path home = fs::temp_directory_path() / ("kvr-load-" + std::to_string(std::random_device()()));
  fs::create_directories(home / "desktop");
  std::ofstream(home / "machine.txt") << "windows=" << release << "\nuser=admin\n";
  if (marker == "unwritable") fs::create_directories(home / "desktop" / kTraceMarkerName);
  return home;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Fail("usage: module_load_probe <module> <release> <marker> <expectation> [<def>]");
  const std::string moduleFile = argv[1], release = argv[2], marker = argv[3], expectation = argv[4];
  const fs::path home = MakeHome(release, marker);
  SetEnvironment("KVR_VIRTUAL_PC", home.string());

  int result = 0;
  std::optional<kvr::testing::HostModule> loaded;
  loaded.emplace(kvr::testing::HostModule::ProgramFolder() / moduleFile);
  const kvr::testing::HostModule& module = *loaded;
  if (expectation == "refused") {
    if (module.Loaded()) result = Fail(moduleFile + " loaded; its start should have refused the load");
  } else if (!module.Loaded()) {
    result = Fail(moduleFile + " did not load");
  } else if (expectation == "loads") {
    if (argc > 5)
      for (const auto& name : DefNames(argv[5]))
        if (!module.Bind<void*>(name)) result = Fail(moduleFile + " does not bind " + name);
  } else if (expectation.rfind("open=", 0) == 0) {
    const int expected = std::atoi(expectation.c_str() + 5);
    auto open = module.Bind<OpenSensorFunction>("KVRRX720OpenSensor");
    if (!open) {
      result = Fail("KVRRX720OpenSensor does not bind");
    } else if (const int answer = open(); answer != expected) {
      result = Fail("KVRRX720OpenSensor answered " + std::to_string(answer) + ", expected " +
                    std::to_string(expected));
    }
  } else {
    result = Fail("unknown expectation " + expectation);
  }
  loaded.reset();  // unloaded as a host unloads it
  std::error_code ignored;
  fs::remove_all(home, ignored);
  if (result == 0) std::printf("%s on %s, marker %s: %s as expected\n", moduleFile.c_str(), release.c_str(),
                               marker.c_str(), expectation.c_str());
  return result;
}
