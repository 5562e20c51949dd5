// kvr_gallery: every skinned control in each of its states on one dialog,
// and the resizing tool's message box in its short and long forms. On the
// virtual desktop it writes PNG screenshots; on Windows it shows the real
// windows for a while each, so that a screenshot can be taken of them.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login/controls/skinned_controls.h"
#include "platform/ui.h"
#include "tool/art/tarvik_art.h"
#include "tool/controls/skinned_controls.h"
#if !defined(_WIN32)
#include "platform/sim/desktop/virtual_desktop.h"
#endif

namespace {

using namespace kvr;
using platform::Rect;
using platform::WindowRef;
namespace msg = platform::msg;
namespace style = platform::style;

// Language value passed to the tool's bitmap buttons and message box.
constexpr uint16_t kEnglish = 0x409;
// Gallery size in pixels; Build moves the dialog to exactly this size, whatever the template's
// dialog units round to.
constexpr int kGalleryWidth = 820, kGalleryHeight = 400;

// Dialog units for a pixel rectangle of the gallery (6 x 13 per 4 x 8 units).
Rect Units(int x, int y, int w, int h) { return {x * 4 / 6, y * 8 / 13, (x + w) * 4 / 6, (y + h) * 8 / 13}; }

// One control of the template. An empty pixels rectangle, as for the progress bars and trackbars,
// means Build does not move the control; their skinned objects place them with Place instead.
struct Item {
  int id;
  const char* cls;
  const char* text;
  uint32_t style;
  Rect pixels;
};

// Ids: 100s the tool's controls, 200s the login library's.
const Item kItems[] = {
    {101, "Button", "Normal", 0, {20, 50, 87, 73}},
    {102, "Button", "Hover", 0, {100, 50, 167, 73}},
    {103, "Button", "Pressed", 0, {180, 50, 247, 73}},
    {104, "Button", "", 0, {270, 54, 286, 68}},
    {105, "Button", "", 0, {295, 54, 311, 68}},
    {106, "Button", "", 0, {320, 54, 336, 68}},
    {110, "msctls_progress32", "", 0, {}},
    {111, "msctls_progress32", "", 0, {}},
    {112, "msctls_progress32", "", 0, {}},
    {120, "msctls_trackbar32", "", 0, {}},
    {121, "msctls_trackbar32", "", 0, {}},
    {130, "Static", "Label of the resizing tool (CMyStaticText)", 0, {20, 320, 380, 336}},
    {201, "Button", "Normal", 0, {440, 50, 530, 76}},
    {202, "Button", "Hovered", 0, {545, 50, 635, 76}},
    {203, "Button", "Pressed", 0, {650, 50, 740, 76}},
    {204, "Button", "Disabled", 0, {440, 90, 530, 116}},
    {205, "Button", "Focused", 0, {545, 90, 635, 116}},
    {210, "Button", "Unchecked", style::kAutoCheckBox, {440, 140, 600, 160}},
    {211, "Button", "Checked", style::kAutoCheckBox, {440, 165, 600, 185}},
    {212, "Button", "Disabled and checked", style::kAutoCheckBox, {440, 190, 640, 210}},
    {213, "Button", "Focused", style::kAutoCheckBox, {440, 215, 600, 235}},
    {220, "Static", "Label in 0x555555", 0, {440, 255, 700, 273}},
    {221, "Static", "Label in 0x3D3D3D", 0, {440, 278, 700, 296}},
    {222, "Static", "Disabled label", 0, {440, 301, 700, 319}},
};

// Dialog handler for the gallery. Template lists the controls in dialog units, and the init
// message calls Build, which attaches a skinned object to each control and posts kShowStates.
// ShowStates then sets the hover, press and position states and sets ready_, which main polls from
// another thread before the screenshot.
class Gallery : public platform::WindowHandler {
 public:
  explicit Gallery(platform::Ui& ui) : ui_(ui) {}

