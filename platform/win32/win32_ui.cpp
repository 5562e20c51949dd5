/*
 * Puts windows, dialogs and GDI drawing behind the WindowPort and DrawingPort, always through the
 * wide API with UTF-8 text at the port. A Win32Canvas owns one device context, taken from a memory
 * bitmap, BeginPaint or GetDC, and the destructor hands each one back its own way. Modal dialogs
 * are built as in-memory templates, and their messages reach a WindowHandler through DialogProc,
 * the handler's pointer being stored in the window's user data. Subclassed controls share one
 * table under a mutex and call their handler chains newest first. Capture is tracked across
 * threads with an atomic window and a private release message.
 */
#include "platform/win32/win32_ui.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/windows_headers.h"

// The ports' own names, not the A/W macros.
#undef MessageBox
#undef CreateFont
#undef LoadBitmap
#undef DrawText

namespace kvr::platform::win32 {
namespace {

// Two passes: first the UTF-16 length, then the conversion into a buffer of exactly that size.
// Empty input returns early, since a zero length would make the call fail.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The same two-pass scheme in the other direction, from UTF-16 back to UTF-8.
std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// WindowRef and HWND are converted both ways by reinterpreting the same bits.
HWND H(WindowRef window) { return reinterpret_cast<HWND>(window); }
WindowRef Ref(HWND window) { return reinterpret_cast<WindowRef>(window); }

// ---- drawing ----

class Win32Font : public Font {
 public:
  // owned_ says whether the destructor deletes the font; fonts borrowed from a window or the stock
  // set are made with false.
  Win32Font(const FontSpec& spec, HFONT font, bool owned) : spec_(spec), font_(font), owned_(owned) {}
  ~Win32Font() override {
    if (owned_) DeleteObject(font_);
  }
  const FontSpec& Spec() const override { return spec_; }
  HFONT Handle() const { return font_; }

 private:
  FontSpec spec_;
  HFONT font_;
  bool owned_;
};

// One drawing surface over three kinds of context. Only memory bitmaps set bitmap_, and the
// destructor uses that, then painting_, to pick DeleteDC, EndPaint or ReleaseDC.
class Win32Canvas : public Bitmap {
 public:
  // A 32-bit bitmap of its own in a memory context.
  explicit Win32Canvas(Size size) : size_(size) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.width;
    // A negative height gives a top-down bitmap, so pixel row 0 is the top row.
    info.bmiHeader.biHeight = -size.height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Makes the memory context and selects the new bitmap into it.
    Attach(bitmap_);
  }
  // A loaded or made bitmap, owned from now on.
  explicit Win32Canvas(HBITMAP bitmap) : bitmap_(bitmap) {
    BITMAP info{};
    GetObject(bitmap, sizeof info, &info);
    // bmHeight comes back positive even for a bitmap stored top-down.
    size_ = {info.bmWidth, info.bmHeight};
    Attach(bitmap);
  }
  // A window's context: from BeginPaint (paint != null) or GetDC.
  Win32Canvas(HWND window, bool paint) : window_(window) {
    if (paint) {
      // Only valid while a paint message is being handled; EndPaint in the destructor closes the
      // paint.
      dc_ = ::BeginPaint(window, &paint_);
      painting_ = true;
    } else {
      dc_ = GetDC(window);
    }
    RECT client;
    GetClientRect(window, &client);
    // The client rectangle always starts at 0,0, so right and bottom are the width and height.
    size_ = {client.right, client.bottom};
    // Saved after setup so that the destructor's RestoreDC undoes the fonts, clipping and colours
    // chosen while drawing.
    saved_ = SaveDC(dc_);
  }
  ~Win32Canvas() override {
    // Runs first so the context is back to its first state, with the bitmap selected in a memory
    // context, before it is released.
    RestoreDC(dc_, saved_);
    if (bitmap_) {
      DeleteDC(dc_);
      DeleteObject(bitmap_);
    } else if (painting_) {
      ::EndPaint(window_, &paint_);
    } else {
      ReleaseDC(window_, dc_);
    }
  }

  HDC Dc() const { return dc_; }

