/*
 * Simulates a windowing desktop in software. Windows live in a map keyed by number under one
 * mutex, each belongs to the thread that created it, and every thread has a queue of sent and
 * posted items. A thread running a modal loop (RunModal into RunLoop) or PumpMessages takes, in
 * order: sent items, posted items, then one paint of an invalid visible window, then one due
 * timer. Between rounds it collects messages left by other processes through SharedWindows and
 * device broadcasts. Handlers run with the mutex released so they may call back in, and all
 * drawing goes to one PixelBuffer per top-level window that its children share through offset
 * canvases.
 */
#include "platform/sim/desktop/virtual_desktop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>

#include <unistd.h>

#include "platform/sim/desktop/bitmap_resources.h"
#include "platform/sim/desktop/font_engine.h"

namespace kvr::platform::sim {

namespace {

// Fill of new top-level surfaces and of a top-level window's background erase.
constexpr Colour kButtonFace = 0xF0F0F0;
constexpr uint32_t kDialogCentre = 0x0800;  // DS_CENTER
// How long an idle loop sleeps before it looks at the clock again (real time):
// a stepped clock moves without telling anyone.
constexpr auto kPollSlice = std::chrono::milliseconds(2);

// A font that only carries its spec, handed to canvases through windows.
class SimFont : public Font {
 public:
  explicit SimFont(const FontSpec& spec) : spec_(spec) {}
  const FontSpec& Spec() const override { return spec_; }

 private:
  FontSpec spec_;
};

// Case-insensitive comparison with the length checked first, so "button" matches "Button" but
// "Buttons" does not.
bool IsClass(const std::string& name, const char* wanted) {
  if (name.size() != std::char_traits<char>::length(wanted)) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(wanted[i])))
      return false;
  return true;
}

}  // namespace

// One window's state. Parent, owner and children are window numbers looked up through Find, so a
// destroyed relative shows up as a failed lookup rather than a dangling pointer.
struct VirtualDesktop::Window {
  WindowRef ref = 0;
  WindowRef parent = 0;
  WindowRef owner = 0;
  std::vector<WindowRef> children;
  std::string className;
  std::string text;
  uint32_t style = 0;
  int id = 0;
  Rect bounds;
  WindowHandler* procedure = nullptr;
  std::vector<WindowHandler*> subclasses;  // the latest first
  // The creating thread: its queue receives the window's posted and sent items, and only its loop
  // paints the window and fires its timers.
  std::thread::id thread;
  // Set by InvalidateLocked for the window and its whole subtree, and cleared by PaintLocked.
  bool invalid = false;
  std::shared_ptr<PixelBuffer> surface;  // top-level windows
  FontRef font;
  bool dialog = false;
  // Set by EndDialog; RunLoop returns when it sees this flag.
  bool ended = false;
  intptr_t result = 0;
  // Check state, read and written through the get-check and set-check messages in
  // DefaultProcessing.
  int check = 0;
  // True from a button's left press until its release, and drawn as the pressed face.
  bool pressed = false;
  // Obtained from the machine's device windows for modal dialogs only, and only when the machine
  // offers create.
  Handle deviceWindow = kNullHandle;
  struct Timer {
    uintptr_t id;
    uint32_t period;
    // Time on now_'s millisecond scale at which the timer fires next.
    uint64_t due;
  };
  std::vector<Timer> timers;
};

struct VirtualDesktop::Item {
  WindowRef window = 0;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  // Sent (not posted) messages: where the answer goes.
  std::shared_ptr<std::pair<bool, intptr_t>> reply;
  // Bytes that lParam points to while the message is handled (device broadcasts).
  std::shared_ptr<std::vector<uint8_t>> payload;
};

struct VirtualDesktop::Queue {
  std::deque<Item> sent;
  std::deque<Item> posted;
  // Set by PostQuit or by a quit posted to the thread; PumpMessages reports it once and clears it.
  bool quit = false;
  // Modal loops running on the thread. At 0 nobody takes its queue, so Send delivers directly and
  // WaitIdle ignores the thread.
  int loops = 0;
  // True only while RunLoop sleeps with nothing to do; WaitIdle requires it of every looping
  // thread.
  bool waiting = false;
};

VirtualDesktop::VirtualDesktop(SimClock& clock, Size screen)
    : VirtualDesktop([&clock] { return clock.NowMilliseconds(); }, screen) {
  // Only this constructor keeps the clock, which ScriptedUser::Wait steps or sleeps on.
  clock_ = &clock;
}

VirtualDesktop::VirtualDesktop(std::function<uint64_t()> now, Size screen)
    : now_(std::move(now)), screen_(screen), ui_{*this, *this} {
  // Window numbers differ between processes (and desktops) of one machine.
  static std::atomic<uint32_t> instances{0};
  // The process id in the high bits and a per-process instance count below them keep numbers apart
  // across processes and desktops. CreateWindowLocked then counts up from here in steps of 4.
  nextRef_ = (static_cast<WindowRef>(getpid() & 0xFFFFF) << 36) | (static_cast<WindowRef>(instances++ & 0xFF) << 28) |
             0x10010;
  FontSpec spec;
  spec.height = 13;
  spec.face = "MS Shell Dlg";
  // Every window starts with this font; CreateControl then gives a control its parent's font.
  dialogFont_ = std::make_shared<SimFont>(spec);
}

VirtualDesktop::~VirtualDesktop() = default;

void VirtualDesktop::ShareWindowsIn(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any earlier folder; windows published there are not withdrawn from it.
  shared_ = std::make_unique<SharedWindows>(folder);
}

void VirtualDesktop::JoinDeviceBroadcasts(DeviceWindows machine) {
  std::lock_guard<std::mutex> lock(mutex_);
  machine_ = std::move(machine);
}

// Device notifications go to the top-level window, whichever of its windows is asked about.
Handle VirtualDesktop::DeviceNotificationTarget(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* top = TopOf(Find(window));
  return top ? top->deviceWindow : kNullHandle;
}