  platform::DialogTemplate Template() const {
    platform::DialogTemplate dialog;
    dialog.title = "KVR gallery";
    // Units(0, 0, 820, 400) gives {0, 0, 546, 246}: 820 * 4 / 6 and 400 * 8 / 13, both rounded
    // down.
    dialog.bounds = Units(0, 0, kGalleryWidth, kGalleryHeight);
    for (const Item& item : kItems)
      dialog.controls.push_back({item.id, item.cls, item.text, item.style,
                                 Units(item.pixels.left, item.pixels.top, item.pixels.Width(), item.pixels.Height())});
    return dialog;
  }

  // Only the erase message and the gallery's own messages are marked handled; the init message
  // returns 1 after Build and leaves handled as it was.
  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t, intptr_t, bool& handled) override {
    if (message == msg::kInitDialog) {
      Build(window);
      return 1;
    }
    if (message == msg::kEraseBackground) {
      handled = true;
      PaintBackground(window);
      return 1;
    }
    if (message == kShowStates) {
      handled = true;
      ShowStates();
      return 0;
    }
    // main closes the gallery by posting kEnd from its own thread.
    if (message == kEnd) {
      handled = true;
      ui_.windows.EndDialog(window, 0);
    }
    return 0;
  }

  // Kept above msg::kUser, away from the platform's own message numbers.
  static constexpr uint32_t kShowStates = msg::kUser + 10;
  static constexpr uint32_t kEnd = msg::kUser + 11;

 private:
  void Build(WindowRef dialog) {
    dialog_ = dialog;
    // Exact pixels, whatever the dialog units come to on this system.
    ui_.windows.Move(dialog, {0, 0, kGalleryWidth, kGalleryHeight});
    ui_.windows.Centre(dialog);
    // Exact pixel places: templates round dialog units.
    for (const Item& item : kItems)
      if (!item.pixels.Empty()) ui_.windows.Move(ui_.windows.Control(dialog, item.id), item.pixels);
    // The 16-pixel Arial label font is shared by the tool's label and every login control attached
    // below.
    labelFont_ = ui_.drawing.CreateFont({16, 400, platform::kAnsiCharset, platform::kFamilySwiss, "Arial"});
    for (int id : {101, 102, 103}) {
      auto button = std::make_unique<tool::CBmpButton>(ui_, kEnglish);
      button->Attach(id, dialog);
      button->SetBitmaps(tool::bitmaps::kTextButtonNormal, tool::bitmaps::kTextButtonPressed,
                         tool::bitmaps::kTextButtonHover);
      // The caption is read back from the control the template made; only the Normal button gets
      // the 0x8B0000 text colour, the others 0.
      button->SetText(ui_.windows.Text(ui_.windows.Control(dialog, id)), id == 101 ? 0x8B0000 : 0);
      bmpButtons_.push_back(std::move(button));
    }
    for (int id : {104, 105, 106}) {
      auto button = std::make_unique<tool::CBmpButton>(ui_, kEnglish);
      button->Attach(id, dialog);
      button->SetBitmaps(tool::bitmaps::kCloseNormal, tool::bitmaps::kClosePressed, tool::bitmaps::kCloseHover);
      bmpButtons_.push_back(std::move(button));
    }
    int y = 110;
    // Progress bars go at y 110, 135 and 160 and sliders at y 200 and 240, all at x 20.
    for (int id : {110, 111, 112}) {
      auto bar = std::make_unique<tool::CBmpProgressCtrl>(ui_);
      bar->Attach(id, dialog);
      bar->SetBitmaps(tool::bitmaps::kProgressEmpty, tool::bitmaps::kProgressFull);
      bar->Place(20, y);
      y += 25;
      progress_.push_back(std::move(bar));
    }
    y = 200;
    for (int id : {120, 121}) {
      auto slider = std::make_unique<tool::CBmpSliderCtrl>(ui_);
      slider->Attach(id, dialog);
      slider->SetBitmaps(tool::bitmaps::kSliderBackground, tool::bitmaps::kSliderFill);
      slider->Place(20, y);
      slider->SetThumbBitmap(tool::bitmaps::kSliderThumb);
      slider->SetLeftMinimum(40, 400);
      slider->SetRightMinimum(40, 400);
      y += 40;
      sliders_.push_back(std::move(slider));
    }
    toolLabel_ = std::make_unique<tool::CMyStaticText>(ui_);
    toolLabel_->Attach(130, dialog, labelFont_, platform::kBlack);

    for (int id : {201, 202, 203, 204, 205}) {
      auto button = std::make_unique<login::CMyButton>(ui_);
      button->Attach(id, dialog, labelFont_, login::kButtonTextColour);
      myButtons_.push_back(std::move(button));
    }
    for (int id : {210, 211, 212, 213}) {
      auto check = std::make_unique<login::CMyCheckButton>(ui_);
      check->Attach(id, dialog, labelFont_, login::kPasswordTextColour);
      checks_.push_back(std::move(check));
    }
    for (int id : {220, 221, 222}) {
      auto label = std::make_unique<login::CMyStaticText>(ui_);
      label->Attach(id, dialog, labelFont_, id == 220 ? login::kButtonTextColour : login::kPasswordTextColour);
      labels_.push_back(std::move(label));
    }
    // Button 204, checkbox 212 and label 222 are disabled, and checkboxes 211 and 212 are checked,
    // to match their captions.
    ui_.windows.Enable(ui_.windows.Control(dialog, 204), false);
    ui_.windows.Enable(ui_.windows.Control(dialog, 212), false);
    ui_.windows.Enable(ui_.windows.Control(dialog, 222), false);
    ui_.windows.Send(ui_.windows.Control(dialog, 211), msg::kSetCheck, 1, 0);
    ui_.windows.Send(ui_.windows.Control(dialog, 212), msg::kSetCheck, 1, 0);
    // Posted rather than called, so ShowStates runs from the message queue after the init message
    // has returned.
    ui_.windows.Post(dialog, kShowStates, 0, 0);
  }

