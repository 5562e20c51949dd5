/*
 * Builds the virtual PC from its parts and keeps its version, user, language and code page in a
 * "name=value" text file in the home folder. The constructor reads that file once every part is
 * built and applies each known key in file order. Each setter changes the machine or system and
 * then rewrites the whole file. With an empty home nothing is read or written, and the desktop is
 * a uniquely named temporary folder that the destructor deletes along with its parent.
 */
#include "virtual_pc.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvr::platform::sim {
namespace {

namespace fs = std::filesystem;

// Creates the folder before any member that stores files in it is built, and returns the name
// unchanged so it can initialise home_.
std::string PrepareHome(const std::string& home) {
  if (!home.empty()) fs::create_directories(home);
  return home;
}

std::string DesktopFor(const std::string& home) {
  if (!home.empty()) {
    const fs::path desktop = fs::path(home) / "desktop";
    fs::create_directories(desktop);
    return desktop.string();
  }
  // Shared by every instance. The folder name joins the low 16 bits of this counter's address, a
  // running count and the steady clock, so each call gets a folder of its own.
  static std::atomic<int> counter{0};
  std::error_code ignored;
  const fs::path desktop =
      fs::temp_directory_path(ignored) /
      ("kvr_virtual_pc_" + std::to_string(reinterpret_cast<uintptr_t>(&counter) & 0xFFFF) + "_" +
       std::to_string(counter++) + "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) /
      "desktop";
  // The layout is <temp>/kvr_virtual_pc_…/desktop, and the destructor removes the kvr_virtual_pc_
  // level.
  fs::create_directories(desktop);
  return desktop.string();
}

}  // namespace

// Members are initialised in header order: home_, then desktop_ from it, then clock_ before
// machine_, which uses it. platform_ only bundles references to the ports built before it.
VirtualPc::VirtualPc(std::string home)
    : home_(PrepareHome(home)),
      desktop_(DesktopFor(home_)),
      temporaryDesktop_(home_.empty()),
      machine_(clock_),
      registry_(home_.empty() ? std::string() : (fs::path(home_) / "registry.reg").string()),
      system_(machine_, desktop_),
      storage_(machine_),
      devices_(machine_),
      modules_(machine_),
      sync_(machine_),
      shell_(machine_, system_),
      platform_{registry_, system_, storage_, devices_, modules_, sync_, shell_},
      warnings_(machine_, system_) {
  if (home_.empty()) return;
  // A missing file fails the first getline, which leaves the defaults in place.
  std::ifstream in(fs::path(home_) / "machine.txt");
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    if (name == "windows") {
      if (const auto release = ParseRelease(value)) machine_.SetRelease(*release);
    } else if (name == "user") {
      // Any value other than "admin", including an empty one, gives a normal user.
      machine_.SetUser(value == "admin" ? UserKind::Administrator : UserKind::Normal);
    } else if (name == "language") {
      // Hexadecimal, as SaveSettings writes it: "0404" gives 0x0404. A value that is not a number
      // makes stoul throw out of the constructor.
      system_.SetDefaultLanguageId(static_cast<uint16_t>(std::stoul(value, nullptr, 16)));
    } else if (name == "codepage") {
      system_.SetAnsiCodePage(static_cast<uint32_t>(std::stoul(value)));
    }
  }
}

VirtualPc::~VirtualPc() {
  if (temporaryDesktop_) {
    std::error_code ignored;
    // Errors are ignored so that destruction never throws.
    fs::remove_all(fs::path(desktop_).parent_path(), ignored);
  }
}

void VirtualPc::SetRelease(WindowsRelease release) {
  machine_.SetRelease(release);
  SaveSettings();
}

void VirtualPc::SetUser(UserKind user) {
  machine_.SetUser(user);
  SaveSettings();
}

void VirtualPc::SetLanguage(uint16_t language, uint32_t codePage) {
  system_.SetDefaultLanguageId(language);
  // With 0 the code page stays whatever the language set.
  if (codePage) system_.SetAnsiCodePage(codePage);
  SaveSettings();
}

void VirtualPc::SaveSettings() {
  if (home_.empty()) return;
  // Truncating rewrites all four keys each time, so the file never holds stale or duplicate lines.
  std::ofstream out(fs::path(home_) / "machine.txt", std::ios::trunc);
  char language[8];
  // Four uppercase hex digits, at most "FFFF" plus the terminator, which fits the 8-byte buffer.
  std::snprintf(language, sizeof language, "%04X", system_.DefaultLanguageId());
  // The code page after the language: reading the language sets the code page it brings.
  out << "windows=" << ReleaseName(machine_.Release()) << "\nuser=" << UserKindName(machine_.User())
      << "\nlanguage=" << language << "\ncodepage=" << system_.AnsiCodePage() << "\n";
}

}  // namespace kvr::platform::sim
