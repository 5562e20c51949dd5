/*
 * Drives the simulated desktop from two sides at once. A worker thread plays the program: it runs
 * a modal dialog, a message box or a message pump through std::async or std::thread. The test
 * thread plays the user: it finds windows by class and title, clicks, steps time and posts
 * messages, then checks the value the blocking call returns. Timers run on the SimClock given to
 * the desktop, so a stopped clock lets a test step time exactly. The last two tests join two
 * desktops through one shared folder and check that lookups, window posts and thread posts cross
 * between them.
 */
#include "platform/sim/desktop/virtual_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <unistd.h>

#include "platform/sim/desktop/scripted_user.h"

namespace kvr::platform::sim {
namespace {

// Counts timer ticks into its label and ends with the count on OK.
class TickingDialog : public WindowHandler {
 public:
  explicit TickingDialog(VirtualDesktop& desktop) : desktop_(desktop) {}
  // Arms timer 7 when the dialog initialises, so it fires every 1000 ms of clock time. Each tick
  // writes the new count into control 100. A command for control 1 ends the dialog, and the count
  // becomes RunModal's result.
  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t, bool& handled) override {
    if (message == msg::kInitDialog) {
      desktop_.SetTimer(window, 7, 1000);
    } else if (message == msg::kTimer && wParam == 7) {
      ++ticks_;
      desktop_.SetText(desktop_.Control(window, 100), std::to_string(ticks_));
      handled = true;
    } else if (message == msg::kCommand && (wParam & 0xFFFF) == 1) {
      desktop_.EndDialog(window, ticks_);
      handled = true;
    }
    return 0;
  }

 private:
  VirtualDesktop& desktop_;
  int ticks_ = 0;
};

DialogTemplate TickingTemplate() {
  DialogTemplate dialog;
  dialog.title = "Ticks";
  dialog.bounds = {0, 0, 160, 80};
  // Control 100 is the label and starts at "0"; control 1 is the button that TickingDialog treats
  // as its end command.
  dialog.controls = {{100, "Static", "0", 0, {10, 10, 100, 20}}, {1, "Button", "OK", 0, {100, 55, 150, 70}}};
  return dialog;
}

TEST(VirtualDesktop, ModalDialogTimerRunsOnTheSteppedClockAndTheUserEndsIt) {
  SimClock clock;
  // With the clock stopped, only ScriptedUser::Wait moves time. The timer therefore fires at exact
  // steps: nothing after 999 ms, the first tick at 1000, and after two more 1000 ms waits the
  // count is 3.
  clock.Stop();
  VirtualDesktop desktop(clock);
  ScriptedUser user(desktop);
  TickingDialog handler(desktop);
  // RunModal blocks until EndDialog, so it runs on its own thread while the test thread acts as
  // the user.
  auto result = std::async(std::launch::async, [&] { return desktop.RunModal(TickingTemplate(), 0, handler); });

  // #32770 is the class a dialog gets when its template names none; a template that names a class
  // is not found under #32770, as a later test checks.
  WindowRef dialog = user.WaitForWindow("#32770", "Ticks");
  ASSERT_NE(dialog, 0u);
  EXPECT_EQ(desktop.Text(desktop.Control(dialog, 100)), "0");
  user.Wait(999);
  EXPECT_EQ(desktop.Text(desktop.Control(dialog, 100)), "0");
  user.Wait(1);
  EXPECT_EQ(desktop.Text(desktop.Control(dialog, 100)), "1");
  user.Wait(1000);
  user.Wait(1000);
  ASSERT_TRUE(user.ClickControl(1, "#32770", "Ticks"));
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Three ticks, at 1000, 2000 and 3000 ms of stepped clock time.
  EXPECT_EQ(result.get(), 3);
  // Ending the dialog removes its window, so the lookup yields 0.
  EXPECT_EQ(desktop.FindTopLevel("#32770", "Ticks"), 0u);
}

TEST(VirtualDesktop, MessageBoxAnswersWithTheButtonTheUserClicks) {
  SimClock clock;
  VirtualDesktop desktop(clock);
  ScriptedUser user(desktop);
  // One desktop serves two message boxes in turn, and each must return exactly the id of the
  // button the user answered with.
  for (int answer : {box::kIdYes, box::kIdNo}) {
    auto result = std::async(std::launch::async, [&] {
      return desktop.MessageBox(0, "Remove the partition?", "Tarvik", box::kYesNo | box::kIconQuestion);
    });
    ASSERT_TRUE(user.AnswerMessageBox(answer));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), answer);
  }
}