  Size Extent() const override { return size_; }
  // Colour is taken as a COLORREF here, with red in the low byte, which is the format GDI uses.
  Colour Pixel(Point p) const override { return GetPixel(dc_, p.x, p.y); }
  void SetPixel(Point p, Colour colour) override { SetPixelV(dc_, p.x, p.y, colour); }
  void Fill(const Rect& rect, Colour colour) override {
    RECT r{rect.left, rect.top, rect.right, rect.bottom};
    SetBkColor(dc_, colour);
    // An opaque text call with no text paints the rectangle in the background colour without
    // making a brush; the background colour stays changed afterwards.
    ExtTextOutW(dc_, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  }
  void Copy(const Rect& dest, const Canvas& source, Point from) override {
    // Of casts the source, so the source must be a Win32Canvas too.
    BitBlt(dc_, dest.left, dest.top, dest.Width(), dest.Height(), Of(source), from.x, from.y, SRCCOPY);
  }
  void Stretch(const Rect& dest, const Canvas& source, const Rect& from) override {
    // COLORONCOLOR drops the rows and columns that are not kept rather than blending them.
    SetStretchBltMode(dc_, COLORONCOLOR);
    StretchBlt(dc_, dest.left, dest.top, dest.Width(), dest.Height(), Of(source), from.left, from.top, from.Width(),
               from.Height(), SRCCOPY);
  }
  void CopyTransparent(const Rect& dest, const Canvas& source, const Rect& from, Colour transparent) override {
    // Pixels of exactly the colour given as transparent are left out of the copy.
    TransparentBlt(dc_, dest.left, dest.top, dest.Width(), dest.Height(), Of(source), from.left, from.top,
                   from.Width(), from.Height(), transparent);
  }
  void SetFont(FontRef font) override {
    // The font reference is held so the HFONT stays alive while the context has it selected.
    font_ = std::move(font);
    // A font of another kind is kept but not selected, and the context's current font stays in
    // use.
    if (auto* f = dynamic_cast<const Win32Font*>(font_.get())) SelectObject(dc_, f->Handle());
  }
  void SetTextColour(Colour colour) override { SetTextColor(dc_, colour); }
  void DrawText(const std::string& utf8, const Rect& rect, uint32_t format) override {
    std::wstring text = Wide(utf8);
    RECT r{rect.left, rect.top, rect.right, rect.bottom};
    SetBkMode(dc_, TRANSPARENT);
    // DT_NOPREFIX draws an ampersand as itself instead of underlining the next character.
    DrawTextW(dc_, text.c_str(), static_cast<int>(text.size()), &r, format | DT_NOPREFIX);
  }
  Size MeasureText(const std::string& utf8) override {
    std::wstring text = Wide(utf8);
    SIZE size{};
    GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return {size.cx, size.cy};
  }
  void Line(Point from, Point to, Colour colour, int width) override {
    HPEN pen = CreatePen(PS_SOLID, width, colour);
    // The old pen is selected back before the new one is deleted, because a selected pen cannot be
    // deleted.
    HGDIOBJ old = SelectObject(dc_, pen);
    MoveToEx(dc_, from.x, from.y, nullptr);
    LineTo(dc_, to.x, to.y);
    SelectObject(dc_, old);
    DeleteObject(pen);
  }
  void Frame(const Rect& rect, Colour colour) override { Frame3d(rect, colour, colour); }
  void Frame3d(const Rect& rect, Colour topLeft, Colour bottomRight) override {
    // Each edge is a one-pixel Fill. For 0,0,10,10 the top row covers x 0 to 8 and the left column
    // y 0 to 8; the right column and the bottom row, in the second colour, take x 9 and y 9,
    // corners included.
    Fill({rect.left, rect.top, rect.right - 1, rect.top + 1}, topLeft);
    Fill({rect.left, rect.top, rect.left + 1, rect.bottom - 1}, topLeft);
    Fill({rect.right - 1, rect.top, rect.right, rect.bottom}, bottomRight);
    Fill({rect.left, rect.bottom - 1, rect.right, rect.bottom}, bottomRight);
  }
  void FrameRounded(const Rect& rect, Size ellipse, Colour colour, int width) override {
    // PS_INSIDEFRAME keeps a wide pen within the rectangle instead of centring it on the edge.
    HPEN pen = CreatePen(PS_INSIDEFRAME, width, colour);
    HGDIOBJ oldPen = SelectObject(dc_, pen);
    // The hollow stock brush leaves the inside unpainted, so only the outline is drawn.
    HGDIOBJ oldBrush = SelectObject(dc_, GetStockObject(NULL_BRUSH));
    RoundRect(dc_, rect.left, rect.top, rect.right, rect.bottom, ellipse.width, ellipse.height);
    SelectObject(dc_, oldBrush);
    SelectObject(dc_, oldPen);
    DeleteObject(pen);
  }
  void FocusFrame(const Rect& rect) override {
    RECT r{rect.left, rect.top, rect.right, rect.bottom};
    DrawFocusRect(dc_, &r);
  }
  void ClipRounded(const Rect& rect, Size ellipse) override {
    // An empty rectangle removes the clipping altogether.
    if (rect.Empty()) {
      SelectClipRgn(dc_, nullptr);
      return;
    }
    // The region's right and bottom edges are exclusive, so each is pushed out by one to cover the
    // whole rectangle. SelectClipRgn keeps a copy, so the region can be deleted right after.
    HRGN region = CreateRoundRectRgn(rect.left, rect.top, rect.right + 1, rect.bottom + 1, ellipse.width, ellipse.height);
    SelectClipRgn(dc_, region);
    DeleteObject(region);
  }
  // GetDIBits and SetDIBits need the bitmap out of its context for a moment.
  std::vector<Colour> Pixels() const override {
    // Row-major, top row first, with one entry per pixel.
    std::vector<Colour> out(static_cast<size_t>(size_.width) * static_cast<size_t>(size_.height));
    // A window context has no bitmap to read as a block, so each pixel is read on its own.
    if (!bitmap_) {
      for (int y = 0; y < size_.height; ++y)
        for (int x = 0; x < size_.width; ++x) out[static_cast<size_t>(y * size_.width + x)] = Pixel({x, y});
      return out;
    }
    BITMAPINFO info = Info();
    std::vector<uint32_t> bgr(out.size());
    // Finishes any pending GDI drawing so the bits read back include it.
    GdiFlush();
    // Swaps the context's first bitmap back in so that bitmap_ is not selected during GetDIBits,
    // and the bitmap is selected again right after.
    HGDIOBJ held = SelectObject(dc_, stock_);
    GetDIBits(dc_, bitmap_, 0, static_cast<UINT>(size_.height), bgr.data(), &info, DIB_RGB_COLORS);
    SelectObject(dc_, held);
    // A 32-bit DIB pixel stores blue in the low byte: 0x00112233 gives red 0x11, green 0x22 and
    // blue 0x33, in the order Rgb takes them.
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = Rgb(static_cast<int>(bgr[i] >> 16 & 0xFF), static_cast<int>(bgr[i] >> 8 & 0xFF),
                   static_cast<int>(bgr[i] & 0xFF));
    return out;
  }
  void SetPixels(const std::vector<Colour>& pixels) override {
    if (!bitmap_) {
      // A window context is written pixel by pixel; entries past the end of the vector are left as
      // they were.
      for (int y = 0; y < size_.height; ++y)
        for (int x = 0; x < size_.width; ++x)
          if (static_cast<size_t>(y * size_.width + x) < pixels.size())
            SetPixel({x, y}, pixels[static_cast<size_t>(y * size_.width + x)]);
      return;
    }
    std::vector<uint32_t> bgr(pixels.size());
    // Repacks each colour the other way, with red in bits 16 to 23 and blue in the low byte, as a
    // 32-bit DIB stores it.
    for (size_t i = 0; i < pixels.size(); ++i)
      bgr[i] = static_cast<uint32_t>(Red(pixels[i]) << 16 | Green(pixels[i]) << 8 | Blue(pixels[i]));
    BITMAPINFO info = Info();
    GdiFlush();
    HGDIOBJ held = SelectObject(dc_, stock_);
    SetDIBits(dc_, bitmap_, 0, static_cast<UINT>(size_.height), bgr.data(), &info, DIB_RGB_COLORS);
    SelectObject(dc_, held);
  }

 private:
  // Reaches the context of another canvas; every canvas this port makes is a Win32Canvas.
  static HDC Of(const Canvas& canvas) { return static_cast<const Win32Canvas&>(canvas).dc_; }
  // Describes the bitmap as 32-bit and top-down, the same layout as the constructor uses, so block
  // reads and writes line up row for row.
  BITMAPINFO Info() const {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size_.width;
    info.bmiHeader.biHeight = -size_.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
  }
  void Attach(HBITMAP bitmap) {
    dc_ = CreateCompatibleDC(nullptr);
    // stock_ keeps the context's first bitmap, to be swapped back in around GetDIBits and
    // SetDIBits.
    stock_ = SelectObject(dc_, bitmap);
    saved_ = SaveDC(dc_);
  }

  Size size_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ stock_ = nullptr;  // the context's own bitmap, put back while the bits are read or written
  HWND window_ = nullptr;
  HDC dc_ = nullptr;
  PAINTSTRUCT paint_{};
  bool painting_ = false;
  int saved_ = 0;
  // Holds the font selected through SetFont so its HFONT lives as long as it is selected.
  FontRef font_;
};

class Win32Drawing : public DrawingPort {
 public:
  std::unique_ptr<Bitmap> CreateBitmap(Size size) override {
    auto bitmap = std::make_unique<Win32Canvas>(size);
    // Fills the new bitmap with white, since the section's pixels start as zero, which is black.
    bitmap->Fill({0, 0, size.width, size.height}, kWhite);
    return bitmap;
  }
  std::unique_ptr<Bitmap> LoadBitmap(const std::string& module, int id) override {
    // An empty module name means the program's own executable. A name must belong to a module that
    // is already loaded, since nothing is loaded here.
    HMODULE from = module.empty() ? GetModuleHandleW(nullptr) : GetModuleHandleW(Wide(module).c_str());
    if (!from) return nullptr;
    auto bitmap = static_cast<HBITMAP>(
        LoadImageW(from, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!bitmap) return nullptr;
    return std::make_unique<Win32Canvas>(bitmap);
  }
  std::unique_ptr<Bitmap> GreyBitmap(Size size, const std::vector<uint8_t>& grey) override {
    // The header is followed by a 256-entry palette, which BITMAPINFO alone has no room for.
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD palette[256];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = size.width;
    info.header.biHeight = -size.height;
    info.header.biPlanes = 1;
    info.header.biBitCount = 8;
    info.header.biCompression = BI_RGB;
    info.header.biClrUsed = 256;
    // Palette entry i is the grey of level i, so a pixel's byte is its brightness.
    for (int i = 0; i < 256; ++i) {
      auto level = static_cast<BYTE>(i);
      info.palette[i] = {level, level, level, 0};
    }
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return nullptr;
    // 8-bit rows are padded to 4 bytes: a width of 5 gives a stride of 8.
    size_t stride = (static_cast<size_t>(size.width) + 3) & ~size_t{3};
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        size_t from = static_cast<size_t>(y) * static_cast<size_t>(size.width) + static_cast<size_t>(x);
        // A short grey vector leaves the remaining pixels black.
        static_cast<uint8_t*>(bits)[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] =
            from < grey.size() ? grey[from] : 0;
      }
    return std::make_unique<Win32Canvas>(bitmap);
  }
  FontRef CreateFont(const FontSpec& spec) override {
    std::wstring face = Wide(spec.face);
    HFONT font = CreateFontW(spec.height, 0, 0, 0, spec.weight, FALSE, FALSE, FALSE,
                             static_cast<DWORD>(spec.charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, static_cast<DWORD>(spec.pitchAndFamily), face.c_str());
    // The font is owned, so it is deleted when the last reference goes.
    return std::make_shared<Win32Font>(spec, font, true);
  }
};

// ---- windows ----

// What a subclassed control had before, and who takes its messages now.
struct Subclassed {
  WNDPROC original = nullptr;
  std::vector<WindowHandler*> chain;  // the latest first
};

// Guards SubclassTable, which Subclass and SubclassProc use from any thread.
std::mutex subclassMutex;
std::map<HWND, Subclassed>& SubclassTable() {
  static std::map<HWND, Subclassed> table;
  return table;
}

// Handlers report results through `handled`; what they leave goes on.
// Sent to a window whose thread holds the capture, so that thread lets it go.
constexpr UINT kReleaseCapture = WM_APP + 0x3F00;

// The window procedure of every subclassed control; it hands each message to the control's
// handlers and then, if none claims it, to the original procedure.
LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kReleaseCapture) {
    ::ReleaseCapture();
    return 0;
  }
  // The entry is copied under the lock and the handlers run after it is freed, so a handler can
  // call Subclass without deadlocking on the mutex.
  Subclassed entry;
  {
    std::lock_guard<std::mutex> lock(subclassMutex);
    auto found = SubclassTable().find(window);
    if (found == SubclassTable().end()) return DefWindowProcW(window, message, wParam, lParam);
    entry = found->second;
    // The last message a window gets: its first procedure is restored and the entry forgotten,
    // while the copy still hands this message to the chain.
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(entry.original));
      SubclassTable().erase(found);
    }
  }
  // Newest first; the first handler to set handled decides the result, and the rest never see the
  // message.
  for (WindowHandler* handler : entry.chain) {
    bool handled = false;
    intptr_t result = handler->OnMessage(Ref(window), message, wParam, lParam, handled);
    if (handled) return result;
  }
  // A message no handler claims goes to the control's first procedure.
  return CallWindowProcW(entry.original, window, message, wParam, lParam);
}