void VirtualDesktop::TakeOutsideMessagesLocked() {
  // The thread's own messages: a quit ends its pump, the rest have no window
  // to go to, as with a message loop that dispatches them.
  const uint32_t me = CurrentThreadId();
  // Items this desktop's PostToThread stored for the thread come first, then those left in the
  // shared folder.
  std::deque<SharedWindows::Posted> forThread;
  if (auto found = threadPosts_.find(me); found != threadPosts_.end()) {
    forThread.swap(found->second);
    threadPosts_.erase(found);
  }
  if (shared_)
    for (const auto& posted : shared_->TakeForThread(me)) forThread.push_back(posted);
  if (!forThread.empty()) {
    Queue& queue = QueueOf(std::this_thread::get_id());
    for (const auto& posted : forThread) {
      // A quit only sets the flag and never becomes a queued item.
      if (posted.message == msg::kQuit) queue.quit = true;
      else queue.posted.push_back({0, posted.message, posted.wParam, posted.lParam, nullptr, nullptr});
    }
  }
  // Only the calling thread's top-level windows collect; another thread's windows wait for that
  // thread's own loop.
  for (WindowRef top : topLevels_) {
    Window* window = Find(top);
    if (window->thread != std::this_thread::get_id()) continue;
    Queue& queue = QueueOf(window->thread);
    if (shared_)
      for (const auto& posted : shared_->Take(top))
        queue.posted.push_back({top, posted.message, posted.wParam, posted.lParam, nullptr, nullptr});
    if (machine_.take && window->deviceWindow != kNullHandle)
      for (auto& change : machine_.take(window->deviceWindow)) {
        // The header bytes ride along as payload, and DispatchOne points lParam at them just
        // before delivery, so they live exactly as long as the item.
        auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(change.header));
        queue.posted.push_back({top, msg::kDeviceChange, change.event, 0, nullptr, bytes});
      }
  }
}

// Null for unknown or destroyed windows and for 0, which is never a window number.
VirtualDesktop::Window* VirtualDesktop::Find(WindowRef window) {
  auto found = windows_.find(window);
  return found == windows_.end() ? nullptr : found->second.get();
}

VirtualDesktop::Window* VirtualDesktop::TopOf(Window* window) {
  while (window && window->parent) window = Find(window->parent);
  return window;
}

VirtualDesktop::Queue& VirtualDesktop::QueueOf(std::thread::id thread) {
  // Creates the thread's queue on first use, so any thread id yields a valid queue.
  auto& queue = queues_[thread];
  if (!queue) queue = std::make_unique<Queue>();
  return *queue;
}

WindowRef VirtualDesktop::CreateWindowLocked(WindowRef parent, const std::string& className, const std::string& text,
                                             uint32_t style, int id, const Rect& bounds) {
  // Called with mutex_ held; the parent must be 0 or an existing window, because it is
  // dereferenced unchecked.
  auto window = std::make_unique<Window>();
  window->ref = nextRef_;
  // Counting in fours from the start value keeps the low two bits of every number clear.
  nextRef_ += 4;
  window->parent = parent;
  window->className = className;
  window->text = text;
  window->style = style;
  window->id = id;
  window->bounds = bounds;
  window->thread = std::this_thread::get_id();
  window->font = dialogFont_;
  if (parent) {
    Find(parent)->children.push_back(window->ref);
  } else {
    // Only top-level windows own a surface, sized to their bounds and filled with the button face;
    // children draw into their top's surface.
    window->surface = std::make_shared<PixelBuffer>(bounds.Width(), bounds.Height(), kButtonFace);
    topLevels_.push_back(window->ref);
  }
  WindowRef ref = window->ref;
  windows_[ref] = std::move(window);
  return ref;
}

void VirtualDesktop::DestroyWindow(WindowRef ref) {
  std::vector<WindowRef> children;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* window = Find(ref);
    if (!window) return;
    // The child list is copied under the lock, and the lock is dropped before recursing, because
    // each destroy message runs handlers unlocked.
    children = window->children;
  }
  for (WindowRef child : children) DestroyWindow(child);
  // The destroy message arrives while the window is still in the map, children first, so handlers
  // can still query it.
  Deliver(ref, msg::kDestroy, 0, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  Window* window = Find(ref);
  // A handler may have destroyed the window already during its destroy message.
  if (!window) return;
  if (Window* parent = Find(window->parent)) {
    auto& list = parent->children;
    list.erase(std::remove(list.begin(), list.end(), ref), list.end());
  }
  topLevels_.erase(std::remove(topLevels_.begin(), topLevels_.end(), ref), topLevels_.end());
  // Only top-level windows are published, so only they are withdrawn.
  if (shared_ && !window->parent) shared_->Withdraw(ref);
  if (machine_.destroy && window->deviceWindow != kNullHandle) machine_.destroy(window->deviceWindow);
  if (capture_ == ref) capture_ = 0;
  if (focus_ == ref) focus_ = 0;
  windows_.erase(ref);
  // Wakes Send loops waiting on this window, which then see it gone and give up with 0.
  changed_.notify_all();
}

// ---- messages ----

intptr_t VirtualDesktop::Deliver(WindowRef ref, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Subclasses run latest first and then the window procedure; the first that sets handled
  // supplies the result, and otherwise DefaultProcessing does. The chain is copied under the lock
  // and called without it.
  std::vector<WindowHandler*> chain;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Window* window = Find(ref);
    if (!window) return 0;
    chain = window->subclasses;
    if (window->procedure) chain.push_back(window->procedure);
  }
  for (WindowHandler* handler : chain) {
    bool handled = false;
    intptr_t result = handler->OnMessage(ref, message, wParam, lParam, handled);
    if (handled) return result;
  }
  return DefaultProcessing(ref, message, wParam, lParam);
}

