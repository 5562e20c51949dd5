/*
 * Checks that the virtual desktop turns the virtual machine's device events into window messages
 * and warning dialogs. The first test joins the desktop to the machine's broadcasts and runs a
 * modal dialog on a separate thread. It then plugs a fake FAT32 disk and expects the dialog to
 * receive the volume's arrival and close itself. The second test goes through Windows releases and
 * languages: it plugs a disk, then either unplugs it or removes it through query-and-remove, and
 * checks whether a warning with the expected title appears and closes on OK. Machine time moves
 * only through the virtual clock, while the test thread polls the desktop with short real sleeps.
 */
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
  // With the clock stopped, machine time moves only when it is advanced, so re-enumeration waits
  // until the disk is plugged.
  pc.Clock().Stop();
  VirtualDesktop desktop(pc.Clock());
  Machine& machine = pc.Hardware();
  // Gives the desktop three callbacks into the machine: create a window, take the device changes
  // queued for a window, destroy it.
  desktop.JoinDeviceBroadcasts({[&] { return machine.CreateWindow(); },
                                [&](Handle window) { return machine.TakeDeviceChanges(window); },
                                [&](Handle window) { machine.DestroyWindow(window); }});
  struct Listener : WindowHandler {
    VirtualDesktop* desktop;
    std::mutex mutex;
    uint32_t arrivedMask = 0;
    // Handles only device arrivals; any other message returns 0 with `handled` left unchanged.
    intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override {
      if (message != msg::kDeviceChange || wParam != kDbtDeviceArrival) return 0;
      handled = true;
      const auto* header = reinterpret_cast<const uint8_t*>(lParam);
      // The first four bytes of the broadcast hold its total size, little-endian, which becomes
      // the length passed to DecodeBroadcast. The top byte is widened to uint32_t so the shift by
      // 24 cannot reach an int's sign bit.
      uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
      auto decoded = DecodeBroadcast(header, size);
      if (decoded && decoded->deviceType == kDbtDevtypVolume) {
        // Locked because the test thread reads the mask after the dialog ends.
        std::lock_guard<std::mutex> lock(mutex);
        arrivedMask |= decoded->unitMask;
        // Ending the dialog lets RunModal return, which makes the future awaited below ready.
        desktop->EndDialog(window, 1);
      }
      return 1;
    }
  } listener;
  listener.desktop = &desktop;
  DialogTemplate dialog;
  dialog.title = "Waiting for the disk";
  dialog.bounds = {0, 0, 100, 40};
  // RunModal blocks until the dialog ends, so it runs on its own thread while this thread drives
  // the machine.
  auto result = std::async(std::launch::async, [&] { return desktop.RunModal(dialog, 0, listener); });
  WindowRef window = 0;
  // "#32770" is the dialog window class; the search polls for up to about 2000 ms of real time.
  for (int i = 0; i < 2000 && !(window = desktop.FindTopLevel("#32770", "Waiting for the disk")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(window, 0u);
  // The dialog must already have a notification target before the disk arrives, or it would not
  // receive the broadcast.
  EXPECT_NE(desktop.DeviceNotificationTarget(window), kNullHandle);

  testing::FakeMedium disk;
  disk.blockCount = 100000;
  // Block 0 holds a FAT32 boot sector, so the device carries a volume.
  disk.Write(0, testing::Fat32BootSector(0x55556666, "SECURE", 100000));
  pc.Plug(1, std::make_shared<testing::FakeDevice>("0123456789AB", std::vector<testing::FakeMedium>{disk}));
  // Advancing by the re-enumeration delay lets the machine enumerate the plugged device and
  // broadcast its arrival.
  pc.Clock().Advance(Machine::kDefaultReenumerationDelayMs);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::lock_guard<std::mutex> lock(listener.mutex);
  // Bit n of the unit mask stands for drive letter 'A' + n; the volume is expected on D, bit 3,
  // value 8.
  EXPECT_EQ(listener.arrivedMask, 1u << ('D' - 'A'));
}

}  // namespace
}  // namespace kvr::platform::sim

