/*
 * Finds, in the folder of a requested DLL path, this build's native library with the same base
 * name, and loads it with the host loader. Names are compared uppercased: a trailing .DLL is
 * stripped from the request and the platform's extension is appended. The loaded module is never
 * unloaded, and its exports resolve by name through the otherNames function.
 */
#include "module_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kvr::platform::sim {
namespace {

// Converts through unsigned char so bytes above 127 do not reach toupper as negative values.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

#if defined(_WIN32)
constexpr char kModuleExtension[] = ".DLL";
#else
constexpr char kModuleExtension[] = ".SO";
#endif

}  // namespace

// Returns nothing when the path has no separator, its folder is not a directory, no entry matches,
// or the loader fails. For example, ".../kvrusb.dll" gives the stem KVRUSB, which matches
// "kvrusb.so" on a non-Windows host.
std::optional<BuiltInModule> LoadModuleFileBeside(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return std::nullopt;
  std::error_code error;
  const std::filesystem::path folder(path.substr(0, slash));
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  std::string stem = Upper(path.substr(slash + 1));
  // Only a trailing .DLL is dropped; a name with no extension is used as it is.
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".DLL") == 0) stem.resize(stem.size() - 4);
  // The error_code overload ends the loop on an iteration error, which leads to the nothing
  // result.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (Upper(entry.path().filename().string()) != stem + kModuleExtension) continue;
    BuiltInModule loaded;
    // Kept loaded for the process's life: bound functions may be in use anywhere.
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(entry.path().wstring().c_str());
    // The first matching file decides; a failed load does not go on to try other entries.
    if (!module) return std::nullopt;
    // Resolves any export name at bind time; a missing name yields a null address.
    loaded.otherNames = [module](const std::string& name) {
      return reinterpret_cast<ProcAddress>(reinterpret_cast<void*>(GetProcAddress(module, name.c_str())));
    };
#else
    void* module = dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return std::nullopt;
    loaded.otherNames = [module](const std::string& name) { return reinterpret_cast<ProcAddress>(dlsym(module, name.c_str())); };
#endif
    return loaded;
  }
  return std::nullopt;
}

}  // namespace kvr::platform::sim