intptr_t VirtualDesktop::Send(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::unique_lock<std::mutex> lock(mutex_);
  Window* target = Find(window);
  if (!target) return 0;
  std::thread::id owner = target->thread;
  // Delivered directly on the owner's own thread, or when the owner runs no modal loop, since no
  // one would take a queued item then.
  if (owner == std::this_thread::get_id() || QueueOf(owner).loops == 0) {
    lock.unlock();
    return Deliver(window, message, wParam, lParam);
  }
  // Another thread's window: its thread answers, as Windows does; meanwhile
  // this thread answers what is sent to it, so two threads sending to each
  // other do not lock up.
  auto reply = std::make_shared<std::pair<bool, intptr_t>>(false, 0);
  // The owner's loop takes sent items before posted ones and fills this reply after delivery.
  QueueOf(owner).sent.push_back({window, message, wParam, lParam, reply, nullptr});
  changed_.notify_all();
  Queue& mine = QueueOf(std::this_thread::get_id());
  // For example, thread A sends to B's window while B sends to A's. Each thread answers the
  // other's item from its own sent queue here, then sees its own reply arrive.
  while (!reply->first) {
    if (!mine.sent.empty()) {
      Item item = mine.sent.front();
      mine.sent.pop_front();
      lock.unlock();
      intptr_t result = Deliver(item.window, item.message, item.wParam, item.lParam);
      lock.lock();
      *item.reply = {true, result};
      changed_.notify_all();
      continue;
    }
    // If the target was destroyed meanwhile, the result is 0 instead of waiting forever.
    if (!Find(window)) return 0;
    // Woken by a reply's notify, or after 2 ms at the latest.
    changed_.wait_for(lock, kPollSlice);
  }
  return reply->second;
}

bool VirtualDesktop::Post(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* target = Find(window);
  // An unknown number may belong to another process's window; the shared folder decides, and
  // without one the post fails.
  if (!target) return shared_ && shared_->Post(window, message, wParam, lParam);
  QueueOf(target->thread).posted.push_back({window, message, wParam, lParam, nullptr, nullptr});
  changed_.notify_all();
  return true;
}

void VirtualDesktop::PostQuit(int) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The exit code is not kept; only the flag is set.
  QueueOf(std::this_thread::get_id()).quit = true;
  changed_.notify_all();
}

// The kernel thread id, the same number PostToThread checks under /proc.
uint32_t VirtualDesktop::CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

bool VirtualDesktop::PostToThread(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::error_code ignored;
  std::lock_guard<std::mutex> lock(mutex_);
  // On a shared machine through its folder: the thread may pump another
  // process's desktop, or another module's desktop in this process, as a
  // Windows thread has one queue whichever module posts to it.
  if (shared_) {
    // With a shared folder, any thread on the machine with a /proc entry can receive posts.
    // Without one, only threads of this process can, held in threadPosts_ until that thread
    // collects them.
    if (!std::filesystem::exists("/proc/" + std::to_string(threadId), ignored)) return false;
    shared_->PostToThread(threadId, message, wParam, lParam);
    return true;
  }
  if (!std::filesystem::exists("/proc/self/task/" + std::to_string(threadId), ignored)) return false;
  threadPosts_[threadId].push_back({message, wParam, lParam});
  changed_.notify_all();
  return true;
}

void VirtualDesktop::SetTimer(WindowRef window, uintptr_t id, uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* target = Find(window);
  if (!target) return;
  auto& timers = target->timers;
  // Setting an id that already exists replaces the old timer instead of adding a second one.
  timers.erase(std::remove_if(timers.begin(), timers.end(), [id](const Window::Timer& t) { return t.id == id; }),
               timers.end());
  // For example, SetTimer(w, 1, 0) fires every 10 ms, the first time 10 ms from now.
  uint32_t period = std::max<uint32_t>(milliseconds, 10);  // USER_TIMER_MINIMUM
  timers.push_back({id, period, now_() + period});
  changed_.notify_all();
}

void VirtualDesktop::KillTimer(WindowRef window, uintptr_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Window* target = Find(window)) {
    auto& timers = target->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [id](const Window::Timer& t) { return t.id == id; }),
                 timers.end());
  }
}

bool VirtualDesktop::DispatchOne(std::unique_lock<std::mutex>& lock) {
  // Does at most one piece of work for the calling thread and tells whether it did: the first sent
  // item, else the first posted item, else one paint, else one due timer. Called with the lock
  // held, it unlocks around each delivery.
  Queue& queue = QueueOf(std::this_thread::get_id());
  for (auto* list : {&queue.sent, &queue.posted}) {
    if (list->empty()) continue;
    Item item = list->front();
    list->pop_front();
    // The local item copy keeps the payload bytes alive while the handler reads them through
    // lParam.
    if (item.payload) item.lParam = reinterpret_cast<intptr_t>(item.payload->data());
    lock.unlock();
    intptr_t result = Deliver(item.window, item.message, item.wParam, item.lParam);
    lock.lock();
    // Fills the sender's reply slot; the notify below wakes the waiting Send.
    if (item.reply) *item.reply = {true, result};
    changed_.notify_all();
    return true;
  }
  // Painting comes once the queue is empty, parents before their children.
  std::function<Window*(WindowRef)> invalid = [&](WindowRef ref) -> Window* {
    // Searches depth first from each top-level window, skipping hidden subtrees, for the first
    // invalid window this thread owns; a parent is found before its children.
    Window* window = Find(ref);
    if (!window || !(window->style & style::kVisible)) return nullptr;
    if (window->invalid && window->thread == std::this_thread::get_id()) return window;
    for (WindowRef child : window->children)
      if (Window* found = invalid(child)) return found;
    return nullptr;
  };
  for (WindowRef top : topLevels_)
    if (Window* window = invalid(top)) {
      PaintLocked(lock, window);
      return true;
    }
  // Timers last, as WM_TIMER is made only when nothing else waits.
  uint64_t now = now_();
  // Only one due timer is delivered per call. Its next due time is now plus the period, so a late
  // timer fires once rather than once per missed period: with period 10, due 100 and now 135, it
  // fires once and is next due at 145.
  for (auto& [ref, window] : windows_) {
    if (window->thread != std::this_thread::get_id()) continue;
    for (auto& timer : window->timers) {
      if (timer.due > now) continue;
      timer.due = now + timer.period;
      WindowRef target = ref;
      uintptr_t id = timer.id;
      lock.unlock();
      Deliver(target, msg::kTimer, id, 0);
      lock.lock();
      return true;
    }
  }
  return false;
}

