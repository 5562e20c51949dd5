/*
 * Implements the virtual PC's system, module and shell services on top of a Machine. SimSystem
 * reads time from the machine clock, offset by the host's wall time captured at construction and,
 * for tick counts, by a fixed uptime; language, code page and debug lines sit under its mutex.
 * SimModules registers built-in ASPI and terminal-services modules and refuses them on releases
 * that lack them. The ASPI entry points are plain functions that find their machine through one
 * global pointer, set when the ASPI module loads and cleared with its SimModules.
 */
#include "sim_ports.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "code_pages.h"
#include "platform/ports/aspi.h"
#if defined(_WIN32)
#include "platform/win32/win32_platform.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace kvr::platform::sim {
namespace {

constexpr uint32_t kBootTickCount = 600000;  // the machine has been up ten minutes

// Splits milliseconds since the Unix epoch into calendar fields with the C library, in the host's
// local zone or in UTC; e.g. 1500 gives second 1 and milliseconds 500.
SystemTime ToSystemTime(int64_t milliseconds, bool local) {
  const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm parts{};
#if defined(_WIN32)
  local ? localtime_s(&parts, &seconds) : gmtime_s(&parts, &seconds);
#else
  local ? localtime_r(&seconds, &parts) : gmtime_r(&seconds, &parts);
#endif
  SystemTime time;
  time.year = static_cast<uint16_t>(parts.tm_year + 1900);
  time.month = static_cast<uint16_t>(parts.tm_mon + 1);
  time.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
  time.day = static_cast<uint16_t>(parts.tm_mday);
  time.hour = static_cast<uint16_t>(parts.tm_hour);
  time.minute = static_cast<uint16_t>(parts.tm_min);
  time.second = static_cast<uint16_t>(parts.tm_sec);
  time.milliseconds = static_cast<uint16_t>(milliseconds % 1000);
  return time;
}

// The ASPI functions are plain C entry points; they reach the machine that
// loaded the module last.
std::atomic<Machine*> aspiMachine{nullptr};

uint32_t KVR_ASPI_CALL BuiltInGetAspiSupportInfo() {
  Machine* machine = aspiMachine.load();
  // With no machine bound, the answer is the no-adapters status shifted into the second byte.
  return machine ? machine->AspiSupportInfo() : static_cast<uint32_t>(aspi::kStatusNoAdapters) << 8;
}

uint32_t KVR_ASPI_CALL BuiltInSendAspiCommand(void* requestBlock) {
  Machine* machine = aspiMachine.load();
  return machine ? machine->AspiSendCommand(requestBlock) : aspi::kStatusInvalidHostAdapter;
}

#if defined(_WIN32)
#define KVR_WINAPI __stdcall
#else
#define KVR_WINAPI
#endif

// Session-change notifications never come on the virtual PC; registering succeeds.
int KVR_WINAPI BuiltInWtsRegisterSessionNotification(Handle, uint32_t) { return 1; }
int KVR_WINAPI BuiltInWtsUnregisterSessionNotification(Handle) { return 1; }

}  // namespace

// ---------------------------------------------------------------- system

SimSystem::SimSystem(Machine& machine, std::string desktop)
    : machine_(machine),
      desktop_(std::move(desktop)),
      epochMilliseconds_(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count()) {}

WindowsVersion SimSystem::Version() { return VersionOf(machine_.Release()); }

uint32_t SimSystem::TickCount() {
  machine_.Refresh();
  // Boot offset plus machine time, truncated to 32 bits: machine time 0 reads 600000, and the
  // count wraps about 49.7 days of machine time, less those ten minutes, later.
  return static_cast<uint32_t>(kBootTickCount + machine_.Clock().NowMilliseconds());
}

void SimSystem::Sleep(uint32_t milliseconds) {
  // Sleeps in machine time, so a stopped or fast clock changes the real wait.
  machine_.Clock().SleepFor(milliseconds);
  machine_.Refresh();
}

SystemTime SimSystem::LocalTime() {
  // The wall time at construction plus machine time since, so the virtual date moves with the
  // machine clock.
  return ToSystemTime(epochMilliseconds_ + static_cast<int64_t>(machine_.Clock().NowMilliseconds()), true);
}

SystemTime SimSystem::UtcTime() {
  return ToSystemTime(epochMilliseconds_ + static_cast<int64_t>(machine_.Clock().NowMilliseconds()), false);
}

std::string SimSystem::SystemDirectory() {
  const WindowsRelease release = machine_.Release();
  // Releases outside the NT family get the SYSTEM folder; among NT releases only Nt4, Win2000 and
  // Win2000Sp4 use WINNT.
  if (!IsNtFamily(release)) return "C:\\WINDOWS\\SYSTEM";
  if (release == WindowsRelease::Nt4 || release == WindowsRelease::Win2000 || release == WindowsRelease::Win2000Sp4)
    return "C:\\WINNT\\system32";
  return "C:\\WINDOWS\\system32";
}

uint16_t SimSystem::DefaultLanguageId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return language_;
}

void SimSystem::SetDefaultLanguageId(uint16_t language) {
  std::lock_guard<std::mutex> lock(mutex_);
  language_ = language;
  // Setting the language also resets the code page to that language's; SetAnsiCodePage overrides
  // it until the next language change.
  codePage_ = AnsiCodePageOfLanguage(language);
}

uint32_t SimSystem::AnsiCodePage() {
  std::lock_guard<std::mutex> lock(mutex_);
  return codePage_;
}

