/*
 * Drives the skinned controls through a dialog run by DialogRunner. The fixture registers the
 * Tarvik art, then the runner's setup callback attaches a button, a progress bar and a slider to
 * the template's controls and gives each its bitmaps. Each test sends mouse messages or positions
 * through the runner, then checks control state, mouse capture, pixels read back from the window
 * and the notifications the dialog received. The message box test runs DoModal on another thread
 * because it blocks until a button is pressed, and it polls for the box's windows.
 */
#include "tool/controls/skinned_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "testing/dialog_runner.h"
#include "tool/art/tarvik_art.h"

namespace kvr::tool {
namespace {

namespace msg = platform::msg;
using testing::DialogRunner;

// The fixture's Attach calls look controls up by these ids, so they must match the ids in the
// template below.
constexpr int kButton = 143, kProgress = 1009, kSlider = 1011;

platform::DialogTemplate Dialog() {
  platform::DialogTemplate dialog;
  dialog.title = "Tarvik controls";
  dialog.bounds = {0, 0, 300, 120};
  // The progress and trackbar bounds are only small placeholders; Place sets their position, and
  // the slider arithmetic in the tests assumes a width of 250.
  dialog.controls = {{kButton, "Button", "START", 0, {10, 10, 50, 24}},
                     {kProgress, "msctls_progress32", "", 0, {0, 0, 10, 10}},
                     {kSlider, "msctls_trackbar32", "", 0, {0, 0, 10, 10}}};
  return dialog;
}

struct Fixture : ::testing::Test {
  // Members are initialised in declaration order, so this comma expression registers the art
  // before `runner` is built; `art` exists only to carry the call.
  bool art = (RegisterTarvikArt(), true);  // before the dialog loads its bitmaps
  platform::Ui& ui = platform::CurrentUi();
  CBmpButton button{ui, 0x409};
  CBmpProgressCtrl progress{ui};
  CBmpSliderCtrl slider{ui};
  // The callback runs once the dialog window exists; an ASSERT_TRUE inside it returns from the
  // lambda only, which skips the setup that follows it.
  DialogRunner runner{ui, Dialog(), [this](WindowRef dialog) {
                        ASSERT_TRUE(button.Attach(kButton, dialog));
                        button.SetBitmaps(bitmaps::kTextButtonNormal, bitmaps::kTextButtonPressed,
                                          bitmaps::kTextButtonHover);
                        ASSERT_TRUE(progress.Attach(kProgress, dialog));
                        progress.SetBitmaps(bitmaps::kProgressEmpty, bitmaps::kProgressFull);
                        progress.Place(10, 60);
                        ASSERT_TRUE(slider.Attach(kSlider, dialog));
                        slider.SetBitmaps(bitmaps::kSliderBackground, bitmaps::kSliderFill);
                        slider.Place(10, 90);
                        slider.SetThumbBitmap(bitmaps::kSliderThumb);
                      }};
};

// The first press is released outside the button (x = -3). That resets the state to 0, drops
// capture and sends nothing. The second press is released inside and sends exactly one command
// carrying the button id, and the state goes back to the 1 seen after a move over the button.
TEST_F(Fixture, ButtonCommandsOnlyForAReleaseInsideAfterAPress) {
  WindowRef b = runner.Control(kButton);
  runner.Mouse(b, msg::kMouseMove, 5, 5);
  EXPECT_EQ(button.State(), 1);
  runner.Mouse(b, msg::kLeftDown, 5, 5);
  runner.Mouse(b, msg::kLeftUp, -3, 5);
  EXPECT_EQ(button.State(), 0);
  EXPECT_EQ(ui.windows.Capture(), 0u);
  EXPECT_TRUE(runner.Received().empty());
  runner.Mouse(b, msg::kMouseMove, 5, 5);
  runner.Mouse(b, msg::kLeftDown, 5, 5);
  runner.Mouse(b, msg::kLeftUp, 5, 5);
  ASSERT_EQ(runner.Received().size(), 1u);
  EXPECT_EQ(runner.Received()[0], std::make_pair(msg::kCommand, static_cast<uintptr_t>(kButton)));
  EXPECT_EQ(button.State(), 1);
}

TEST_F(Fixture, ProgressRepaintsWhenItGrowsOrEmptiesButNotWhenItShrinks) {
  // Settle lets the first paint finish, so the pixel sampled next is the empty bitmap.
  runner.Settle();
  WindowRef bar = runner.Control(kProgress);
  const platform::Colour empty = runner.Pixel(bar, 100, 6);
  progress.SetPos(50);
  EXPECT_EQ(progress.FillWidth(), 125);  // 50 / 100 x 250
  const platform::Colour full = runner.Pixel(bar, 100, 6);
  EXPECT_NE(full, empty);
  // Going down from 50 to 30 sets FillWidth to 75 (30 / 100 x 250), but the pixel at x = 100 still
  // reads full.
  progress.SetPos(30);
  EXPECT_EQ(progress.FillWidth(), 75);
  EXPECT_EQ(runner.Pixel(bar, 100, 6), full);  // only recorded
  // A drop to 0 does repaint, so both a point beyond the old fill and one near the left edge read
  // empty.
  progress.SetPos(0);
  EXPECT_EQ(runner.Pixel(bar, 100, 6), empty);
  EXPECT_EQ(runner.Pixel(bar, 20, 6), empty);
}

TEST_F(Fixture, SliderFollowsPressesInTheThumbBandAndKeepsTheMinimums) {
  WindowRef s = runner.Control(kSlider);
  // 250 wide, thumb 12 wide: centres from 6 to 244.
  slider.SetLeftMinimum(40, 400);   // 10 positions
  slider.SetRightMinimum(80, 400);  // 20 positions
  // The expected centre is 6 + 50 * 238 / 100 + 5 = 6 + 119 + 5 = 130.
  slider.SetPos(50);
  EXPECT_EQ(slider.ThumbCentre(), 6 + 50 * 238 / 100 + 5);
  EXPECT_EQ(slider.Pos(), 50);

  // A y of 11 lies between kBandTop (8) and kBandBottom (14). The position becomes 94 * 100 / 238
  // = 39 in integer division.
  runner.Mouse(s, msg::kLeftDown, 100, 11);  // in the band: the thumb goes to the pointer
  EXPECT_EQ(slider.ThumbCentre(), 100);
  EXPECT_EQ(slider.Pos(), (100 - 6) * 100 / 238);
  // A centre of 5 would map below zero, so the position stops at the left minimum of 10 and the
  // centre moves to 6 + 23 + 5 = 34.
  runner.Mouse(s, msg::kMouseMove, 5, 11);  // dragged past the left minimum
  EXPECT_EQ(slider.Pos(), 10);
  EXPECT_EQ(slider.ThumbCentre(), 6 + 10 * 238 / 100 + 5);
  // The result is 80, which is 100 minus the right minimum of 20.
  runner.Mouse(s, msg::kMouseMove, 243, 11);  // one short of the highest counts as the highest
  EXPECT_EQ(slider.Pos(), 80);
  runner.Mouse(s, msg::kLeftUp, 243, 11);
  EXPECT_EQ(ui.windows.Capture(), 0u);

  slider.SetPos(50);
  int centre = slider.ThumbCentre();
  // A y of 0 is above kBandTop, so the press neither moves the thumb nor starts a drag.
  runner.Mouse(s, msg::kLeftDown, 30, 0);  // above the thumb band
  runner.Mouse(s, msg::kLeftUp, 30, 0);
  EXPECT_EQ(slider.ThumbCentre(), centre);
  // Real windows also hear the system's own mouse moves: repeats of one report count once.
  auto received = runner.Received();
  // std::unique removes only adjacent duplicates, so each run of identical reports shrinks to one
  // entry.
  received.erase(std::unique(received.begin(), received.end()), received.end());
  ASSERT_EQ(received.size(), 4u);
  for (const auto& [message, position] : received) EXPECT_EQ(message, msg::kUser + 1);
  EXPECT_EQ(received[0].second, static_cast<uintptr_t>((100 - 6) * 100 / 238));
  EXPECT_EQ(received[1].second, 10u);
  EXPECT_EQ(received[2].second, 80u);
  // The centre is still 130 from SetPos(50), so the fourth report is 124 * 100 / 238 = 52, not the
  // 50 that was set.
  EXPECT_EQ(received[3].second, static_cast<uintptr_t>((centre - 6) * 100 / 238));
}

TEST(CBmpMessageBox, LongTextTakesTheLargeBackgroundAndAShorterTextRectangle) {
  RegisterTarvikArt();
  platform::Ui& ui = platform::CurrentUi();
  platform::FontSpec spec;
  spec.height = 16;
  auto font = ui.drawing.CreateFont(spec);
  struct Case {
    std::string text;
    int background;
    platform::Rect rect;
  };
  // 420 wide: 420 / 15 = 28; short box 160 high, large 300.
  const Case cases[] = {
      {"The partition sizes were changed.", bitmaps::kMessageBackground, {112, 26, 392, 160}},
      {std::string(160, 'W'), bitmaps::kMessageBackgroundLarge, {112, 50, 392, 3 * 300 / 4 + 5}},
  };
  for (const auto& c : cases) {
    // Both cases pass the short background. Switching to kMessageBackgroundLarge is the box's own
    // choice for the long text, and it moves the text rectangle's bottom to 3 * 300 / 4 + 5 = 230.
    CBmpMessageBox box(ui, 0x409, c.text, bitmaps::kMessageBackground, bitmaps::kMessagePicture, font, "",
                       true, {"OK", "Cancel"});
    // DoModal blocks until a button ends the box, so it runs asynchronously while this thread
    // drives the window.
    auto result = std::async(std::launch::async, [&] { return box.DoModal(0); });
    WindowRef window = 0;
    // The test polls for up to 2,000 rounds of 1 ms for the box's top-level window, then for its
    // second button (id 2).
    for (int i = 0; i < 2000 && !(window = ui.windows.FindTopLevel("#32770", "")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(window, 0u);
    WindowRef second = 0;
    for (int i = 0; i < 2000 && !(second = ui.windows.Control(window, 2)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(second, 0u);
    EXPECT_EQ(box.BackgroundId(), c.background);
    EXPECT_EQ(box.TextRect(), c.rect);
    EXPECT_EQ(ui.windows.Bounds(window).Width(), 420);
    // The drag band answers as a caption.
    platform::Rect screen = ui.windows.ScreenRect(window);
    // The hit test checks offsets 19 and 20 from the top, placing the caption-answering drag band
    // in the first 20 rows.
    EXPECT_EQ(ui.windows.Send(window, msg::kHitTest, 0, platform::PackPoint(screen.left + 50, screen.top + 19)),
              platform::kHitCaption);
    EXPECT_EQ(ui.windows.Send(window, msg::kHitTest, 0, platform::PackPoint(screen.left + 50, screen.top + 20)),
              platform::kHitClient);
    // The move comes first, as in the button test: a command follows a press and a release inside
    // the button, and DoModal then returns that button's id, 2.
    ui.windows.Send(second, msg::kMouseMove, 1, platform::PackPoint(5, 5));
    ui.windows.Send(second, msg::kLeftDown, 1, platform::PackPoint(5, 5));
    ui.windows.Send(second, msg::kLeftUp, 0, platform::PackPoint(5, 5));
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), 2);
  }
}

}  // namespace
}  // namespace kvr::tool