void VirtualDesktop::PaintLocked(std::unique_lock<std::mutex>& lock, Window* window) {
  // A window paints over its children (dialogs do not clip them), so they paint again after it.
  for (WindowRef child : window->children)
    if (Window* c = Find(child)) InvalidateLocked(c);
  // Cleared before painting, so an invalidation made during the paint schedules another one.
  window->invalid = false;
  WindowRef ref = window->ref;
  lock.unlock();
  Deliver(ref, msg::kEraseBackground, 0, 0);
  Deliver(ref, msg::kPaint, 0, 0);
  lock.lock();
}

void VirtualDesktop::RunLoop(WindowRef dialog) {
  // Runs until the dialog is ended or gone. When dispatch finds nothing, it collects outside
  // messages; if none came, it marks the thread waiting and sleeps at most 2 ms, since a stepped
  // clock can make a timer due without any notify.
  std::unique_lock<std::mutex> lock(mutex_);
  Queue& queue = QueueOf(std::this_thread::get_id());
  while (true) {
    Window* window = Find(dialog);
    if (!window || window->ended) return;
    if (DispatchOne(lock)) continue;
    TakeOutsideMessagesLocked();
    // Only newly posted items restart the round at once; anything else goes through the short
    // sleep.
    if (!queue.posted.empty()) continue;
    queue.waiting = true;
    changed_.notify_all();
    changed_.wait_for(lock, kPollSlice);
    queue.waiting = false;
  }
}

bool VirtualDesktop::PumpMessages() {
  // Dispatches everything the thread has without waiting, collecting outside messages once at the
  // start. Returns false, once, when a quit was flagged.
  std::unique_lock<std::mutex> lock(mutex_);
  Queue& queue = QueueOf(std::this_thread::get_id());
  TakeOutsideMessagesLocked();
  while (DispatchOne(lock)) {
  }
  if (queue.quit) {
    queue.quit = false;
    return false;
  }
  return true;
}

bool VirtualDesktop::WaitIdle(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(mutex_);
  // Idle means every thread running a modal loop is waiting with empty queues, and none of those
  // threads' visible windows is invalid or has a due timer. Threads without a loop are ignored
  // entirely.
  auto idle = [&] {
    uint64_t now = now_();
    for (auto& [thread, queue] : queues_) {
      if (queue->loops == 0) continue;
      if (!queue->waiting || !queue->sent.empty() || !queue->posted.empty()) return false;
    }
    for (auto& [ref, window] : windows_) {
      if (QueueOf(window->thread).loops == 0) continue;
      if (window->invalid && (window->style & style::kVisible)) return false;
      for (const auto& timer : window->timers)
        if (timer.due <= now) return false;
    }
    return true;
  };
  while (!idle()) {
    // Checked once more after a timeout, so a state that turned idle right at the deadline still
    // counts; otherwise the result is false.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !idle()) return false;
  }
  return true;
}

// ---- dialogs ----

intptr_t VirtualDesktop::RunModal(const DialogTemplate& dialog, WindowRef owner, WindowHandler& handler) {
  // Dialog units of the dialog font: 4 across and 8 down make one average
  // character (6 x 13 pixels).
  auto pixels = [](const Rect& units) {
    // For example, bounds of 200 x 100 units become 300 x 162 pixels (200 * 6 / 4 and 100 * 13 /
    // 8, rounded down).
    return Rect{units.left * 6 / 4, units.top * 13 / 8, units.right * 6 / 4, units.bottom * 13 / 8};
  };
  WindowRef ref;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Rect size = pixels(dialog.bounds);
    // The window starts at (0, 0) until Centre moves it onto the work area.
    Rect bounds{0, 0, size.Width(), size.Height()};
    ref = CreateWindowLocked(0, dialog.className.empty() ? "#32770" : dialog.className, dialog.title,
                             (dialog.style | style::kPopup) & ~style::kVisible, 0, bounds);
    Window* window = Find(ref);
    window->procedure = &handler;
    window->dialog = true;
    if (machine_.create) window->deviceWindow = machine_.create();
    window->owner = owner;
    for (const auto& control : dialog.controls)
      CreateWindowLocked(ref, control.className, control.text, control.style | style::kChild | style::kVisible,
                         control.id, pixels(control.bounds));
    // Disabling the owner's top-level window makes WindowAt return no window over it while the
    // dialog runs.
    if (Window* top = TopOf(Find(owner))) top->style |= style::kDisabled;
    // Counted before the loop starts, so Send queues to this thread and WaitIdle watches it from
    // the first message on.
    QueueOf(std::this_thread::get_id()).loops++;
  }
  Centre(ref);
  Deliver(ref, msg::kInitDialog, 0, 0);
  Show(ref, true);
  RunLoop(ref);
  intptr_t result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result = Find(ref) ? Find(ref)->result : 0;
    // The owner is enabled again before the dialog window is destroyed.
    if (Window* top = TopOf(Find(owner))) top->style &= ~style::kDisabled;
  }
  DestroyWindow(ref);
  std::lock_guard<std::mutex> lock(mutex_);
  // The loop count falls only after destruction, so destroy messages sent from other threads still
  // queue to this thread. With the loop gone, though, they can only be answered while this thread
  // itself waits in Send.
  QueueOf(std::this_thread::get_id()).loops--;
  changed_.notify_all();
  return result;
}

void VirtualDesktop::EndDialog(WindowRef dialog, intptr_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only marks the dialog; RunLoop sees the mark on its next round, after the current handler
  // returns.
  if (Window* window = Find(dialog)) {
    window->ended = true;
    window->result = result;
  }
  changed_.notify_all();
}