TEST(VirtualDesktop, PressReleaseOnAStandardButtonCommandsOnlyWhenReleasedInside) {
  SimClock clock;
  VirtualDesktop desktop(clock);
  ScriptedUser user(desktop);
  TickingDialog handler(desktop);
  // The same ticking dialog is used here only for its OK button; its clock is left running.
  auto result = std::async(std::launch::async, [&] { return desktop.RunModal(TickingTemplate(), 0, handler); });
  WindowRef dialog = user.WaitForWindow("#32770", "Ticks");
  WindowRef ok = desktop.Control(dialog, 1);
  user.MoveOver(ok);
  user.Press();
  EXPECT_EQ(desktop.Capture(), ok);
  // Pressing on OK gives the button mouse capture. Moving off and releasing over the dialog drops
  // capture without sending the command, so 50 ms later the dialog is still running.
  user.MoveOver(dialog, {5, 5});
  user.Release();
  EXPECT_EQ(desktop.Capture(), 0u);
  EXPECT_NE(result.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
  // A full click inside the button does end the dialog.
  user.Click(ok);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(VirtualDesktop, PostedMessagesReachTheWindowFoundByClassAndTitle) {
  SimClock clock;
  VirtualDesktop desktop(clock);
  ScriptedUser user(desktop);
  struct Listener : WindowHandler {
    VirtualDesktop* desktop;
    intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t, bool& handled) override {
      if (message == msg::kUser + 1) {
        handled = true;
        desktop->EndDialog(window, static_cast<intptr_t>(wParam));
      }
      return 0;
    }
  } listener;
  listener.desktop = &desktop;
  DialogTemplate dialog;
  dialog.title = "Waiting";
  dialog.className = "KvrWaitClass";
  dialog.bounds = {0, 0, 100, 40};
  auto result = std::async(std::launch::async, [&] { return desktop.RunModal(dialog, 0, listener); });
  ASSERT_NE(user.WaitForWindow("KvrWaitClass", "Waiting"), 0u);
  EXPECT_EQ(desktop.FindTopLevel("KvrWaitClass", "Other"), 0u);
  EXPECT_EQ(desktop.FindTopLevel("#32770", "Waiting"), 0u);
  // Class lookup ignores case, and an empty title matches any title. The post carries 42 in
  // wParam, which the listener hands back through EndDialog.
  ASSERT_TRUE(desktop.Post(desktop.FindTopLevel("kvrwaitclass", ""), msg::kUser + 1, 42, 0));
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), 42);
}

