/*
 * Runs a dialog that holds a button, a check box and a label, attaches the skinned controls to
 * them, then drives mouse and check messages and reads pixels back. The tests cover when a click
 * fires, the button's grey ramps and wash-out, a moved button keeping its first snapshot and
 * refusing a second attach, and the check box's frames, tick and toggling.
 */
#include "login/controls/skinned_controls.h"

#include <gtest/gtest.h>

#include "testing/dialog_runner.h"

namespace kvr::login {
namespace {

namespace msg = platform::msg;
using testing::DialogRunner;

constexpr int kButton = 10, kCheck = 11, kLabel = 12;

platform::DialogTemplate Dialog() {
  platform::DialogTemplate dialog;
  dialog.title = "Skinned";
  dialog.bounds = {0, 0, 200, 100};
  dialog.controls = {{kButton, "Button", "OK", 0, {20, 16, 60, 32}},
                     {kCheck, "Button", "Remember", platform::style::kAutoCheckBox, {20, 40, 100, 52}},
                     {kLabel, "Static", "Label", 0, {20, 60, 100, 70}}};
  return dialog;
}

platform::Colour Grey(int g) { return platform::Rgb(g, g, g); }

struct Fixture : ::testing::Test {
  platform::Ui& ui = platform::CurrentUi();
  CMyButton button{ui};
  CMyCheckButton check{ui};
  CMyStaticText label{ui};
  // All three controls attach with a null font, so each falls back to the dialog's font; a refused
  // attach fails the test.
  DialogRunner runner{ui, Dialog(), [this](WindowRef dialog) {
                        ASSERT_TRUE(button.Attach(kButton, dialog, nullptr, kButtonTextColour));
                        ASSERT_TRUE(check.Attach(kCheck, dialog, nullptr, kPasswordTextColour));
                        ASSERT_TRUE(label.Attach(kLabel, dialog, nullptr, kPasswordTextColour));
                      }};
  WindowRef Button() { return runner.Control(kButton); }
};

TEST_F(Fixture, ButtonClicksOnlyOnAReleaseInsideAfterAPress) {
  runner.Settle();
  runner.Mouse(Button(), msg::kMouseMove, 5, 5);
  EXPECT_EQ(button.State(), 1);
  EXPECT_EQ(ui.windows.Capture(), Button());
  runner.Mouse(Button(), msg::kLeftDown, 5, 5);
  EXPECT_EQ(button.State(), 2);
  // Releasing outside the button clears the press without sending a command.
  runner.Mouse(Button(), msg::kLeftUp, 200, 5);  // released after leaving
  EXPECT_EQ(button.State(), 0);
  EXPECT_TRUE(runner.Received().empty());
  runner.Mouse(Button(), msg::kMouseMove, 5, 5);
  runner.Mouse(Button(), msg::kLeftUp, 5, 5);  // hovered, never pressed
  EXPECT_TRUE(runner.Received().empty());
  runner.Mouse(Button(), msg::kLeftDown, 5, 5);
  runner.Mouse(Button(), msg::kLeftUp, 5, 5);
  ASSERT_EQ(runner.Received().size(), 1u);
  EXPECT_EQ(runner.Received()[0].first, msg::kCommand);
  // The command's low word carries the button's id.
  EXPECT_EQ(runner.Received()[0].second & 0xFFFF, static_cast<uintptr_t>(kButton));
  EXPECT_EQ(button.State(), 1);
  EXPECT_EQ(ui.windows.Capture(), Button());
  runner.Mouse(Button(), msg::kMouseMove, 200, 5);
  // Moving outside releases the capture that the hover took.
  EXPECT_EQ(ui.windows.Capture(), 0u);
}

TEST_F(Fixture, ButtonShadesWithGreyRampsAndWashesOutWhenDisabled) {
  runner.Settle();
  const int h = ui.windows.Bounds(Button()).Height();
  // Column 4 stays clear of the centred caption and inside the rounded corners from row 5 on.
  runner.Mouse(Button(), msg::kMouseMove, 5, 5);
  // This is GreyRamp's formula with row + 1 = h - y. For h = 16 and y = 6 it gives 71 + 96 * 10 /
  // 16 = 131.
  for (int y : {6, 12, 17}) EXPECT_EQ(runner.Pixel(Button(), 4, y), Grey(71 + 96 * (h - y) / h)) << y;
  runner.Mouse(Button(), msg::kLeftDown, 5, 5);
  for (int y : {6, 12, 17}) EXPECT_EQ(runner.Pixel(Button(), 4, y), Grey(48 + 96 * (h - y) / h)) << y;
  runner.Mouse(Button(), msg::kLeftUp, 200, 5);
  ui.windows.Enable(Button(), false);
  runner.Settle();
  // The snapshot holds the dialog's 0x606060: 0x60 / 2 + 80 = 0x80.
  EXPECT_EQ(runner.Pixel(Button(), 4, 12), Grey(0x60 / 2 + 80));
}

TEST_F(Fixture, MovedButtonKeepsItsFirstSnapshotAndRefusesASecondAttach) {
  runner.Settle();
  // 0x606060 is the dialog background that the snapshot copied.
  EXPECT_EQ(runner.Pixel(Button(), 4, 12), 0x606060u);
  runner.SetBackground(0x204080);
  platform::Rect at = ui.windows.Bounds(Button());
  ui.windows.Move(Button(), at.Offset(40, 0));
  ui.windows.Invalidate(runner.Dialog());
  runner.Settle();
  EXPECT_EQ(runner.Pixel(runner.Dialog(), 2, 2), 0x204080u);
  // The moved button still shows the old grey, although the dialog behind it now paints 0x204080.
  EXPECT_EQ(runner.Pixel(Button(), 4, 12), 0x606060u);
  // A snapshot now exists, so Attach refuses.
  EXPECT_FALSE(button.Attach(kButton, runner.Dialog(), nullptr, kButtonTextColour));
}

TEST_F(Fixture, CheckBoxFramesTickAndToggle) {
  runner.Settle();
  WindowRef box = runner.Control(kCheck);
  const int top = (ui.windows.Bounds(box).Height() - 8) / 2;  // the 8-pixel box, vertically centred
  EXPECT_EQ(runner.Pixel(box, 0, top - 2), 0x9D9D9Du);
  EXPECT_EQ(runner.Pixel(box, 11, top + 9), 0xFFFFFFu);
  EXPECT_EQ(runner.Pixel(box, 1, top - 1), 0x6C6C6Cu);
  EXPECT_EQ(runner.Pixel(box, 10, top + 8), 0xEBEBEBu);
  EXPECT_EQ(runner.Pixel(box, 4, top + 4), 0xFFFFFFu);
  EXPECT_EQ(ui.windows.Send(box, msg::kGetCheck, 0, 0), 0);

  // A press alone toggles the check box, with no release needed.
  runner.Mouse(box, msg::kLeftDown, 3, 10);
  EXPECT_TRUE(check.Checked());
  EXPECT_EQ(ui.windows.Send(box, msg::kGetCheck, 0, 0), 1);
  // Three strokes (x+1, y+3+i) -> (x+3, y+5+i) -> (x+7, y+1+i), x = 2, y = top.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(runner.Pixel(box, 3, top + 3 + i), 0u) << i;
    EXPECT_EQ(runner.Pixel(box, 5, top + 5 + i), 0u) << i;
    // x 8 lies on the second stroke, one row below where that stroke ends at (9, top + 1 + i).
    EXPECT_EQ(runner.Pixel(box, 8, top + 2 + i), 0u) << i;
  }
  EXPECT_EQ(runner.Pixel(box, 9, top + 1), 0xFFFFFFu);  // the last point of a stroke stays out

  // Setting 0 clears the tick, so that pixel repaints white.
  ui.windows.Send(box, msg::kSetCheck, 0, 0);
  EXPECT_EQ(runner.Pixel(box, 5, top + 5), 0xFFFFFFu);
  ui.windows.Enable(box, false);
  runner.Settle();
  // Once disabled, the box shows the flat 0xE0E0E0 fill instead of the tick.
  EXPECT_EQ(runner.Pixel(box, 5, top + 5), 0xE0E0E0u);
}

}  // namespace
}  // namespace kvr::login