  // Hover and press through the controls' own mouse handling, once the
  // first paint has taken the snapshots.
  void ShowStates() {
    // Sends a mouse message straight to a control, with point (5, 5) inside it and 1 as the first
    // parameter.
    auto mouse = [this](int id, uint32_t message) {
      ui_.windows.Send(ui_.windows.Control(dialog_, id), message, 1, platform::PackPoint(5, 5));
    };
    // Each pressed control gets a mouse move first, then a left-button press with no release, so
    // it stays pressed. The same order serves the tool's buttons, its close buttons and the login
    // buttons.
    mouse(102, msg::kMouseMove);
    mouse(103, msg::kMouseMove);
    mouse(103, msg::kLeftDown);
    mouse(105, msg::kMouseMove);
    mouse(106, msg::kMouseMove);
    mouse(106, msg::kLeftDown);
    mouse(202, msg::kMouseMove);
    mouse(203, msg::kMouseMove);
    mouse(203, msg::kLeftDown);
    // Capture is released after the presses; no button-up is sent, so the pressed controls are not
    // released.
    ui_.windows.ReleaseCapture();
    ui_.windows.SetFocus(ui_.windows.Control(dialog_, 205));
    ui_.windows.Invalidate(ui_.windows.Control(dialog_, 205));
    progress_[0]->SetPos(0);
    progress_[1]->SetPos(40);
    progress_[2]->SetPos(100);
    sliders_[0]->SetPos(20);
    sliders_[1]->SetPos(70);
    // Set last: main takes the screenshot once this is true, so every state above is in place by
    // then.
    ready_ = true;
  }

