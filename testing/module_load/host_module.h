// A built module loaded the way a host program loads it: LoadLibrary and
// GetProcAddress on Windows, the dynamic loader elsewhere, exports bound by
// name. For the load probes and the tools that play a host program.
#pragma once

#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kvr::testing {

class HostModule {
 public:
  explicit HostModule(const std::filesystem::path& path) {
#if defined(_WIN32)
    module_ = LoadLibraryW(path.wstring().c_str());
#else
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~HostModule() {
    if (!module_) return;
#if defined(_WIN32)
    FreeLibrary(module_);
#else
    dlclose(module_);
#endif
  }
  HostModule(const HostModule&) = delete;
  HostModule& operator=(const HostModule&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  // The export's address as the caller's function type; nullptr when it is not there.
  template <typename Function>
  Function Bind(const std::string& name) const {
#if defined(_WIN32)
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name.c_str())));
#else
    return reinterpret_cast<Function>(dlsym(module_, name.c_str()));
#endif
  }

  // The folder of the running program, where the built modules lie beside it.
  static std::filesystem::path ProgramFolder() {
#if defined(_WIN32)
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
  }
  // A module's file name in this build: "SensorPollex" -> SensorPollex.dll or SensorPollex.so.
  static std::string FileName(const std::string& module) {
#if defined(_WIN32)
    return module + ".dll";
#else
    return module + ".so";
#endif
  }

 private:
#if defined(_WIN32)
  HMODULE module_ = nullptr;
#else
  void* module_ = nullptr;
#endif
};

}  // namespace kvr::testing
