// The capture exports against the virtual PC with an emulated sweep sensor:
// fingers from the public image sets (or made from them) swept over the
// strip, on both sensor models and on the SCSI and user-mode carriers.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/login_token_layout.h"
#include "emulator/finger_image.h"
#include "platform/ports/scsi_pass_through.h"
#include "sdk/device/capture/capture_calls.h"
#include "sdk/device/capture/template_protection.h"
#include "sdk/device/exports/ridgeon_exports.h"
#include "sdk/device/exports/ridgeon_pc_fixture.h"
#include "sdk/device/session.h"
#include "sdk/engine/api/rezo01.h"

namespace kvr::device {
namespace {

using platform::sim::UserKind;
using platform::sim::WindowsRelease;

const std::string kFingers = std::string(KVR_SOURCE_DIR) + "/../shared/data/fingerprints/FVC2002_DB1_B/";

emulator::GreyImage Finger(const std::string& name) {
  emulator::GreyImage image;
  std::string error;
  EXPECT_TRUE(emulator::ReadPgm(kFingers + name + ".pgm", &image, &error)) << error;
  return image;
}

// The engine as the library binds it, except that Extract's template is kept
// so that a test can compare it with what crossed the interface.
std::vector<uint8_t> extractedTemplate;
int KVR_STDCALL KeepingExtract(int width, int height, unsigned char* image, unsigned char* templ,
                               unsigned long* templLen) {
  const int result = REZO01Extract(width, height, image, templ, templLen);
  if (result >= 0) extractedTemplate.assign(templ, templ + *templLen);
  return result;
}
int KVR_STDCALL FailingExtract(int, int, unsigned char*, unsigned char*, unsigned long*) { return -1; }
int KVR_STDCALL FailingIdentifyNext(const unsigned char*) { return -7; }

const EngineEntryPoints kEngine{REZO01Initialize,    REZO01Finalize,     REZO01Extract,     REZO01Generalize,
                                REZO01IdentifyStart, REZO01IdentifyNext, REZO01IdentifyEnd, REZO01SetParameter};

struct Outputs {
  std::vector<uint8_t> preview = std::vector<uint8_t>(150 * 150, 0);
  std::vector<uint8_t> tokenBlock = std::vector<uint8_t>(login_token::kTokenBlockBytes, 0);
  std::vector<uint8_t> templ = std::vector<uint8_t>(kProtectedTemplateBytes, 0);
  unsigned long length = 0;
  ExtractBuffers Buffers() { return ExtractBuffers{preview.data(), tokenBlock.data(), templ.data(), &length}; }
};

struct Carrier {
  const char* name;
  UserKind user;  // an administrator opens volumes raw (SCSI); a normal user goes through the hub (user mode)
};
constexpr Carrier kCarriers[] = {{"scsi", UserKind::Administrator}, {"user-mode", UserKind::Normal}};

// The machine's storage, except that SCSI pass-through requests whose command
// block starts with `prefix` fail after `skip` of them passed: a carrier
// failure the driver reports, while the device stays.
class FailingPassThrough : public platform::StoragePort {
 public:
  explicit FailingPassThrough(platform::StoragePort& inner) : inner_(inner) {}
  void FailAfter(std::vector<uint8_t> prefix, int skip) {
    prefix_ = std::move(prefix);
    skip_ = skip;
    armed_ = true;
  }
  bool Armed() const { return armed_; }
  void Disarm() { armed_ = false; }

  uint32_t LogicalDrives() override { return inner_.LogicalDrives(); }
  platform::DriveType GetDriveType(const std::string& root) override { return inner_.GetDriveType(root); }
  std::optional<platform::VolumeInformation> GetVolumeInformation(const std::string& root) override {
    return inner_.GetVolumeInformation(root);
  }
  std::optional<platform::DiskSpace> GetDiskFreeSpace(const std::string& root) override {
    return inner_.GetDiskFreeSpace(root);
  }
  platform::Handle OpenDevice(const std::string& path, uint32_t access, uint32_t share) override {
    return inner_.OpenDevice(path, access, share);
  }
  bool DeviceIoControl(platform::Handle device, uint32_t code, const void* in, uint32_t inSize, void* out,
                       uint32_t outSize, uint32_t* returned) override {
    if (armed_ && code == platform::scsi::kIoctlScsiPassThroughDirect && in &&
        std::equal(prefix_.begin(), prefix_.end(), static_cast<const uint8_t*>(in) + platform::scsi::kCdb)) {
      if (skip_-- == 0) {
        armed_ = false;
        return false;
      }
    }
    return inner_.DeviceIoControl(device, code, in, inSize, out, outSize, returned);
  }
  bool CloseHandle(platform::Handle device) override { return inner_.CloseHandle(device); }

