// Login state and hidden-area exports: the device-query pattern and result
// codes here, the block mapping in login/.
#include <cstdint>

#include "platform/platform.h"
#include "ridgeon_exports.h"
#include "sdk/device/login/hidden_area.h"
#include "sdk/device/ridgeon_state.h"
#include "sdk/device/session.h"
#include "sdk/device/transport/device_commands.h"

namespace {

using namespace kvr::device;

// The hidden area's sectors over the open session's carrier.
class LinkSectorCarrier : public HiddenSectorCarrier {
 public:
  explicit LinkSectorCarrier(DeviceLink& link) : link_(link) {}
  bool ScsiPath() const override { return link_.scsiPath != 0; }
  bool Read(uint32_t lba, uint16_t sectors, uint8_t* buffer) override {
    return ReadSectors(link_, lba, sectors, buffer);
  }
  bool Write(uint32_t lba, uint16_t sectors, const uint8_t* data, size_t length) override {
    return WriteSectors(link_, lba, sectors, data, length);
  }
  void PauseBeforeRewrite() override { kvr::platform::CurrentPlatform().system.Sleep(kPauseMs); }

 private:
  static constexpr uint32_t kPauseMs = 20;
  DeviceLink& link_;
};

template <typename Operation>
int OnHiddenArea(int block, int count, Operation operation) {
  // Refused before the device is opened, so nothing is sent.
  if (!HiddenRangeValid(block, count)) return kHiddenOutOfRange;
  bool openedHere = false;
  if (const int opened = OpenForQuery(kOpenQuery, openedHere); opened != 1) return opened;
  LinkSectorCarrier carrier(Ridgeon().link);
  const int result = operation(carrier);
  CloseAfterQuery(openedHere);
  return result;
}

}  // namespace

KVR_API(int) GetLoginOutStatus() {
  try {
    bool openedHere = false;
    if (const int opened = OpenForQuery(kOpenQuery, openedHere); opened != 1) return opened;
    uint8_t answer[4] = {};
    const bool ok = GetLoginState(Ridgeon().link, answer);
    CloseAfterQuery(openedHere);
    if (!ok) return -3;
    return answer[0] == 0xAA && answer[1] == 0xAA ? 1 : 2;
  } catch (...) {
    return -3;
  }
}

KVR_API(int) HiddenAreaReadA(int block, int count, uint8_t* buffer) {
  try {
    if (!buffer && count > 0) return -3;
    return OnHiddenArea(block, count, [&](HiddenSectorCarrier& carrier) {
      return ReadHiddenBlocks(carrier, block, count, buffer);
    });
  } catch (...) {
    return -3;
  }
}

KVR_API(int) HiddenAreaWriteA(int block, int count, const uint8_t* buffer) {
  try {
    if (!buffer && count > 0) return -3;
    return OnHiddenArea(block, count, [&](HiddenSectorCarrier& carrier) {
      return WriteHiddenBlocks(carrier, block, count, buffer);
    });
  } catch (...) {
    return -3;
  }
}