// The system's message box, laid out as Windows lays it out in outline:
// an icon-less text block over a row of buttons, right-aligned.
class DesktopMessageBox : public WindowHandler {
 public:
  DesktopMessageBox(VirtualDesktop& desktop, std::string text, uint32_t flags)
      : desktop_(desktop), text_(std::move(text)), flags_(flags) {}

  intptr_t OnMessage(WindowRef window, uint32_t message, uintptr_t wParam, intptr_t, bool& handled) override {
    if (message == msg::kCommand) {
      handled = true;
      // Any command ends the box with the low 16 bits of wParam, which for a button click posted
      // by DefaultProcessing is the button's id.
      desktop_.EndDialog(window, static_cast<intptr_t>(wParam & 0xFFFF));
    } else if (message == msg::kPaint) {
      handled = true;
      auto canvas = desktop_.BeginPaint(window);
      Size extent = canvas->Extent();
      // A title strip kTitle pixels high, the text area below it, and 44 pixels at the bottom left
      // to the buttons, which paint themselves as children afterwards.
      canvas->Fill({0, 0, extent.width, kTitle}, 0x8B4513);
      canvas->SetFont(desktop_.DialogFont(window));
      canvas->SetTextColour(kWhite);
      canvas->DrawText(desktop_.Text(window), {8, 0, extent.width - 8, kTitle}, kTextSingleLine | kTextVCentre);
      canvas->Fill({0, kTitle, extent.width, extent.height - 44}, kWhite);
      canvas->SetTextColour(kBlack);
      canvas->DrawText(text_, {16, kTitle + 16, extent.width - 16, extent.height - 44}, kTextWordBreak);
      canvas->Frame({0, 0, extent.width, extent.height}, 0x808080);
    }
    return 0;
  }

  static constexpr int kTitle = 24;

 private:
  VirtualDesktop& desktop_;
  std::string text_;
  uint32_t flags_;
};

int VirtualDesktop::MessageBox(WindowRef owner, const std::string& text, const std::string& title, uint32_t flags) {
  std::vector<std::pair<int, std::string>> buttons;
  // Only the low four bits choose the buttons, and any type other than OK-Cancel or Yes-No gives a
  // single OK.
  switch (flags & 0xF) {
    case box::kOkCancel: buttons = {{box::kIdOk, "OK"}, {box::kIdCancel, "Cancel"}}; break;
    case box::kYesNo: buttons = {{box::kIdYes, "&Yes"}, {box::kIdNo, "&No"}}; break;
    default: buttons = {{box::kIdOk, "OK"}}; break;
  }
  // Width from the text (within reason), height from the wrapped lines.
  PixelCanvas measure(Size{1, 1});
  measure.SetFont(dialogFont_);
  Size line = measure.MeasureText(text);
  // For example, text 300 pixels wide with two buttons gives clamp(348, 216, 520) = 348.
  int width = std::clamp(line.width + 48, 88 * static_cast<int>(buttons.size()) + 40, 520);
  // The text width divided by the text area width (width - 40), rounded down, plus one, then one
  // spare line: for 348 wide, (300 + 308) / 308 = 1, then 2.
  int lines = std::max(1, (line.width + width - 40) / std::max(1, width - 40)) + 1;
  // With 13-pixel lines, two lines give 24 + 32 + 26 + 44 = 126 pixels.
  int height = DesktopMessageBox::kTitle + 32 + lines * line.height + 44;
  DialogTemplate dialog;
  dialog.title = title;
  // In dialog units, rounded up so the pixel size is at least the one wanted.
  dialog.bounds = {0, 0, (width * 4 + 5) / 6, (height * 8 + 12) / 13};
  int right = dialog.bounds.right - 7;
  // Buttons are placed from the right, last one first, each 50 units wide with 6 between them and
  // 7 units from the right and bottom edges.
  for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
    dialog.controls.push_back({it->first, "Button", it->second, style::kTabStop,
                               {right - 50, dialog.bounds.bottom - 21, right, dialog.bounds.bottom - 7}});
    right -= 56;
  }
  // The handler lives on this stack frame, which outlasts the whole modal loop.
  DesktopMessageBox handler(*this, text, flags);
  return static_cast<int>(RunModal(dialog, owner, handler));
}

// ---- window state ----

WindowRef VirtualDesktop::CreateControl(WindowRef parent, const ControlTemplate& control) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* owner = Find(parent);
  if (!owner) return 0;
  // A control is always a child and takes its parent's font; it is invalidated only when it is
  // created visible.
  WindowRef ref = CreateWindowLocked(parent, control.className, control.text, control.style | style::kChild,
                                     control.id, control.bounds);
  Window* window = Find(ref);
  window->font = owner->font;
  if (window->style & style::kVisible) InvalidateLocked(window);
  return ref;
}

WindowRef VirtualDesktop::Control(WindowRef dialog, int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* window = Find(dialog);
  if (!window) return 0;
  // Only direct children are searched, and the first one with that id wins.
  for (WindowRef child : window->children)
    if (Find(child)->id == id) return child;
  return 0;
}

int VirtualDesktop::ControlId(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  return found ? found->id : 0;
}

WindowRef VirtualDesktop::Parent(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  return found ? found->parent : 0;
}

void VirtualDesktop::Subclass(WindowRef control, WindowHandler& handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Inserted at the front, so the latest subclass sees messages first in Deliver.
  if (Window* found = Find(control)) found->subclasses.insert(found->subclasses.begin(), &handler);
}

WindowRef VirtualDesktop::FindTopLevel(const std::string& className, const std::string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The newest local top-level window wins, and other processes' published windows are searched
  // only when no local one matches.
  for (auto it = topLevels_.rbegin(); it != topLevels_.rend(); ++it) {
    Window* window = Find(*it);
    if ((className.empty() || IsClass(window->className, className.c_str())) &&
        (title.empty() || window->text == title))
      return *it;
  }
  return shared_ ? shared_->Find(className, title) : 0;
}

