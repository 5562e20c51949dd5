// kvr_login: SensorPollex as a host program uses it, on the machine this
// process runs on (the virtual PC named by KVR_VIRTUAL_PC). The library is
// loaded by name from beside this program and its exports are bound by name,
// as a host binds them.
//
//   kvr_login show                      the device, the session and the user data
//   kvr_login switch-on                 SwitchOnDevice
//   kvr_login sweep [--timeout MS] [--preview FILE.png]
//                                       one capture of the finger on the sensor (put there
//                                       with kvr_device finger), with the buffers the library uses
//   kvr_login stamp                     MultiDevicesCommand: the host's device, stamped
//   kvr_login login [--timeout MS]      the sensor switched on, then LoginFingerDisk
//   kvr_login logout [--timeout MS]     LogoutFingerDisk
//   kvr_login led flash|off             the sensor switched on, then FlashLEDDevice or TurnOffLEDDevice
//   kvr_login label on|off              the same with EnableLabelTag or DisableLabelTag
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/kvr_export.h"
#include "common/login_token_layout.h"
#include "common/png/png_file.h"
#include "login/user_data_layout.h"
#include "testing/module_load/host_module.h"

namespace {

using kvr::testing::HostModule;

using IntCall = int(KVR_STDCALL*)();
using CharCall = char(KVR_STDCALL*)();
using TimeOutCall = int(KVR_STDCALL*)(uint32_t);
using ExistCall = int(KVR_STDCALL*)(uint32_t, void*);
using BytesCall = int(KVR_STDCALL*)(uint8_t*);
using HiddenReadCall = int(KVR_STDCALL*)(int, int, uint8_t*);
using ExtractCall = int(KVR_STDCALL*)(uint8_t*, uint8_t*, uint8_t*, unsigned long*, uint32_t);

constexpr int kCaptureSide = 150;

int Usage() {
  std::fprintf(stderr,
               "usage: kvr_login show | switch-on | sweep [--timeout MS] [--preview FILE.png] | stamp |\n"
               "                 login [--timeout MS] | logout [--timeout MS] | led flash|off | label on|off\n");
  return 2;
}

// The exports of a loaded library, each bound once by name.
class Library {
 public:
  explicit Library(const HostModule& module) : module_(module) {}
  template <typename Function>
  Function Get(const char* name) {
    Function function = module_.Bind<Function>(name);
    if (!function) {
      std::fprintf(stderr, "the library does not export %s\n", name);
      std::exit(3);
    }
    return function;
  }
  int Call(const char* name) { return Get<IntCall>(name)(); }