// A quit posted to a thread by its id ends that thread's pump; other thread
// messages do not, and a thread that does not exist takes nothing.
TEST(VirtualDesktop, AQuitPostedToAThreadEndsItsPump) {
  SimClock clock;
  VirtualDesktop desktop(clock);
  std::promise<uint32_t> id;
  std::atomic<int> rounds{0};
  std::atomic<bool> quitSeen{false};
  // The pump thread reports its desktop thread id first. It then calls PumpMessages up to 5000
  // times, 1 ms apart; a false return means a quit arrived.
  std::thread pump([&] {
    id.set_value(desktop.CurrentThreadId());
    for (int i = 0; i < 5000 && !quitSeen; ++i) {
      quitSeen = !desktop.PumpMessages();
      ++rounds;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const uint32_t owner = id.get_future().get();
  // Each thread has its own id, so the posts below cannot land on the test thread.
  EXPECT_NE(owner, desktop.CurrentThreadId());
  EXPECT_TRUE(desktop.PostToThread(owner, msg::kUser, 0, 0));
  const int before = rounds;
  while (rounds < before + 3 && !quitSeen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(quitSeen) << "a message other than quit ended the pump";
  EXPECT_TRUE(desktop.PostToThread(owner, msg::kQuit, 0, 0));
  pump.join();
  EXPECT_TRUE(quitSeen);
  EXPECT_FALSE(desktop.PostToThread(0x7FFFFFF0u, msg::kQuit, 0, 0));
}

}  // namespace
}  // namespace kvr::platform::sim

namespace kvr::platform::sim {
namespace {

// Two desktops sharing one folder stand for two processes joined to one
// served virtual PC: neither holds the other's windows, only the folder.
TEST(SharedWindows, AWindowOfOneDesktopIsFoundAndPostedToFromAnother) {
  // The folder name carries the process id, so separate runs of the tests do not meet in one
  // folder.
  std::string folder = ::testing::TempDir() + "/shared-windows-" + std::to_string(getpid());
  SimClock clock;
  VirtualDesktop first(clock), second(clock);
  first.ShareWindowsIn(folder);
  second.ShareWindowsIn(folder);
  struct Listener : WindowHandler {
    VirtualDesktop* desktop;
    intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t, bool& handled) override {
      if (message == msg::kUser + 1) {
        handled = true;
        desktop->EndDialog(window, static_cast<intptr_t>(wParam));
      }
      return 0;
    }
  } listener;
  listener.desktop = &first;
  DialogTemplate dialog;
  dialog.title = "Media change";
  dialog.className = "KvrMediaClass";
  dialog.bounds = {0, 0, 100, 40};
  auto result = std::async(std::launch::async, [&] { return first.RunModal(dialog, 0, listener); });
  WindowRef found = 0;
  // The second desktop sees the window only after the first has created and shared it, so the test
  // polls for up to 2000 rounds of 1 ms each.
  for (int i = 0; i < 2000 && !(found = second.FindTopLevel("kvrmediaclass", "Media change")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(found, 0u);
  // Both desktops name the window by the same WindowRef, so a reference found through one can be
  // posted to from the other.
  EXPECT_EQ(found, first.FindTopLevel("KvrMediaClass", "Media change"));
  EXPECT_EQ(second.FindTopLevel("KvrMediaClass", "Other"), 0u);
  ASSERT_TRUE(second.Post(found, msg::kUser + 1, 7, 0));
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
  EXPECT_EQ(second.FindTopLevel("KvrMediaClass", ""), 0u);  // gone with its window
  // After its window has ended, a post to the old reference fails.
  EXPECT_FALSE(second.Post(found, msg::kUser + 1, 7, 0));
}

// A thread that pumps one desktop gets what another desktop of the machine
// posts to it by its id (another process, or another module's copy here).
TEST(SharedWindows, AQuitPostedToAThreadReachesThePumpOfAnotherDesktop) {
  std::string folder = ::testing::TempDir() + "/shared-threads-" + std::to_string(getpid());
  SimClock clock;
  VirtualDesktop first(clock), second(clock);
  first.ShareWindowsIn(folder);
  second.ShareWindowsIn(folder);
  std::promise<uint32_t> id;
  auto ended = std::async(std::launch::async, [&] {
    id.set_value(first.CurrentThreadId());
    for (int i = 0; i < 5000; ++i) {
      if (!first.PumpMessages()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  });
  // The thread id comes from the first desktop but the quit goes through the second; the pump
  // ending shows that the post crossed through the shared folder.
  ASSERT_TRUE(second.PostToThread(id.get_future().get(), msg::kQuit, 0, 0));
  EXPECT_TRUE(ended.get());
}

}  // namespace
}  // namespace kvr::platform::sim