void SimSystem::SetAnsiCodePage(uint32_t codePage) {
  std::lock_guard<std::mutex> lock(mutex_);
  codePage_ = codePage;
}

// Conversions read the current code page, so after SetAnsiCodePage the same bytes decode
// differently.
std::u16string SimSystem::AnsiToWide(const std::string& text) { return CodePageToWide(AnsiCodePage(), text); }

std::string SimSystem::WideToAnsi(const std::u16string& text) { return WideToCodePage(AnsiCodePage(), text); }

void SimSystem::DebugOutput(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(text);
  // Like a debugger attached to the process, when asked for.
  if (std::getenv("KVR_SHOW_DEBUG_OUTPUT")) std::fprintf(stderr, "[debug] %s\n", text.c_str());
}

std::vector<std::string> SimSystem::DebugLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void SimSystem::ClearDebugLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

std::string SimSystem::DesktopFolder() { return desktop_; }

std::string SimSystem::ModulePath(const void* address) { return HostModulePath(address); }

std::string HostModulePath(const void* address) {
#if defined(_WIN32)
  return win32::Win32Platform().system.ModulePath(address);
#else
  if (address) {
    Dl_info info{};
    // dladdr names the file containing the address, resolved through realpath when possible;
    // failing that, or for a null address, the running executable's path is read from
    // /proc/self/exe.
    if (dladdr(address, &info) && info.dli_fname) {
      char resolved[4096];
      if (realpath(info.dli_fname, resolved)) return resolved;
      return info.dli_fname;
    }
  }
  char path[4096];
  // readlink does not add a terminator, so the returned length builds the string; a failure gives
  // an empty string.
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
  return size > 0 ? std::string(path, static_cast<size_t>(size)) : std::string();
#endif
}

uint32_t SimSystem::LastError() { return LastErrorOfThread(); }
void SimSystem::SetLastError(uint32_t error) { SetLastErrorOfThread(error); }

// ---------------------------------------------------------------- modules

SimModules::SimModules(Machine& machine) : machine_(machine) {
  BuiltInModule aspiModule;
  aspiModule.byName[aspi::kGetSupportInfoName] = reinterpret_cast<ProcAddress>(&BuiltInGetAspiSupportInfo);
  aspiModule.byName[aspi::kSendCommandName] = reinterpret_cast<ProcAddress>(&BuiltInSendAspiCommand);
  machine_.ProvideModule(aspi::kModuleName, aspiModule);
  BuiltInModule wts;
  wts.byName["WTSRegisterSessionNotification"] = reinterpret_cast<ProcAddress>(&BuiltInWtsRegisterSessionNotification);
  wts.byName["WTSUnRegisterSessionNotification"] =
      reinterpret_cast<ProcAddress>(&BuiltInWtsUnregisterSessionNotification);
  machine_.ProvideModule("WtsApi32.dll", wts);
}

SimModules::~SimModules() {
  // Bound ASPI functions must not reach a machine that is gone.
  Machine* self = &machine_;
  // Clears the pointer only if it still names this machine, so a machine that loaded ASPI later
  // keeps its binding.
  aspiMachine.compare_exchange_strong(self, nullptr);
}

Handle SimModules::LoadModule(const std::string& nameOrPath) {
  // Takes what follows the last slash or backslash (the whole name when there is none, since npos
  // + 1 is 0) and upper-cases it, so C:\x\wnaspi32.dll gives WNASPI32.DLL.
  std::string base = nameOrPath.substr(nameOrPath.find_last_of("\\/") + 1);
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const WindowsRelease release = machine_.Release();
  const bool nineX = release == WindowsRelease::Win98 || release == WindowsRelease::WinMe;
  // ASPI is installed on 98 and Me only; terminal services from 2000 on.
  if ((base == "WNASPI32.DLL" || base == "WNASPI32") && !nineX) {
    SetLastErrorOfThread(error::kModNotFound);
    return kNullHandle;
  }
  // A major version below 5 is a release before Windows 2000.
  if ((base == "WTSAPI32.DLL" || base == "WTSAPI32") && VersionOf(release).major < 5) {
    SetLastErrorOfThread(error::kModNotFound);
    return kNullHandle;
  }
  const Handle module = machine_.LoadModule(nameOrPath);
  // Only a successful ASPI load rebinds the entry points to this machine.
  if (module != kNullHandle && (base == "WNASPI32.DLL" || base == "WNASPI32")) aspiMachine.store(&machine_);
  return module;
}

// ---------------------------------------------------------------- shell

bool SimShell::OpenFolder(const std::string& path) {
  // The path needs a drive letter and colon, and the machine must report that drive's root as
  // present; e.g. E:\photos checks E:\.
  if (path.size() < 2 || path[1] != ':' ||
      machine_.GetDriveType(path.substr(0, 2) + "\\") == DriveType::NoRootDirectory) {
    SetLastErrorOfThread(error::kPathNotFound);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back("open " + path);
  }
  system_.DebugOutput("[virtual PC] file browser opens " + path);
  folders_.Open(path);
  return true;
}

bool SimShell::StartProgram(const std::string& path, const std::string& arguments) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Arguments follow after a single space, and only when some are given.
  requests_.push_back("start " + path + (arguments.empty() ? "" : " " + arguments));
  system_.DebugOutput("[virtual PC] program start requested: " + path);
  return true;
}

std::vector<std::string> SimShell::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

}  // namespace kvr::platform::sim