 private:
  const HostModule& module_;
};

std::string LetterText(char letter) { return letter ? std::string(1, letter) + ":" : "(none)"; }

const char* LoginStateText(int status) {
  return status == 1 ? "logged in" : status == 2 ? "logged out" : "unknown";
}

// The user-data record as it lies in the hidden area, read through the SDK
// the library loaded: every slot, not only whether there is a finger.
void ShowRecord(Library& ridgeon, int openStatus) {
  using namespace kvr::login;
  const uint32_t sectors = openStatus == kSmallAreaOpenStatus ? kSmallUserDataSectors : kUserDataSectors;
  std::vector<uint8_t> area(kUserDataBytes, 0);
  const int read = ridgeon.Get<HiddenReadCall>("HiddenAreaReadA")(int(kHeaderSector), int(sectors), area.data());
  std::printf("user-data record (hidden sectors %u-%u): HiddenAreaReadA %d\n", kHeaderSector,
              kHeaderSector + sectors - 1, read);
  if (read <= 0) return;
  const UserHeader header = UnpackUserHeader(area.data());
  std::string slots;
  for (size_t k = 0; k < kFingerSlots && k + 1 < sectors; ++k)
    if (SlotIsValid(UnpackFingerRecord(area.data() + (k + 1) * kHiddenSectorBytes)))
      slots += (slots.empty() ? "" : " ") + std::to_string(k);
  std::printf("  valid finger slots: %s\n", slots.empty() ? "none" : slots.c_str());
  std::printf("  password set: %s, hint shown: %s\n", header.passwordSet == 1 ? "yes" : "no",
              header.showHint == 1 ? "yes" : "no");
  if (header.neverVerifyAgain == 1)
    std::printf("  alive time: never verify again\n");
  else
    std::printf("  alive time: %u ms\n", header.aliveTimeMs);
}

int Show(Library& pollex, Library& ridgeon) {
  std::printf("Windows major version %d\n", pollex.Call("GetWindowVersion"));
  const int opened = pollex.Call("SwitchOnDevice");
  std::printf("SwitchOnDevice: %d\n", opened);
  std::printf("device present: %s\n", pollex.Get<ExistCall>("IsExist")(0, nullptr) ? "yes" : "no");
  const int state = pollex.Call("GetDiskStatus");
  std::printf("Security disk: %s (GetDiskStatus %d)\n", LoginStateText(state), state);
  std::printf("ReadUserData: %d  FingerIsEmpty: %d  PasswordIsEmpty: %d\n", pollex.Call("ReadUserData"),
              pollex.Call("FingerIsEmpty"), pollex.Call("PasswordIsEmpty"));
  uint8_t key[16] = {};
  pollex.Get<BytesCall>("GetPublicKey")(key);
  std::printf("public key:");
  for (uint8_t byte : key) std::printf(" %02X", byte);
  std::printf("\nletters of the stamped device: Public %s  Security %s\n",
              LetterText(pollex.Get<CharCall>("GetPubDriveLetter")()).c_str(),
              LetterText(pollex.Get<CharCall>("GetAPDriveLetter")()).c_str());
  ShowRecord(ridgeon, opened);
  return opened > 0 ? 0 : 1;
}

bool WritePreview(const std::string& path, const std::vector<uint8_t>& image) {
  kvr::png::Picture picture;
  picture.width = kCaptureSide;
  picture.height = kCaptureSide;
  picture.channels = kvr::png::Channels::Grey;
  picture.pixels = image;
  std::string error;
  if (kvr::png::Write(path, picture, &error)) return true;
  std::printf("cannot write %s: %s\n", path.c_str(), error.c_str());
  return false;
}

// The capture the library makes into its probe: the 150 x 150 image, the
// token block and the feature area, with its time-out.
int Sweep(Library& pollex, Library& ridgeon, uint32_t timeoutMs, const std::string& previewPath) {
  std::printf("SwitchOnDevice: %d\n", pollex.Call("SwitchOnDevice"));
  std::vector<uint8_t> image(size_t(kCaptureSide) * kCaptureSide, 255);
  std::vector<uint8_t> block(kvr::login_token::kTokenBlockBytes), features(kvr::login::kFeatureBytes);
  unsigned long length = 0;
  const int result =
      ridgeon.Get<ExtractCall>("KVRRX720Extract")(image.data(), block.data(), features.data(), &length, timeoutMs);
  std::printf("KVRRX720Extract: %d  template %lu bytes\n", result, length);
  // The token the library's next login hands back (its hiding pattern is 3).
  std::printf("login token:");
  for (size_t i = 0; i < kvr::login_token::kTokenBytes; ++i)
    std::printf(" %02X", block[kvr::login_token::PatternOf(3)->positions[i]]);
  std::printf("\n");
  if (!previewPath.empty() && !WritePreview(previewPath, image)) return 1;
  return result > 0 ? 0 : 1;
}

int Login(Library& pollex, uint32_t timeoutMs) {
  // The SDK hides the token by the pattern the sensor was switched on with.
  std::printf("SwitchOnDevice: %d\n", pollex.Call("SwitchOnDevice"));
  const int result = pollex.Get<TimeOutCall>("LoginFingerDisk")(timeoutMs);
  const int state = pollex.Call("GetDiskStatus");
  std::printf("LoginFingerDisk(%u): %d\nSecurity disk: %s, letter %s\n", timeoutMs, result, LoginStateText(state),
              LetterText(pollex.Get<CharCall>("GetAPDriveLetter")()).c_str());
  return result == 1 && state == 1 ? 0 : 1;
}

int Logout(Library& pollex, uint32_t timeoutMs) {
  const int result = pollex.Get<TimeOutCall>("LogoutFingerDisk")(timeoutMs);
  const int state = pollex.Call("GetDiskStatus");
  std::printf("LogoutFingerDisk(%u): %d\nSecurity disk: %s\n", timeoutMs, result, LoginStateText(state));
  return result == 1 && (timeoutMs == 0 || state == 2) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  uint32_t timeoutMs = command == "sweep" ? 5000 : 10000;
  std::string previewPath, choice;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--timeout" && i + 1 < argc) timeoutMs = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    else if (option == "--preview" && i + 1 < argc) previewPath = argv[++i];
    else if (choice.empty() && (command == "led" || command == "label")) choice = option;
    else return Usage();
  }
  if ((command == "led" && choice != "flash" && choice != "off") ||
      (command == "label" && choice != "on" && choice != "off"))
    return Usage();

  const HostModule sensorPollex(HostModule::ProgramFolder() / HostModule::FileName("SensorPollex"));
  if (!sensorPollex.Loaded()) {
    std::fprintf(stderr, "cannot load %s\n", HostModule::FileName("SensorPollex").c_str());
    return 1;
  }
  // Already loaded by SensorPollex: this binds the same instance.
  const HostModule sdk(HostModule::ProgramFolder() / HostModule::FileName("Ridgeon"));
  Library pollex(sensorPollex), ridgeon(sdk);

  if (command == "show") return Show(pollex, ridgeon);
  if (command == "switch-on") {
    const int opened = pollex.Call("SwitchOnDevice");
    std::printf("SwitchOnDevice: %d  GetOpenSensorStatus: %d\n", opened, pollex.Call("GetOpenSensorStatus"));
    return opened > 0 ? 0 : 1;
  }
  if (command == "sweep") return Sweep(pollex, ridgeon, timeoutMs, previewPath);
  if (command == "stamp") {
    const int stamped = pollex.Call("MultiDevicesCommand");
    std::printf("MultiDevicesCommand: %d\nletters of the stamped device: Public %s  Security %s\n", stamped,
                LetterText(pollex.Get<CharCall>("GetPubDriveLetter")()).c_str(),
                LetterText(pollex.Get<CharCall>("GetAPDriveLetter")()).c_str());
    return stamped > 0 ? 0 : 1;
  }
  if (command == "login") return Login(pollex, timeoutMs);
  if (command == "logout") return Logout(pollex, timeoutMs);
  // The SDK reaches a device once the sensor has been switched on in this process.
  if (command == "led" || command == "label")
    std::printf("SwitchOnDevice: %d\n", pollex.Call("SwitchOnDevice"));
  if (command == "led") {
    const char* name = choice == "flash" ? "FlashLEDDevice" : "TurnOffLEDDevice";
    const int result = pollex.Call(name);
    std::printf("%s: %d\n", name, result);
    return result > 0 ? 0 : 1;
  }
  if (command == "label") {
    const char* name = choice == "on" ? "EnableLabelTag" : "DisableLabelTag";
    const int result = pollex.Call(name);
    std::printf("%s: %d\n", name, result);
    return result > 0 ? 0 : 1;
  }
  return Usage();
}