namespace kvr::platform::sim {
namespace {

// Windows 2000 and XP warn about a volume pulled away without being stopped,
// titled in the system's language; a safe removal, and the other systems,
// show nothing.
TEST(DesktopRemovalWarning, ShownForAVolumeRemovedWithoutBeingStopped) {
  // Each case sets the machine's release and language, chooses query-and-remove instead of
  // unplugging, and gives the warning title expected.
  struct Case {
    const char* name;
    WindowsRelease release;
    uint16_t language;
    bool safeRemoval;
    const char* title;  // null: no warning
  };
  const Case cases[] = {
      {"XP", WindowsRelease::XpSp2, 0x0409, false, "Unsafe Removal of Device"},
      {"2000, Taiwan", WindowsRelease::Win2000, 0x0404, false, "不安全的移除裝置"},
      {"XP, Taiwan", WindowsRelease::XpSp1, 0x0404, false, "非安全方式移除裝置"},
      {"XP, safe removal", WindowsRelease::XpSp2, 0x0409, true, nullptr},
      {"98", WindowsRelease::Win98, 0x0409, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPc pc;
    pc.Clock().RunAt(1000);
    pc.SetRelease(c.release);
    pc.SetLanguage(c.language);
    VirtualDesktop desktop(pc.Clock());
    // Warnings of this machine are drawn as dialogs on this desktop.
    pc.Warnings().ShowOn(&desktop);
    testing::FakeMedium disk;
    disk.blockCount = 100000;
    disk.Write(0, testing::Fat32BootSector(0x55556666, "SECURE", 100000));
    pc.Plug(1, std::make_shared<testing::FakeDevice>("0123456789AB", std::vector<testing::FakeMedium>{disk}));
    ASSERT_TRUE(pc.Settle());
    if (c.safeRemoval) {
      const auto devices = pc.AsPlatform().devices.PresentDevices();
      ASSERT_TRUE(devices && !devices->empty());
      // Every present device goes through query-and-remove before the hardware leaves, instead of
      // being pulled out.
      for (const auto& device : *devices) pc.AsPlatform().devices.QueryAndRemoveSubtree(device.instanceId, nullptr, nullptr);
    } else {
      pc.Unplug(1);
    }
    ASSERT_TRUE(pc.Settle());
    WindowRef warning = 0;
    // Until it shows, or well past its delay in machine time.
    const uint64_t latest = pc.Clock().NowMilliseconds() + 4 * RemovalWarnings::kDefaultDelayMs;
    // When a title is expected, only the real-time bound ends the wait; when none is, the loop
    // also stops once machine time passes four warning delays.
    for (int wait = 0; wait < 2000 && !warning && (c.title || pc.Clock().NowMilliseconds() < latest); ++wait) {
      warning = desktop.FindTopLevel("#32770", c.title ? c.title : "");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!c.title) {
      EXPECT_EQ(warning, 0u);
      // Shown() counts the warnings displayed, so none must have been shown by some other route.
      EXPECT_EQ(pc.Warnings().Shown(), 0);
      continue;
    }
    ASSERT_NE(warning, 0u);
    EXPECT_TRUE(desktop.IsVisible(warning));
    EXPECT_NE(desktop.Control(warning, box::kIdOk), 0u);
    // OK closes it, as a person would.
    desktop.Post(warning, msg::kCommand, box::kIdOk, 0);
    for (int wait = 0; wait < 2000 && desktop.FindTopLevel("#32770", c.title); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(desktop.FindTopLevel("#32770", c.title), 0u);
    // Exactly one warning per removal.
    EXPECT_EQ(pc.Warnings().Shown(), 1);
    pc.Warnings().ShowOn(nullptr);
  }
}

}  // namespace
}  // namespace kvr::platform::sim