  // Paints the whole background itself on the erase message. The right panel fades row by row,
  // from shade 250 at y 0 to 191 at y 399 (250 - 399 * 60 / 400), with red 12 and green 4 below
  // blue.
  void PaintBackground(WindowRef window) {
    auto canvas = ui_.windows.WindowCanvas(window);
    // Left: the tool's background; right: a shaded panel like the login dialogs'.
    canvas->Fill({0, 0, kGalleryWidth, kGalleryHeight}, 0xF4EEE8);
    for (int y = 0; y < kGalleryHeight; ++y) {
      int shade = 250 - y * 60 / kGalleryHeight;
      canvas->Fill({420, y, kGalleryWidth, y + 1}, platform::Rgb(shade - 12, shade - 4, shade));
    }
    // A 30-pixel title band runs across both halves, with a white caption over each half.
    canvas->Fill({0, 0, kGalleryWidth, 30}, 0x6E4626);
    canvas->SetFont(labelFont_);
    canvas->SetTextColour(platform::kWhite);
    canvas->DrawText("Resizing tool (bitmap skin)", {20, 0, 400, 30}, platform::kTextSingleLine | platform::kTextVCentre);
    canvas->DrawText("Login library (shaded skin)", {440, 0, 800, 30},
                     platform::kTextSingleLine | platform::kTextVCentre);
  }

 public:
  // Atomic because ShowStates sets it on the thread running the dialog, while main reads it from
  // its own thread.
  std::atomic<bool> ready_{false};

 private:
  platform::Ui& ui_;
  WindowRef dialog_ = 0;
  platform::FontRef labelFont_;
  std::vector<std::unique_ptr<tool::CBmpButton>> bmpButtons_;
  std::vector<std::unique_ptr<tool::CBmpProgressCtrl>> progress_;
  std::vector<std::unique_ptr<tool::CBmpSliderCtrl>> sliders_;
  std::unique_ptr<tool::CMyStaticText> toolLabel_;
  std::vector<std::unique_ptr<login::CMyButton>> myButtons_;
  std::vector<std::unique_ptr<login::CMyCheckButton>> checks_;
  std::vector<std::unique_ptr<login::CMyStaticText>> labels_;
};

// The short and long texts show both forms of the message box; the long one is paired with two
// buttons below.
const char* const kShortText = "The partitions were resized. Remove the disk and plug it in again.";
const std::string kLongText =
    "The disk could not be resized because another program is using one of its drives. Close every window "
    "and program that shows a file of the disk, wait until the light of the disk stops blinking, and then "
    "try again. If this message shows again, unplug the disk, plug it into another port of this computer, "
    "and start the tool once more. No data was changed on the disk.";

