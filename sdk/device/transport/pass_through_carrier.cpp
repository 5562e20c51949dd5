// SCSI pass-through on a volume handle: Windows 2000, XP and Vista with raw
// access to the device's volumes.
#include "platform/platform.h"
#include "platform/ports/scsi_pass_through.h"
#include "scsi_carrier.h"
#include "sdk/device/discovery/device_discovery.h"
#include "sdk/device/transport/device_commands.h"

namespace kvr::device {
namespace {

namespace pt = platform::scsi;
using platform::kInvalidHandle;
using platform::kNullHandle;

// Room the driver may use after the structure (80 bytes with 32-bit pointers).
constexpr size_t kBlockSize = pt::kStructSize + 36;
// Commands run one at a time per process.
uint8_t block[kBlockSize];

class PassThrough final : public ScsiCarrier {
 public:
  DeviceResult Bind(RidgeonState& state) const override { return BindKvrusb(state.modules, false); }

 private:
  uint8_t DirectionFlag(TransferDirection direction) const override {
    return direction == TransferDirection::In ? pt::kDataIn : pt::kDataOut;
  }

  bool Execute(DeviceLink& link, const ScsiCommand& command, uint8_t directionFlag, uint8_t* buffer) const override {
    pt::BuildDirect(block, sizeof block,
                    pt::MakeRequest(command.cdb.data(), static_cast<uint8_t>(command.cdb.size()), directionFlag,
                                    command.byteCount, command.timeoutSeconds),
                    buffer);
    uint32_t returned = 0;
    return platform::CurrentPlatform().storage.DeviceIoControl(link.handle, pt::kIoctlScsiPassThroughDirect, block,
                                                               pt::kStructSize, block, kBlockSize, &returned);
  }

  // Every volume D to Z that answers as the bridge goes to its device's
  // record; the letter goes to the first list unless the device's kind or the
  // unit (INQUIRY byte 42) says otherwise.
  DeviceResult Discover(RidgeonState& state) const override {
    DeviceLink& link = state.link;
    auto& storage = platform::CurrentPlatform().storage;
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
      const platform::Handle volume = OpenVolume(letter);
      if (volume == kInvalidHandle || volume == kNullHandle) continue;
      link.handle = volume;
      uint8_t inquiry[80] = {};
      bool failed = false;
      if (Inquiry(link, inquiry) && IsBridge(inquiry)) {
        std::array<uint8_t, 16> id{};
        if (!Inquiry(link, inquiry) || !ReadDeviceId(link, id) || !UpdatePartitionKind(link)) {
          failed = true;
        } else {
          const bool firstList = link.partitionKind != 1 && link.partitionKind != 2 && inquiry[42] != 0;
          if (DeviceRecord* record = state.devices.FindOrAdd(id, link.partitionKind)) {
            if (firstList ? !ContainsLetter(record->firstLetters.data(), record->firstCount, letter)
                          : !ContainsLetter(record->secondLetters.data(), record->secondCount, letter))
              firstList ? record->AddFirst(letter) : record->AddSecond(letter);
          }
        }
      }
      storage.CloseHandle(volume);
      link.handle = kNullHandle;
      if (failed) return DeviceResult::CommandFailed;
    }
    return DeviceResult::Ok;
  }

  // The session's handle is the record's first second-side volume.
  DeviceResult Attach(RidgeonState& state, const DeviceRecord& record) const override {
    DeviceLink& link = state.link;
    link.handle = OpenVolume(record.secondLetters[0]);
    if (link.handle != kInvalidHandle) return DeviceResult::Ok;
    link.handle = kNullHandle;
    return DeviceResult::NoDevice;
  }

  DeviceResult Ready(const RidgeonState&) const override { return DeviceResult::Ok; }
};

}  // namespace

const Carrier& PassThroughCarrier() {
  static const PassThrough carrier;
  return carrier;
}

}  // namespace kvr::device