void VirtualDesktop::PressKey(uint16_t virtualKey) {
  WindowRef foreground = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The newest visible top-level window counts as the foreground; keys are posted to it, not to
    // the focused control.
    for (auto it = topLevels_.rbegin(); it != topLevels_.rend() && !foreground; ++it)
      if (Find(*it)->style & style::kVisible) foreground = *it;
  }
  if (!foreground) return;
  Post(foreground, msg::kKeyDown, virtualKey, 0);
  Post(foreground, msg::kKeyUp, virtualKey, 0);
}

// Only remembered: on the virtual desktop mouse messages come from the scripted user.
void VirtualDesktop::MovePointer(Point screen) {
  std::lock_guard<std::mutex> lock(mutex_);
  pointer_ = screen;
}

void VirtualDesktop::SetCapture(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An unknown window clears the capture instead of setting it.
  capture_ = Find(window) ? window : 0;
}

void VirtualDesktop::ReleaseCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  capture_ = 0;
}

WindowRef VirtualDesktop::Capture() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capture_;
}

void VirtualDesktop::SetFocus(WindowRef window) {
  WindowRef old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = focus_;
    focus_ = Find(window) ? window : 0;
    // Both the old and the new focus repaint, since a button's frame shows focus.
    if (Window* was = Find(old)) InvalidateLocked(was);
    if (Window* now = Find(focus_)) InvalidateLocked(now);
  }
}

WindowRef VirtualDesktop::Focus() {
  std::lock_guard<std::mutex> lock(mutex_);
  return focus_;
}

void VirtualDesktop::Enable(WindowRef window, bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Window* found = Find(window)) {
    uint32_t before = found->style;
    found->style = enabled ? before & ~style::kDisabled : before | style::kDisabled;
    // Repaints only when the disabled bit actually changed.
    if (before != found->style) InvalidateLocked(found);
  }
}

bool VirtualDesktop::IsEnabled(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  return found && !(found->style & style::kDisabled);
}

void VirtualDesktop::Show(WindowRef window, bool shown) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  if (!found) return;
  bool was = found->style & style::kVisible;
  if (was == shown) return;
  found->style = shown ? found->style | style::kVisible : found->style & ~style::kVisible;
  // Only top-level windows are listed in the shared folder, and only while shown.
  if (shared_ && !found->parent) {
    if (shown) {
      shared_->Publish(window, found->className, found->text);
    } else {
      shared_->Withdraw(window);
    }
  }
  // What was under a hidden child shows again.
  Window* repaint = shown ? found : Find(found->parent);
  if (repaint) InvalidateLocked(repaint);
}

bool VirtualDesktop::IsVisible(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Window* w = Find(window); w; w = Find(w->parent))
    if (!(w->style & style::kVisible)) return false;
  // True when the window and every one of its ancestors carry the visible style; unknown windows
  // are never visible.
  return Find(window) != nullptr;
}

void VirtualDesktop::Move(WindowRef window, const Rect& bounds) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  if (!found) return;
  Size old{found->bounds.Width(), found->bounds.Height()};
  found->bounds = bounds;
  // Only a size change of a top-level window makes a new surface, which drops the old pixels and
  // is at least 1 x 1.
  if (!found->parent && !(old == Size{bounds.Width(), bounds.Height()}))
    found->surface = std::make_shared<PixelBuffer>(std::max(1, bounds.Width()), std::max(1, bounds.Height()), kButtonFace);
  InvalidateLocked(found);
}

Rect VirtualDesktop::Bounds(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  return found ? found->bounds : Rect{};
}

Rect VirtualDesktop::SurfaceArea(const Window* window) const {
  // Adds the offsets of the window and of each ancestor below the top, giving the window's
  // rectangle in the top-level surface. A child at (10, 20) inside a group at (5, 5) starts at
  // (15, 25). Needs the lock held, since it walks windows_.
  Rect area{0, 0, window->bounds.Width(), window->bounds.Height()};
  for (const Window* w = window; w->parent;) {
    area = area.Offset(w->bounds.left, w->bounds.top);
    w = windows_.at(w->parent).get();
  }
  return area;
}

Rect VirtualDesktop::ScreenRect(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  if (!found) return {};
  Window* top = TopOf(found);
  // Adds the top-level window's own position, which SurfaceArea leaves out.
  return SurfaceArea(found).Offset(top->bounds.left, top->bounds.top);
}

Rect VirtualDesktop::WorkArea() { return {0, 0, screen_.width, screen_.height - 40}; }  // a task bar at the bottom

void VirtualDesktop::Centre(WindowRef window) {
  Rect bounds = Bounds(window);
  Rect work = WorkArea();
  // For example, a 300 x 162 dialog in a 1024 x 728 work area gets left 362 and top 283.
  int left = work.left + (work.Width() - bounds.Width()) / 2;
  int top = work.top + (work.Height() - bounds.Height()) / 2;
  Move(window, {left, top, left + bounds.Width(), top + bounds.Height()});
}

std::string VirtualDesktop::Text(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  return found ? found->text : std::string();
}

void VirtualDesktop::SetText(WindowRef window, const std::string& utf8) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Window* found = Find(window)) {
    found->text = utf8;
    // A visible top-level window's new title is published again so other processes can find it by
    // that title.
    if (shared_ && !found->parent && (found->style & style::kVisible))
      shared_->Publish(window, found->className, found->text);
    InvalidateLocked(found);
  }
}

std::string VirtualDesktop::ClassName(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  return found ? found->className : std::string();
}

uint32_t VirtualDesktop::Style(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  return found ? found->style : 0;
}

void VirtualDesktop::SetStyle(WindowRef window, uint32_t style) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stores the style as given without repainting or publishing, unlike Show and Enable.
  if (Window* found = Find(window)) found->style = style;
}

FontRef VirtualDesktop::DialogFont(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  return found ? found->font : dialogFont_;
}

// ---- painting ----

void VirtualDesktop::InvalidateLocked(Window* window) {
  // Marks the whole subtree, since a parent's paint covers its children.
  window->invalid = true;
  for (WindowRef child : window->children)
    if (Window* c = Find(child)) InvalidateLocked(c);
  changed_.notify_all();
}