 private:
  platform::StoragePort& inner_;
  std::vector<uint8_t> prefix_;
  int skip_ = 0;
  bool armed_ = false;
};

class CaptureOnVirtualPc : public testing::RidgeonOnVirtualPc {
 protected:
  void SetUp() override {
    RidgeonOnVirtualPc::SetUp();
    // Slow enough that the host's own work costs little machine time against
    // the time-outs, fast enough that a sweep's frames come quickly.
    pc.Clock().RunAt(20);
    std::ifstream in(std::string(KVR_SOURCE_DIR) + "/config/delivered_settings.reg");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_TRUE(pc.Registry().ImportRegText(text.str()));
    platform::UsePlatformForTests(&platform_);
  }

  // A device of `model` on port 1, found and calibrated.
  std::shared_ptr<emulator::EmulatedDevice> Ready(int model, UserKind user = UserKind::Administrator,
                                                  WindowsRelease release = WindowsRelease::XpSp2) {
    pc.Unplug(1);
    pc.Settle();
    auto device = Plug(1, model);
    Start(release, user);
    EXPECT_EQ(KVRRX720OpenSensor(), 1);
    if (release == WindowsRelease::XpSp2) {
      EXPECT_EQ(Ridgeon().link.carrier, user == UserKind::Administrator ? CarrierKind::PassThrough : CarrierKind::HubPort);
    }
    return device;
  }

  void Start(WindowsRelease release, UserKind user) {
    pc.SetRelease(release);
    pc.SetUser(user);
    ResetRidgeonState();
    ASSERT_TRUE(StartRidgeon("C:\\Host\\Ridgeon.dll"));
  }

  // A steady sweep that starts at once, with the finger already on the strip.
  static emulator::FingerPlacement Sweep(int model) {
    emulator::FingerPlacement finger;
    finger.present = true;
    finger.startRow = 40;
    finger.rowsPerFrame = model == 721 ? 1.5 : 3;
    return finger;
  }

  void ExpectClosed(const emulator::EmulatedDevice& device) {
    EXPECT_FALSE(Ridgeon().sessionOpen);
    EXPECT_EQ(Ridgeon().busy, 0);
    EXPECT_FALSE(device.State().sensorPowered);
    EXPECT_EQ(pc.Hardware().OpenHandleCount(), 0u);
  }

  platform::Platform& machine_ = pc.AsPlatform();
  FailingPassThrough storage_{machine_.storage};
  platform::Platform platform_{machine_.registry, machine_.system,  storage_,     machine_.devices,
                               machine_.modules,  machine_.sync,    machine_.shell};