// Polls for a top-level dialog of class "#32770" with the given title, 5000 times with a 1 ms
// sleep between tries, and returns 0 if none appears.
WindowRef WaitForTopLevel(platform::Ui& ui, const std::string& title) {
  for (int i = 0; i < 5000; ++i) {
    if (WindowRef window = ui.windows.FindTopLevel("#32770", title)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kvr_gallery [OUT_DIR]   (virtual desktop: writes gallery.png, message_short.png,\n"
               "                                message_long.png into OUT_DIR, default \"gallery\")\n"
               "       kvr_gallery --hold SECONDS   (Windows: shows each window for SECONDS)\n");
  return 2;
}

}  // namespace

// With no arguments, screenshots go into "gallery". --hold needs a following value, or it is taken
// as an unknown option, and atoi turns a non-number into 0 seconds.
int main(int argc, char** argv) {
  std::string out = "gallery";
  int holdSeconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--hold" && i + 1 < argc) {
      holdSeconds = std::atoi(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      out = arg;
    }
  }
  // Art is registered before any window or skinned control is made.
  tool::RegisterTarvikArt();
  platform::Ui& ui = platform::CurrentUi();
  Gallery gallery(ui);
  // Each window is shown, then (on the virtual desktop) photographed, then closed.
  auto show = [&](const std::string& name, const std::function<void(WindowRef)>& close,
                  std::future<intptr_t>& running, const std::string& title) -> bool {
    // show waits for the window and then up to 5000 more polls for it to be ready. It then records
    // the window, calls close and reports whether the modal call behind running finished within 10
    // seconds.
    WindowRef window = WaitForTopLevel(ui, title);
    // Set up once its first button exists (the message box) or its states show (the gallery).
    auto ready = [&] { return name == "gallery" ? gallery.ready_.load() : ui.windows.Control(window, 1) != 0; };
    // A window that never becomes ready is still recorded once the polling runs out; only a window
    // that never appears fails.
    for (int i = 0; i < 5000 && window && !ready(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!window) {
      std::fprintf(stderr, "kvr_gallery: the %s window did not appear\n", name.c_str());
      return false;
    }
#if defined(_WIN32)
    // What a screenshot needs: the name and where the window is on the screen.
    ui.windows.Update(window);
    Rect at = ui.windows.Bounds(window);
    std::printf("showing %s %d %d %d %d\n", name.c_str(), at.left, at.top, at.Width(), at.Height());
    std::fflush(stdout);
    // The window stays up for holdSeconds before close runs.
    std::this_thread::sleep_for(std::chrono::seconds(holdSeconds));
#else
    (void)holdSeconds;
    // The non-Windows build expects ui.windows to be the virtual desktop, whose screenshot call
    // saves the window as out/name.png.
    auto* desktop = dynamic_cast<platform::sim::VirtualDesktop*>(&ui.windows);
    desktop->WaitIdle();
    std::string error;
    std::string path = out + "/" + name + ".png";
    if (!desktop->SaveScreenshot(window, path, &error)) {
      std::fprintf(stderr, "kvr_gallery: %s\n", error.c_str());
      return false;
    }
    std::printf("%s\n", path.c_str());
#endif
    close(window);
    // The future becomes ready when the modal call returns, which is after close has taken effect.
    return running.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  };
#if !defined(_WIN32)
  // Creates the output folder and any parents through the shell before any screenshot is saved.
  std::system(("mkdir -p '" + out + "'").c_str());
#endif

  // The modal loop runs on its own thread, so this thread can wait for the window, record it and
  // close it.
  auto running = std::async(std::launch::async, [&] { return ui.windows.RunModal(gallery.Template(), 0, gallery); });
  // The gallery is closed by posting kEnd, which the handler turns into EndDialog.
  bool ok = show("gallery", [&](WindowRef w) { ui.windows.Post(w, Gallery::kEnd, 0, 0); }, running, "KVR gallery");

  platform::FontRef font = ui.drawing.CreateFont({16, 400, platform::kAnsiCharset, platform::kFamilySwiss, ""});
  struct Box {
    const char* name;
    std::string text;
    bool two;
  };
  // The message boxes run only while every earlier window succeeded; the first failure ends the
  // loop.
  for (const Box& b : {Box{"message_short", kShortText, false}, Box{"message_long", kLongText, true}}) {
    if (!ok) break;
    tool::CBmpMessageBox box(ui, kEnglish, b.text, tool::bitmaps::kMessageBackground, tool::bitmaps::kMessagePicture,
                             font, "", b.two, {"OK", "Cancel"});
    // The destructor of shown waits for DoModal to return, so box outlives the modal call even
    // when show fails.
    auto shown = std::async(std::launch::async, [&] { return box.DoModal(0); });
    // Closing clicks control 1 with a mouse move, a press and a release at (3, 3), so the box ends
    // through its button's own handling.
    ok = show(b.name, [&](WindowRef w) {
      WindowRef first = ui.windows.Control(w, 1);
      ui.windows.Send(first, msg::kMouseMove, 1, platform::PackPoint(3, 3));
      ui.windows.Send(first, msg::kLeftDown, 1, platform::PackPoint(3, 3));
      ui.windows.Send(first, msg::kLeftUp, 0, platform::PackPoint(3, 3));
    }, shown, "");
  }
  // Exit 0 only when the gallery and both message boxes were shown, recorded and closed.
  return ok ? 0 : 1;
}