void VirtualDesktop::Invalidate(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Window* found = Find(window)) InvalidateLocked(found);
}

void VirtualDesktop::Update(WindowRef ref) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A window that is not on the screen (or under a hidden parent) paints nothing.
  for (Window* w = Find(ref); w; w = Find(w->parent))
    if (!(w->style & style::kVisible)) return;
  // Paints the invalid windows of the subtree now, on the calling thread, each parent before its
  // children. The window is looked up again after painting because a handler may destroy it, and
  // the child list is copied because a handler may change it.
  std::function<void(WindowRef)> paint = [&](WindowRef r) {
    Window* window = Find(r);
    if (!window || !(window->style & style::kVisible)) return;
    if (window->invalid) PaintLocked(lock, window);
    window = Find(r);
    if (!window) return;
    std::vector<WindowRef> children = window->children;
    for (WindowRef child : children) paint(child);
  };
  paint(ref);
}

std::unique_ptr<Canvas> VirtualDesktop::BeginPaint(WindowRef window) { return WindowCanvas(window); }

std::unique_ptr<Canvas> VirtualDesktop::WindowCanvas(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* found = Find(window);
  // An unknown window gets a 0 x 0 canvas instead of null.
  if (!found) return std::make_unique<PixelCanvas>(Size{0, 0});
  // The canvas shares the top-level surface, with the window's place in it as its area, so (0, 0)
  // is the window's own corner.
  auto canvas = std::make_unique<PixelCanvas>(TopOf(found)->surface, SurfaceArea(found));
  canvas->SetFont(found->font);
  return canvas;
}

intptr_t VirtualDesktop::DefaultProcessing(WindowRef ref, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::string className = ClassName(ref);
  uint32_t windowStyle = Style(ref);
  bool button = IsClass(className, "Button");
  uint32_t buttonType = windowStyle & style::kButtonTypeMask;
  switch (message) {
    case msg::kEraseBackground:
      // Only top-level windows erase; children draw over whatever their parent painted.
      if (!Parent(ref)) {
        auto canvas = WindowCanvas(ref);
        Size extent = canvas->Extent();
        canvas->Fill({0, 0, extent.width, extent.height}, kButtonFace);
      }
      return 1;
    case msg::kPaint: {
      auto canvas = BeginPaint(ref);
      PaintStandardControl(ref, *canvas);
      return 0;
    }
    case msg::kHitTest: return kHitClient;
    case msg::kClose:
      // Closing a top-level window ends it as a dialog with Cancel as the result.
      if (!Parent(ref)) EndDialog(ref, box::kIdCancel);
      return 0;
    case msg::kGetCheck: {
      std::lock_guard<std::mutex> lock(mutex_);
      Window* window = Find(ref);
      return window ? window->check : 0;
    }
    case msg::kSetCheck: {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Window* window = Find(ref)) {
        window->check = static_cast<int>(wParam);
        InvalidateLocked(window);
      }
      return 0;
    }
    case msg::kLeftDown:
      if (button) {
        // Capture sends the release to this button even when the pointer has left it, since
        // WindowAt returns the capture first.
        SetCapture(ref);
        SetFocus(ref);
        std::lock_guard<std::mutex> lock(mutex_);
        if (Window* window = Find(ref)) {
          window->pressed = true;
          InvalidateLocked(window);
        }
      }
      return 0;
    case msg::kLeftUp:
      if (button) {
        bool wasPressed = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (Window* window = Find(ref)) {
            wasPressed = window->pressed;
            window->pressed = false;
            InvalidateLocked(window);
          }
        }
        ReleaseCapture();
        Point p = UnpackPoint(lParam);
        Rect bounds = Bounds(ref);
        // A click counts only when the press began on this button and the release lands inside it,
        // so releasing at (-1, 5) cancels the click.
        if (wasPressed && Rect{0, 0, bounds.Width(), bounds.Height()}.Contains(p)) {
          // An auto check box flips its own check before the parent hears of the click.
          if (buttonType == style::kAutoCheckBox) Send(ref, msg::kSetCheck, Send(ref, msg::kGetCheck, 0, 0) ? 0 : 1, 0);
          // Posted rather than sent, so the parent's handler runs later from its loop, with the id
          // in wParam and the button in lParam.
          Post(Parent(ref), msg::kCommand, static_cast<uintptr_t>(ControlId(ref)), static_cast<intptr_t>(ref));
        }
      }
      return 0;
    default: return 0;
  }
}

void VirtualDesktop::PaintStandardControl(WindowRef ref, Canvas& canvas) {
  std::string className = ClassName(ref);
  uint32_t windowStyle = Style(ref);
  std::string text = Text(ref);
  bool enabled = !(windowStyle & style::kDisabled);
  Size extent = canvas.Extent();
  Rect all{0, 0, extent.width, extent.height};
  canvas.SetFont(DialogFont(ref));
  if (IsClass(className, "Button")) {
    uint32_t type = windowStyle & style::kButtonTypeMask;
    if (type == style::kOwnerDrawButton) return;  // its owner draws it
    if (type == style::kCheckBox || type == style::kAutoCheckBox) {
      // A 13-pixel box centred vertically: a control 20 pixels high gives top 3.
      int top = (extent.height - 13) / 2;
      canvas.Fill({0, top, 13, top + 13}, enabled ? kWhite : kButtonFace);
      canvas.Frame({0, top, 13, top + 13}, 0x333333);
      // The check mark is two strokes drawn twice, one pixel apart, to make them two pixels thick.
      if (Send(ref, msg::kGetCheck, 0, 0))
        for (int i = 0; i < 2; ++i) {
          canvas.Line({3, top + 6 + i}, {5, top + 8 + i}, 0x000000, 1);
          canvas.Line({5, top + 8 + i}, {10, top + 3 + i}, 0x000000, 1);
        }
      canvas.SetTextColour(enabled ? kBlack : 0x6D6D6D);
      canvas.DrawText(text, {18, 0, extent.width, extent.height}, kTextSingleLine | kTextVCentre);
      return;
    }
    bool pressed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pressed = Find(ref) && Find(ref)->pressed;
    }
    canvas.Fill(all, pressed ? 0xF7E4CC : 0xE1E1E1);
    canvas.Frame(all, Focus() == ref || pressed ? 0xD77800 : 0xADADAD);
    canvas.SetTextColour(enabled ? kBlack : 0x6D6D6D);
    std::string shown;
    // Every ampersand is dropped from the caption, so a doubled one disappears too.
    for (char c : text)
      if (c != '&') shown.push_back(c);
    canvas.DrawText(shown, all, kTextCentre | kTextVCentre | kTextSingleLine);
  } else if (IsClass(className, "Edit")) {
    canvas.Fill(all, kWhite);
    canvas.Frame(all, 0x7A7A7A);
    canvas.SetTextColour(kBlack);
    canvas.DrawText(text, {3, 0, extent.width - 3, extent.height}, kTextSingleLine | kTextVCentre);
  } else if (IsClass(className, "Static")) {
    if ((windowStyle & style::kStaticTypeMask) == style::kOwnerDrawStatic) return;
    canvas.SetTextColour(enabled ? kBlack : 0x6D6D6D);
    // With style bit 0x1 the text is centred, otherwise it starts at the left; both wrap at words.
    canvas.DrawText(text, all, (windowStyle & 0x1) ? kTextCentre | kTextWordBreak : kTextWordBreak);
  }
}