  std::vector<uint8_t> TokenOf(const std::vector<uint8_t>& block) {
    const auto* pattern = login_token::PatternOf(Ridgeon().login.patternNumber);
    std::vector<uint8_t> token;
    for (size_t i = 0; i < 8; ++i) token.push_back(block[pattern->positions[i]]);
    return token;
  }
};

TEST_F(CaptureOnVirtualPc, SweptFingerGivesAnEncipheredTemplateAPreviewAndAToken) {
  for (const int model : {720, 721}) {
    for (const Carrier& carrier : kCarriers) {
      SCOPED_TRACE(std::to_string(model) + " " + carrier.name);
      auto device = Ready(model, carrier.user);
      device->Sensor().PlaceFingerImage(Sweep(model), Finger("101_1"));
      Outputs out;
      extractedTemplate.clear();
      EngineEntryPoints engine = kEngine;
      engine.extract = KeepingExtract;
      ASSERT_EQ(ExtractCall(Ridgeon(), engine, out.Buffers(), 5000), DeviceResult::Ok);
      EXPECT_EQ(out.length, kProtectedTemplateBytes);
      ASSERT_FALSE(extractedTemplate.empty());
      ASSERT_LE(extractedTemplate.size(), kProtectedTemplateBytes);
      auto deciphered = out.templ;
      DecipherTemplate(*LoadTemplateKey(), deciphered.data());
      EXPECT_TRUE(std::equal(extractedTemplate.begin(), extractedTemplate.end(), deciphered.begin()));
      // The preview shows the finger: dark ridges, not a blank strip.
      EXPECT_LT(*std::min_element(out.preview.begin(), out.preview.end()), 100);
      EXPECT_EQ(TokenOf(out.tokenBlock), std::vector<uint8_t>(Ridgeon().login.token.begin(), Ridgeon().login.token.end()));
      EXPECT_EQ(Ridgeon().login.attemptCounter, 10);
      EXPECT_GT(Ridgeon().capture.framesPerSecond, 0);
      EXPECT_EQ(device->State().controlState, 1);
      ExpectClosed(*device);
      int status = -1, fps = 0;
      EXPECT_EQ(KVRRX720SetMode(897, &status, nullptr), 1);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(KVRRX720SetMode(899, &fps, nullptr), 1);
      EXPECT_EQ(fps, Ridgeon().capture.framesPerSecond);
    }
  }
}

TEST_F(CaptureOnVirtualPc, NoFingerTimesOutWithAFreshTokenAlreadyInTheBlock) {
  auto device = Ready(720);
  Outputs out;
  const auto before = Ridgeon().login.token;
  ASSERT_EQ(KVRRX720Extract(out.preview.data(), out.tokenBlock.data(), out.templ.data(), &out.length, 300), 0);
  EXPECT_NE(Ridgeon().login.token, before);
  EXPECT_EQ(TokenOf(out.tokenBlock), std::vector<uint8_t>(Ridgeon().login.token.begin(), Ridgeon().login.token.end()));
  EXPECT_EQ(Ridgeon().login.attemptCounter, 10);
  EXPECT_EQ(out.preview, std::vector<uint8_t>(150 * 150, 255));
  ExpectClosed(*device);
}

// A finger laid on the strip but never moved: every exposure step's motion
// test fails (-4, back to detection) until the time-out ends the capture.
TEST_F(CaptureOnVirtualPc, RestingFingerIsRetriedUntilTheTimeOut) {
  auto device = Ready(720);
  emulator::FingerPlacement finger = Sweep(720);
  finger.stillFrames = 1 << 30;
  finger.startRow = 100;
  device->Sensor().PlaceFingerImage(finger, Finger("101_1"));
  // Machine time moves with the frames only (2 ms each): 500 frames to the time-out.
  pc.Clock().Stop();
  Outputs out;
  ASSERT_EQ(KVRRX720Extract(out.preview.data(), out.tokenBlock.data(), out.templ.data(), &out.length, 1000), 0);
  // One exposure step takes a frame to detect, up to 21 to tune and 10 to test motion.
  EXPECT_GE(device->Sensor().FramesDelivered(), 500u);
  EXPECT_EQ(TokenOf(out.tokenBlock), std::vector<uint8_t>(Ridgeon().login.token.begin(), Ridgeon().login.token.end()));
  EXPECT_EQ(Ridgeon().capture.s1, 0xFC) << "the registers go back to the base setting";
  EXPECT_EQ(Ridgeon().capture.s2, Ridgeon().capture.pairA[0]);
  EXPECT_EQ(device->State().controlState, 1) << "no recording started";
  ExpectClosed(*device);
}

// The abort flag is set from another thread while the capture waits for a
// finger; it is set again and again since the capture clears it when it starts.
TEST_F(CaptureOnVirtualPc, AbortFromAnotherThreadEndsDetection) {
  auto device = Ready(720);
  Outputs out;
  std::atomic<bool> done{false};
  std::thread aborter([&done] {
    while (!done.load()) {
      KVRRX720AbortExtract();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const int result =
      KVRRX720Extract(out.preview.data(), out.tokenBlock.data(), out.templ.data(), &out.length, 3600 * 1000);
  done.store(true);
  aborter.join();
  EXPECT_EQ(result, -14);
  ExpectClosed(*device);
}

#if !defined(_WIN32)
// What mtools reads from the FAT partition at raw sector `start` of the
// medium image: its label and serial.
std::pair<std::string, uint32_t> MtoolsLabelAndSerial(const std::string& image, uint64_t start) {
  const std::string command =
      "MTOOLS_SKIP_CHECK=1 minfo -i '" + image + "@@" + std::to_string(start * 512) + "' :: 2>&1";
  std::string info;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) info.append(buffer, n);
    pclose(pipe);
  }
  const auto after = [&info](const std::string& key) {
    const size_t at = info.find(key);
    return at == std::string::npos ? std::string() : info.substr(at + key.size());
  };
  std::string label = after("disk label=\"");
  label = label.substr(0, label.find('"'));
  label.erase(label.find_last_not_of(' ') + 1);
  const std::string serial = after("serial number: ");
  return {label, serial.empty() ? 0u : uint32_t(std::stoul(serial, nullptr, 16))};
}

// The whole road of a login: a sweep hands out the token block, the token
// read back at the pattern's positions logs in once and the Security disk
// arrives as mtools reads it on the medium; logout brings the CD-ROM back.
TEST_F(CaptureOnVirtualPc, ASweptFingersTokenLogsInAndOutOnXp2000And98) {
  for (const WindowsRelease release : {WindowsRelease::XpSp2, WindowsRelease::Win2000, WindowsRelease::Win98}) {
    SCOPED_TRACE(platform::sim::ReleaseName(release));
    auto device = Ready(720, UserKind::Administrator, release);
    const auto [label, serial] = MtoolsLabelAndSerial(folder + "/device" + std::to_string(made_) + "/medium.img",
                                                      kvr::testing::kPublicStart + kvr::testing::kDiskSectors + 63);
    ASSERT_EQ(label, "Security");
    auto& storage = pc.AsPlatform().storage;
    const auto lettersOf = [&](const std::function<bool(platform::DriveType, const platform::VolumeInformation&)>& is) {
      std::set<char> letters;
      for (char letter = 'D'; letter <= 'Z'; ++letter) {
        const std::string root = std::string(1, letter) + ":\\";
        const auto volume = storage.GetVolumeInformation(root);
        if (volume && is(storage.GetDriveType(root), *volume)) letters.insert(letter);
      }
      return letters;
    };
    const auto isCdRom = [](platform::DriveType type, const platform::VolumeInformation& v) {
      return type == platform::DriveType::CdRom && v.label == "DOvoru";
    };
    const auto isSecurity = [&serial = serial](platform::DriveType, const platform::VolumeInformation& v) {
      return v.label == "Security" && v.serial == serial;
    };
    const auto cdRom = lettersOf(isCdRom);
    ASSERT_EQ(cdRom.size(), 1u);

    device->Sensor().PlaceFingerImage(Sweep(720), Finger("101_1"));
    Outputs out;
    ASSERT_EQ(KVRRX720Extract(out.preview.data(), out.tokenBlock.data(), out.templ.data(), &out.length, 5000), 1);
    const auto token = TokenOf(out.tokenBlock);
    const uint32_t selector = login_token::SelectorOfPattern(Ridgeon().login.patternNumber);
    int32_t operation = 404;
    EXPECT_EQ(KVRRX720GetMode(selector, &operation, token.data()), 1);
    EXPECT_EQ(GetLoginOutStatus(), 1);
    EXPECT_EQ(lettersOf(isSecurity).size(), 1u) << "no Security disk letter with the medium's label and serial";
    EXPECT_TRUE(lettersOf(isCdRom).empty());

    operation = 405;
    EXPECT_EQ(KVRRX720GetMode(selector, &operation, nullptr), 1);
    EXPECT_EQ(GetLoginOutStatus(), 2);
    pc.Settle();
    EXPECT_TRUE(lettersOf(isSecurity).empty());
    EXPECT_EQ(lettersOf(isCdRom), cdRom) << "the CD-ROM letter is back";
    ExpectClosed(*device);
  }
}
#endif

// Centred 15 columns to either side of the strip's middle: the capture still
// succeeds and reports which side. The finger is made mirror-symmetric about
// one image column so that its centre is known to the column.
TEST_F(CaptureOnVirtualPc, OffCentreFingerSucceedsWithItsSide) {
  const emulator::GreyImage source = Finger("101_1");
  emulator::GreyImage finger;
  finger.width = 401;
  finger.height = source.height;
  finger.pixels.assign(size_t(finger.width) * size_t(finger.height), 255);
  for (int y = 0; y < finger.height; ++y)
    for (int d = 0; d <= 60; ++d) {
      const uint8_t v = source.At(source.width / 2 - d, y);
      finger.pixels[size_t(y) * 401 + size_t(200 - d)] = v;
      finger.pixels[size_t(y) * 401 + size_t(200 + d)] = v;
    }
  AdjustDevices([](emulator::DeviceSettings& settings) { settings.sensorNoise = 0; });
  struct Case {
    double offset;
    int status;
  } cases[] = {{-15, 3}, {15, 4}, {-14, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    auto device = Ready(720);
    emulator::FingerPlacement placement = Sweep(720);
    placement.columnOffset = c.offset;
    device->Sensor().PlaceFingerImage(placement, finger);
    Outputs out;
    ASSERT_EQ(KVRRX720Extract(out.preview.data(), out.tokenBlock.data(), out.templ.data(), &out.length, 5000), 1);
    int status = -1;
    KVRRX720SetMode(897, &status, nullptr);
    EXPECT_EQ(status, c.status);
  }
}

// The motion minimum decides whether a finger moves: asked for more rows than
// ten frames can bring, a real sweep never starts recording.
TEST_F(CaptureOnVirtualPc, MotionMinimumFromSetMode) {
  auto device = Ready(720);
  device->Sensor().PlaceFingerImage(Sweep(720), Finger("101_1"));
  int32_t minimum = 255;
  ASSERT_EQ(KVRRX720SetMode(6, &minimum, nullptr), 1);
  Outputs out;
  EXPECT_EQ(KVRRX720Extract(out.preview.data(), out.tokenBlock.data(), out.templ.data(), &out.length, 1000), 0);
  EXPECT_EQ(device->State().controlState, 1);
}

TEST_F(CaptureOnVirtualPc, EngineFailureGivesStatusFiveAndClosesAfterRecording) {
  auto device = Ready(720);
  device->Sensor().PlaceFingerImage(Sweep(720), Finger("101_1"));
  EngineEntryPoints engine = kEngine;
  engine.extract = FailingExtract;
  Outputs out;
  ASSERT_EQ(ExtractCall(Ridgeon(), engine, out.Buffers(), 5000), DeviceResult::NoTemplate);
  EXPECT_EQ(Ridgeon().capture.status, 5);
  EXPECT_EQ(device->State().controlState, 1);
  ExpectClosed(*device);
}

// A capture command that fails at each stage of the road: -3 and the session
// closed; once recording has started the control state goes back to 1.
class FailedCaptureCommand : public CaptureOnVirtualPc, public ::testing::WithParamInterface<Carrier> {};

TEST_P(FailedCaptureCommand, AtEachStageClosesTheSession) {
  const Carrier& carrier = GetParam();
  struct Stage {
    const char* name;
    std::vector<uint8_t> cdb;  // the failing command's first CDB bytes (SCSI carrier)
    const char* usbRule;       // and its fault rule on the user-mode carrier
    int skip;                  // commands of that kind that pass first
    bool finger;
  };
  const Stage stages[] = {
      // The open loads the registers with one capture; detection's is the next.
      {"detection", {0xCF, 0x20}, "usb=CF02:fail:1:1", 1, false},
      {"exposure", {0xCF, 0x20}, "usb=CF02:fail:1:2", 2, true},
      {"recording start", {0xCF, 0x5F}, "usb=CF5F:fail", 0, true},
      {"recording", {0xCF, 0x21}, "usb=CF05:fail", 0, true},
  };
  for (const int model : {720, 721}) {
    {
      for (const Stage& stage : stages) {
        SCOPED_TRACE(std::to_string(model) + " " + carrier.name + " " + stage.name);
        auto device = Ready(model, carrier.user);
        if (stage.finger) device->Sensor().PlaceFingerImage(Sweep(model), Finger("101_1"));
        storage_.Disarm();
        if (carrier.user == UserKind::Administrator) {
          storage_.FailAfter(stage.cdb, stage.skip);
        } else {
          emulator::FaultRule rule;
          std::string error;
          ASSERT_TRUE(emulator::FaultRule::Parse(stage.usbRule, &rule, &error)) << error;
          device->Faults().Add(rule);
        }
        Outputs out;
        EXPECT_EQ(KVRRX720Extract(out.preview.data(), out.tokenBlock.data(), out.templ.data(), &out.length, 5000), -3);
        EXPECT_TRUE(device->Faults().Rules().empty() && !storage_.Armed()) << "the planted fault was not reached";
        EXPECT_EQ(device->State().controlState, 1);
        ExpectClosed(*device);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Carriers, FailedCaptureCommand, ::testing::ValuesIn(kCarriers),
                         [](const ::testing::TestParamInfo<Carrier>& info) {
                           return std::string(info.param.user == UserKind::Administrator ? "Scsi" : "UserMode");
                         });

TEST_F(CaptureOnVirtualPc, IdentifyMatchesTheSameFingerAndRefusesOthersAndFailures) {
  auto device = Ready(720);
  // Enciphered templates straight from the engine, as a caller would have stored them.
  auto enciphered = [](const std::string& name) {
    emulator::GreyImage image = Finger(name);
    std::vector<uint8_t> templ(22529, 0);
    unsigned long length = 0;
    REZO01Initialize();
    EXPECT_GE(REZO01Extract(image.width, image.height, image.pixels.data(), templ.data(), &length), 0);
    REZO01Finalize();
    EXPECT_LE(length, kProtectedTemplateBytes);
    templ.resize(kProtectedTemplateBytes);
    EncipherTemplate(*LoadTemplateKey(), templ.data());
    return templ;
  };
  auto reference = enciphered("101_1");
  const auto same = enciphered("101_2");
  const auto other = enciphered("102_1");
  std::vector<uint8_t> garbage(kProtectedTemplateBytes, 0xEE);

  ASSERT_EQ(KVRRX720Identify1(reference.data()), 1);
  EXPECT_EQ(KVRRX720Identify2(const_cast<uint8_t*>(same.data())), 1);
  EXPECT_EQ(KVRRX720Identify2(const_cast<uint8_t*>(other.data())), -24) << "no match";
  EXPECT_EQ(KVRRX720Identify2(garbage.data()), -24) << "a template the engine cannot read";
  EXPECT_EQ(Identify2Call(Ridgeon(), EngineEntryPoints{kEngine.initialize, kEngine.finalize, kEngine.extract,
                                                       kEngine.generalize, kEngine.identifyStart, FailingIdentifyNext,
                                                       kEngine.identifyEnd, kEngine.setParameter},
                          same.data()),
            DeviceResult::NoMatch)
      << "an engine failure";
  EXPECT_EQ(KVRRX720Identify3(), 1);
  ExpectClosed(*device);

  // Merging three impressions: the caller's templates are left deciphered,
  // the merged one comes back enciphered at 496 bytes and identifies.
  std::vector<std::vector<uint8_t>> three = {enciphered("101_1"), enciphered("101_2"), enciphered("101_3")};
  auto plain = three;
  for (auto& t : plain) DecipherTemplate(*LoadTemplateKey(), t.data());
  uint8_t* pointers[3] = {three[0].data(), three[1].data(), three[2].data()};
  std::vector<uint8_t> merged(kProtectedTemplateBytes, 0);
  unsigned long mergedLength = 0;
  ASSERT_EQ(KVRRX720GenFeature(pointers, merged.data(), &mergedLength), 1);
  EXPECT_EQ(mergedLength, kProtectedTemplateBytes);
  EXPECT_EQ(three, plain);
  ASSERT_EQ(KVRRX720Identify1(merged.data()), 1);
  EXPECT_EQ(KVRRX720Identify2(const_cast<uint8_t*>(enciphered("101_4").data())), 1);
  EXPECT_EQ(KVRRX720Identify3(), 1);
  ExpectClosed(*device);
}

TEST_F(CaptureOnVirtualPc, FullSpeedUserModeLinkRefusesCaptures) {
  pc.Unplug(1);
  pc.Settle();
  auto device = Plug(1, 720, emulator::UsbSpeed::Full);
  Start(WindowsRelease::XpSp2, UserKind::Normal);
  EXPECT_EQ(KVRRX720OpenSensor(), 2);
  Outputs out;
  uint8_t templ[kProtectedTemplateBytes] = {};
  uint8_t* three[3] = {templ, templ, templ};
  unsigned long length = 0;
  EXPECT_EQ(KVRRX720Extract(out.preview.data(), out.tokenBlock.data(), out.templ.data(), &out.length, 100), 0);
  EXPECT_EQ(KVRRX720GenFeature(three, templ, &length), -100);
  EXPECT_EQ(KVRRX720Identify1(templ), -100);
  EXPECT_EQ(KVRRX720Identify2(templ), -100);
  EXPECT_EQ(KVRRX720Identify3(), -100);
}

}  // namespace
}  // namespace kvr::device