// The procedure of every modal dialog; it finds the dialog's WindowHandler in the window's user
// data.
INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kReleaseCapture) {
    ::ReleaseCapture();
    return TRUE;
  }
  // Null for messages that arrive before WM_INITDIALOG, which then get default handling.
  auto* handler = reinterpret_cast<WindowHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_INITDIALOG) {
    // The handler comes in as the creation parameter and is stored for every later message.
    handler = reinterpret_cast<WindowHandler*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    // Dialogs open centred on the work area.
    RECT box, work;
    GetWindowRect(window, &box);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centres the dialog on the work area, keeping its size and its place in the z-order.
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - (box.right - box.left)) / 2,
                 work.top + (work.bottom - work.top - (box.bottom - box.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Returning FALSE hands the message to the default dialog handling.
  if (!handler) return FALSE;
  bool handled = false;
  intptr_t result = handler->OnMessage(Ref(window), message, wParam, lParam, handled);
  // TRUE, unless the handler answers, lets the dialog place the keyboard focus itself.
  if (message == WM_INITDIALOG) return handled ? result : TRUE;
  if (!handled) return FALSE;
  // Dialog procedures answer through DWLP_MSGRESULT.
  SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

// A dialog template built in memory: DLGTEMPLATE, then its items, each on a
// 4-byte boundary.
class TemplateWriter {
 public:
  // The template is kept as 16-bit words, which is how the dialog template's fields are laid out.
  void Word(WORD value) { bytes_.push_back(value); }
  void Dword(DWORD value) {
    Word(LOWORD(value));
    Word(HIWORD(value));
  }
  void String(const std::wstring& text) {
    // Writes each UTF-16 unit and then a zero terminator.
    for (wchar_t c : text) Word(static_cast<WORD>(c));
    Word(0);
  }
  void Align() {
    // An even number of words is a multiple of 4 bytes, which each item must start on.
    if (bytes_.size() % 2) Word(0);
  }
  const WORD* Data() const { return bytes_.data(); }

 private:
  std::vector<WORD> bytes_;
};

std::wstring ClassFor(const std::string& name) {
  // The predefined control classes go by their names.
  return Wide(name);
}

// A dialog class of another name: the system dialog class under that name.
void RegisterDialogClass(const std::wstring& name) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  // Already registered by this module: nothing more to do.
  if (GetClassInfoExW(GetModuleHandleW(nullptr), name.c_str(), &info)) return;
  // Copies the system dialog class's settings, so the new class behaves as a dialog under its own
  // name.
  GetClassInfoExW(nullptr, L"#32770", &info);
  info.cbSize = sizeof info;
  // The new class belongs to this executable, not to the system.
  info.hInstance = GetModuleHandleW(nullptr);
  info.lpszClassName = name.c_str();
  RegisterClassExW(&info);
}

// A virtual PC's device broadcasts do not reach real windows by themselves:
// the dialog gets a window of the machine, and what arrives there is sent to
// it as WM_DEVICECHANGE, as Windows sends its own broadcasts. Real Windows
// has no machine windows, and the bridge stays idle.
class MachineBroadcastBridge : public WindowHandler {
 public:
  MachineBroadcastBridge(WindowHandler& dialog, MachineWindows machine)
      : dialog_(dialog), machine_(std::move(machine)) {}
  // After the dialog has gone: a send to it then fails at once.
  ~MachineBroadcastBridge() override {
    // Stops the poll thread before the machine window is destroyed, because the thread reads from
    // that window.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (machineWindow_ != kNullHandle) machine_.destroy(machineWindow_);
  }

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam, bool& handled) override {
    // Only a machine that can create windows starts the bridge, which is why it stays idle
    // otherwise.
    if (message == WM_INITDIALOG && machine_.create) Start(window);
    // Asks the poll thread to stop while the dialog is going away; the destructor then waits for
    // it.
    if (message == WM_DESTROY) stop_ = true;
    // Every message still reaches the dialog's own handler, and the bridge never claims one.
    return dialog_.OnMessage(window, message, wParam, lParam, handled);
  }

 private:
  void Start(WindowRef window) {
    machineWindow_ = machine_.create();
    // The thread polls every 10 ms, so events arrive with up to that delay.
    thread_ = std::thread([this, window] {
      constexpr UINT kPollMs = 10;
      while (!stop_) {
        // The data is sent, not posted, so the header stays alive until the dialog has handled it.
        // The 5-second timeout keeps a stuck dialog from blocking the thread for good.
        for (auto& change : machine_.take(machineWindow_))
          SendMessageTimeoutW(H(window), WM_DEVICECHANGE, change.event, reinterpret_cast<LPARAM>(change.header.data()),
                              SMTO_NORMAL, 5000, nullptr);
        ::Sleep(kPollMs);
      }
    });
  }

  WindowHandler& dialog_;
  MachineWindows machine_;
  Handle machineWindow_ = kNullHandle;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Win32Windows : public WindowPort {
 public:
  intptr_t RunModal(const DialogTemplate& dialog, WindowRef owner, WindowHandler& handler) override {
    std::wstring className = Wide(dialog.className);
    if (!className.empty()) RegisterDialogClass(className);
    TemplateWriter t;
    // WS_VISIBLE is removed so the dialog is not shown before WM_INITDIALOG has centred it, since
    // the modal dialog call shows it itself. DS_SETFONT requires the font fields written after the
    // title.
    t.Dword((dialog.style & ~WS_VISIBLE) | WS_POPUP | DS_SETFONT);
    t.Dword(0);
    // Item count, then x, y, width and height in dialog units.
    t.Word(static_cast<WORD>(dialog.controls.size()));
    t.Word(static_cast<WORD>(dialog.bounds.left));
    t.Word(static_cast<WORD>(dialog.bounds.top));
    t.Word(static_cast<WORD>(dialog.bounds.Width()));
    t.Word(static_cast<WORD>(dialog.bounds.Height()));
    t.Word(0);  // no menu
    // A zero word chooses the system dialog class; a string names the class registered above.
    if (className.empty()) {
      t.Word(0);
    } else {
      t.String(className);
    }
    t.String(Wide(dialog.title));
    // The font's point size, then its face name; both are present because of DS_SETFONT.
    t.Word(8);
    t.String(L"MS Shell Dlg");
    for (const auto& control : dialog.controls) {
      t.Align();
      // Every control is a visible child, whatever style the template gives it.
      t.Dword(control.style | WS_CHILD | WS_VISIBLE);
      t.Dword(0);
      t.Word(static_cast<WORD>(control.bounds.left));
      t.Word(static_cast<WORD>(control.bounds.top));
      t.Word(static_cast<WORD>(control.bounds.Width()));
      t.Word(static_cast<WORD>(control.bounds.Height()));
      // The control id is stored in 16 bits, so ids must fit in a WORD.
      t.Word(static_cast<WORD>(control.id));
      t.String(ClassFor(control.className));
      t.String(Wide(control.text));
      // No creation data for the item.
      t.Word(0);
    }
    // The bridge lives on this stack frame, so the dialog's handler is only reached through it and
    // it ends after the modal loop returns.
    MachineBroadcastBridge bridge(handler, CurrentMachineWindows());
    // Blocks until EndDialog, and returns the value passed to it.
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(t.Data()),
                                   H(owner), DialogProc, reinterpret_cast<LPARAM>(&bridge));
  }
  void EndDialog(WindowRef dialog, intptr_t result) override { ::EndDialog(H(dialog), result); }
  int MessageBox(WindowRef owner, const std::string& text, const std::string& title, uint32_t flags) override {
    return MessageBoxW(H(owner), Wide(text).c_str(), Wide(title).c_str(), flags);
  }

  WindowRef CreateControl(WindowRef parent, const ControlTemplate& control) override {
    HWND window = CreateWindowExW(0, ClassFor(control.className).c_str(), Wide(control.text).c_str(),
                                  control.style | WS_CHILD, control.bounds.left, control.bounds.top,
                                  control.bounds.Width(), control.bounds.Height(), H(parent),
                                  reinterpret_cast<HMENU>(static_cast<intptr_t>(control.id)),
                                  GetModuleHandleW(nullptr), nullptr);
    // A new control takes its parent's font; FALSE skips an immediate redraw.
    if (window) SendMessageW(window, WM_SETFONT, SendMessageW(H(parent), WM_GETFONT, 0, 0), FALSE);
    return Ref(window);
  }
  WindowRef Control(WindowRef dialog, int id) override { return Ref(GetDlgItem(H(dialog), id)); }
  int ControlId(WindowRef window) override { return GetDlgCtrlID(H(window)); }
  WindowRef Parent(WindowRef window) override { return Ref(GetParent(H(window))); }
  void Subclass(WindowRef control, WindowHandler& handler) override {
    std::lock_guard<std::mutex> lock(subclassMutex);
    // Makes the entry if the control has none yet.
    Subclassed& entry = SubclassTable()[H(control)];
    // Only the first subclass swaps the window procedure, so original always holds the control's
    // own procedure and not SubclassProc.
    if (!entry.original)
      entry.original = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(H(control), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
    // The newest handler goes to the front, so it is asked first.
    entry.chain.insert(entry.chain.begin(), &handler);
  }

  intptr_t Send(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    return SendMessageW(H(window), message, wParam, lParam);
  }
  bool Post(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    return PostMessageW(H(window), message, wParam, lParam) != 0;
  }
  // Periods are in the system's milliseconds, which a virtual PC may run fast.
  void SetTimer(WindowRef window, uintptr_t id, uint32_t milliseconds) override {
    // A rate of 2 turns 100 system milliseconds into a 50 ms real timer. A rate of zero or less
    // leaves the period unchanged, and anything under 1 ms becomes 1.
    const double rate = CurrentPlatform().system.TimeRate();
    const double real = rate > 0 ? milliseconds / rate : milliseconds;
    ::SetTimer(H(window), id, real < 1 ? 1 : static_cast<UINT>(real), nullptr);
  }
  void KillTimer(WindowRef window, uintptr_t id) override { ::KillTimer(H(window), id); }
  bool PumpMessages() override {
    MSG message;
    // Drains every queued message without waiting, so the caller's loop keeps control.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // The quit message gives false so the caller can stop its loop; messages still queued after
      // it remain for the next call.
      if (message.message == WM_QUIT) return false;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return true;
  }
  void PostQuit(int code) override { PostQuitMessage(code); }
  uint32_t CurrentThreadId() override { return GetCurrentThreadId(); }
  bool PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    return PostThreadMessageW(threadId, message, wParam, lParam) != 0;
  }
  WindowRef FindTopLevel(const std::string& className, const std::string& title) override {
    // An empty class or title is passed as null, which matches any class or any title.
    std::wstring c = Wide(className), t = Wide(title);
    return Ref(FindWindowW(c.empty() ? nullptr : c.c_str(), t.empty() ? nullptr : t.c_str()));
  }

  void PressKey(uint16_t virtualKey) override {
    // One press is a key down followed by a key up.
    keybd_event(static_cast<BYTE>(virtualKey), 0, 0, 0);
    keybd_event(static_cast<BYTE>(virtualKey), 0, KEYEVENTF_KEYUP, 0);
  }

  // Capture belongs to a thread; the port answers for the window that took it
  // through the port, from whichever thread asks.
  void MovePointer(Point screen) override { SetCursorPos(screen.x, screen.y); }
  void SetCapture(WindowRef window) override {
    ::SetCapture(H(window));
    captured_ = window;
  }
  void ReleaseCapture() override {
    // Cleared in the same step, so two releases cannot both act on one capture.
    WindowRef owner = captured_.exchange(0);
    // Only the thread that set the capture can release it, so another thread asks that window's
    // procedure, SubclassProc or DialogProc, to do it.
    if (owner && GetWindowThreadProcessId(H(owner), nullptr) != GetCurrentThreadId()) {
      SendMessageW(H(owner), kReleaseCapture, 0, 0);
    } else {
      ::ReleaseCapture();
    }
  }
  WindowRef Capture() override {
    // GetCapture only sees this thread's capture.
    if (HWND mine = GetCapture()) return Ref(mine);
    WindowRef candidate = captured_;
    if (!candidate) return 0;
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // Otherwise asks the thread of the window captured through the port; a capture that has since
    // ended gives a null window.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(H(candidate), nullptr), &info)) return 0;
    return Ref(info.hwndCapture);
  }
  void SetFocus(WindowRef window) override { ::SetFocus(H(window)); }
  WindowRef Focus() override {
    // GetFocus only sees this thread's focus.
    if (HWND mine = GetFocus()) return Ref(mine);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // Thread 0 stands for the foreground thread, so this gives the window with focus in the
    // foreground.
    return GetGUIThreadInfo(0, &info) ? Ref(info.hwndFocus) : 0;
  }
  // Owner-drawn controls show their state only when painted again.
  void Enable(WindowRef window, bool enabled) override {
    EnableWindow(H(window), enabled);
    InvalidateRect(H(window), nullptr, TRUE);
  }
  bool IsEnabled(WindowRef window) override { return IsWindowEnabled(H(window)) != 0; }
  void Show(WindowRef window, bool shown) override { ShowWindow(H(window), shown ? SW_SHOW : SW_HIDE); }
  bool IsVisible(WindowRef window) override { return IsWindowVisible(H(window)) != 0; }

  void Move(WindowRef window, const Rect& bounds) override {
    MoveWindow(H(window), bounds.left, bounds.top, bounds.Width(), bounds.Height(), TRUE);
  }
  Rect Bounds(WindowRef window) override {
    RECT r;
    GetWindowRect(H(window), &r);
    // A child's rectangle is turned from screen coordinates into its parent's client coordinates,
    // the frame CreateControl and Move use; a top-level window stays in screen coordinates.
    if (HWND parent = GetParent(H(window)); parent && (GetWindowLongW(H(window), GWL_STYLE) & WS_CHILD))
      MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right, r.bottom};
  }
  Rect ScreenRect(WindowRef window) override {
    RECT r;
    GetClientRect(H(window), &r);
    // Two points, the top-left and bottom-right corners, are turned into screen coordinates.
    MapWindowPoints(H(window), nullptr, reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right, r.bottom};
  }
  Rect WorkArea() override {
    RECT r;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return {r.left, r.top, r.right, r.bottom};
  }
  void Centre(WindowRef window) override {
    Rect box = Bounds(window), work = WorkArea();
    // The window's size is kept and only its position changes.
    SetWindowPos(H(window), nullptr, work.left + (work.Width() - box.Width()) / 2,
                 work.top + (work.Height() - box.Height()) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  std::string Text(WindowRef window) override {
    int n = GetWindowTextLengthW(H(window));
    // One extra character for the terminator GetWindowTextW writes, dropped again by the resize.
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(H(window), text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    return Utf8(text);
  }
  void SetText(WindowRef window, const std::string& utf8) override { SetWindowTextW(H(window), Wide(utf8).c_str()); }
  std::string ClassName(WindowRef window) override {
    wchar_t name[256] = {};
    // Names longer than 255 characters are cut short.
    GetClassNameW(H(window), name, 256);
    return Utf8(name);
  }
  uint32_t Style(WindowRef window) override { return static_cast<uint32_t>(GetWindowLongW(H(window), GWL_STYLE)); }
  void SetStyle(WindowRef window, uint32_t style) override {
    SetWindowLongW(H(window), GWL_STYLE, static_cast<LONG>(style));
  }
  FontRef DialogFont(WindowRef window) override {
    auto font = reinterpret_cast<HFONT>(SendMessageW(H(window), WM_GETFONT, 0, 0));
    // A window with no font of its own falls back to the stock GUI font.
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTW info{};
    GetObjectW(font, sizeof info, &info);
    FontSpec spec;
    spec.height = info.lfHeight;
    spec.weight = info.lfWeight;
    spec.charset = info.lfCharSet;
    spec.pitchAndFamily = info.lfPitchAndFamily;
    spec.face = Utf8(info.lfFaceName);
    // The font belongs to the window or the stock set, so it is marked not owned and is never
    // deleted here.
    return std::make_shared<Win32Font>(spec, font, false);
  }

  // On real Windows the window itself is the target for device notifications.
  Handle DeviceNotificationTarget(WindowRef window) override { return static_cast<Handle>(window); }
  void Invalidate(WindowRef window) override { InvalidateRect(H(window), nullptr, TRUE); }
  // The window and its children, as the virtual desktop paints them.
  void Update(WindowRef window) override {
    // Paints the window and all its children now instead of waiting for the paint messages.
    RedrawWindow(H(window), nullptr, nullptr, RDW_UPDATENOW | RDW_ERASENOW | RDW_ALLCHILDREN);
  }
  std::unique_ptr<Canvas> BeginPaint(WindowRef window) override {
    return std::make_unique<Win32Canvas>(H(window), true);
  }
  std::unique_ptr<Canvas> WindowCanvas(WindowRef window) override {
    return std::make_unique<Win32Canvas>(H(window), false);
  }

 private:
  // The window last captured through this port, or 0; it is atomic because other threads read and
  // clear it.
  std::atomic<WindowRef> captured_{0};
};

}  // namespace

// Builds the UI once on its first call; the windows and drawing adapters are function-local
// statics shared by every caller.
Ui& Win32Ui() {
  static Win32Windows windows;
  static Win32Drawing drawing;
  static Ui ui{windows, drawing};
  return ui;
}

}  // namespace kvr::platform::win32