// ---- input ----

std::vector<WindowRef> VirtualDesktop::TopLevels() {
  std::lock_guard<std::mutex> lock(mutex_);
  return topLevels_;
}

WindowRef VirtualDesktop::WindowAt(Point screen) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While a window holds the capture, every point goes to it.
  if (capture_) return capture_;
  for (auto it = topLevels_.rbegin(); it != topLevels_.rend(); ++it) {
    Window* top = Find(*it);
    if (!(top->style & style::kVisible) || !top->bounds.Contains(screen)) continue;
    // A disabled top-level window under the point takes the click away: no window is returned, not
    // even one behind it.
    if (top->style & style::kDisabled) return 0;
    Window* at = top;
    Point p{screen.x - top->bounds.left, screen.y - top->bounds.top};
    // Down the tree: the first visible, enabled child under the point.
    for (bool deeper = true; deeper;) {
      // Descends level by level in child coordinates; where children overlap, the first in
      // creation order wins.
      deeper = false;
      for (WindowRef child : at->children) {
        Window* c = Find(child);
        if ((c->style & style::kVisible) && !(c->style & style::kDisabled) && c->bounds.Contains(p)) {
          p = {p.x - c->bounds.left, p.y - c->bounds.top};
          at = c;
          deeper = true;
          break;
        }
      }
    }
    return at->ref;
  }
  return 0;
}

void VirtualDesktop::InjectMouse(uint32_t message, Point screen) {
  WindowRef target = WindowAt(screen);
  if (!target) return;
  Rect client = ScreenRect(target);
  // Coordinates are relative to the target's client area, taken from its screen rectangle.
  Post(target, message, message == msg::kLeftUp ? 0 : 0x1 /* MK_LBUTTON while held */,
       PackPoint(screen.x - client.left, screen.y - client.top));
}

void VirtualDesktop::InjectKey(uint32_t message, uintptr_t key, WindowRef target) {
  // Target 0 means the focused window; with no focus, Post finds no window and the key is dropped.
  Post(target ? target : Focus(), message, key, 0);
}

// ---- drawing port ----

std::unique_ptr<Bitmap> VirtualDesktop::CreateBitmap(Size size) { return std::make_unique<PixelCanvas>(size); }

std::unique_ptr<Bitmap> VirtualDesktop::LoadBitmap(const std::string& module, int id) {
  return LoadBitmapResource(module, id);
}

std::unique_ptr<Bitmap> VirtualDesktop::GreyBitmap(Size size, const std::vector<uint8_t>& grey) {
  auto bitmap = std::make_unique<PixelCanvas>(size);
  std::vector<Colour> pixels;
  pixels.reserve(grey.size());
  // One grey byte per pixel, turned into equal red, green and blue.
  for (uint8_t g : grey) pixels.push_back(Rgb(g, g, g));
  bitmap->SetPixels(pixels);
  return bitmap;
}

FontRef VirtualDesktop::CreateFont(const FontSpec& spec) { return std::make_shared<SimFont>(spec); }

// ---- screenshots ----

png::Picture VirtualDesktop::Screenshot(WindowRef window) {
  std::lock_guard<std::mutex> lock(mutex_);
  png::Picture picture;
  Window* found = Find(window);
  if (!found) return picture;
  // A child reads its top-level window's surface, limited to its own area.
  const PixelBuffer& surface = *TopOf(found)->surface;
  Rect area = SurfaceArea(found);
  // Clamped to the surface, so a child reaching past its top-level window's edge yields only the
  // part inside it, and one wholly outside yields an empty picture.
  area = {std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, surface.width),
          std::min(area.bottom, surface.height)};
  if (area.Empty()) return picture;
  picture.width = area.Width();
  picture.height = area.Height();
  picture.channels = png::Channels::Rgb;
  picture.pixels.reserve(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      // The surface is stored row by row, width pixels per row.
      Colour c = surface.pixels[static_cast<size_t>(y) * static_cast<size_t>(surface.width) + static_cast<size_t>(x)];
      picture.pixels.insert(picture.pixels.end(),
                            {static_cast<uint8_t>(Red(c)), static_cast<uint8_t>(Green(c)), static_cast<uint8_t>(Blue(c))});
    }
  return picture;
}

bool VirtualDesktop::SaveScreenshot(WindowRef window, const std::string& path, std::string* error) {
  // Failures are reported through png::Write's error string; a window with nothing visible is
  // passed on as an empty picture.
  return png::Write(path, Screenshot(window), error);
}

}  // namespace kvr::platform::sim
