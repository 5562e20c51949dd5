#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/ports/device_broadcast.h"
#include "platform/sim/desktop/virtual_desktop.h"
#include "platform/sim/testing/fake_device.h"
#include "platform/sim/virtual_pc.h"

namespace kvr::platform::sim {
namespace {

// A dialog of the virtual desktop hears the machine's volume broadcasts as
// WM_DEVICECHANGE, the broadcast's bytes behind lParam.
TEST(DesktopDeviceBroadcasts, APluggedVolumeReachesTheDialogAsDeviceChange) {
  VirtualPc pc;
  pc.Clock().Stop();
  VirtualDesktop desktop(pc.Clock());
  Machine& machine = pc.Hardware();
  desktop.JoinDeviceBroadcasts({[&] { return machine.CreateWindow(); },
                                [&](Handle window) { return machine.TakeDeviceChanges(window); },
                                [&](Handle window) { machine.DestroyWindow(window); }});
  struct Listener : WindowHandler {
    VirtualDesktop* desktop;
    std::mutex mutex;
    uint32_t arrivedMask = 0;
    intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override {
      if (message != msg::kDeviceChange || wParam != kDbtDeviceArrival) return 0;
      handled = true;
      const auto* header = reinterpret_cast<const uint8_t*>(lParam);
      uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
      auto decoded = DecodeBroadcast(header, size);
      if (decoded && decoded->deviceType == kDbtDevtypVolume) {
        std::lock_guard<std::mutex> lock(mutex);
        arrivedMask |= decoded->unitMask;
        desktop->EndDialog(window, 1);
      }
      return 1;
    }
  } listener;
  listener.desktop = &desktop;
  DialogTemplate dialog;
  dialog.title = "Waiting for the disk";
  dialog.bounds = {0, 0, 100, 40};
  auto result = std::async(std::launch::async, [&] { return desktop.RunModal(dialog, 0, listener); });
  WindowRef window = 0;
  for (int i = 0; i < 2000 && !(window = desktop.FindTopLevel("#32770", "Waiting for the disk")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(window, 0u);
  EXPECT_NE(desktop.DeviceNotificationTarget(window), kNullHandle);

  testing::FakeMedium disk;
  disk.blockCount = 100000;
  disk.Write(0, testing::Fat32BootSector(0x55556666, "SECURE", 100000));
  pc.Plug(1, std::make_shared<testing::FakeDevice>("0123456789AB", std::vector<testing::FakeMedium>{disk}));
  pc.Clock().Advance(Machine::kDefaultReenumerationDelayMs);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::lock_guard<std::mutex> lock(listener.mutex);
  EXPECT_EQ(listener.arrivedMask, 1u << ('D' - 'A'));
}

}  // namespace
}  // namespace kvr::platform::sim
