// The client side of a virtual PC served by another process: the same port
// interfaces, each call a request to the server. Every client thread has
// its own connection, so waits on the server block only the thread that asked.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/ports/device_broadcast.h"
#include "platform/sim/machine.h"
#include "platform/sim/windows_release.h"
#include "transport.h"
#include "wire.h"

namespace kvr::platform::sim::remote {

class RemoteVirtualPc;

// One request and its answer; the answer's last error becomes the calling thread's.
class RemoteCaller {
 public:
  explicit RemoteCaller(std::string home) : home_(std::move(home)) {}
  // Throws nothing: a broken server gives an empty answer whose reads fail.
  std::vector<uint8_t> Call(const Writer& request);
  bool Reachable();

 private:
  Connection* ThreadConnection();
  std::string home_;
  std::mutex mutex_;
  std::map<std::thread::id, std::unique_ptr<Connection>> connections_;
};

class RemoteVirtualPc {
 public:
  // Nothing when no server listens in `home`.
  static std::unique_ptr<RemoteVirtualPc> Connect(const std::string& home, std::string* error);
  ~RemoteVirtualPc();

  Platform& AsPlatform() { return *platform_; }
  const std::string& Home() const { return home_; }

  // Machine control, for tools and tests.
  bool Plug(int port, const std::string& deviceFolder, std::string* error);
  void Unplug(int port);
  bool Settle();
  void SetRelease(WindowsRelease release);
  void SetUser(UserKind user);
  void RunClockAt(double factor);
  WindowsRelease Release();
  UserKind User();
  Handle CreateWindow();
  std::vector<DeviceChangeEvent> TakeDeviceChanges(Handle window);
  void DestroyWindow(Handle window);

  RemoteCaller& Caller() { return caller_; }

 private:
  explicit RemoteVirtualPc(std::string home);
  struct Ports;

  std::string home_;
  RemoteCaller caller_;
  std::unique_ptr<Ports> ports_;
  std::unique_ptr<Platform> platform_;
};

}  // namespace kvr::platform::sim::remote
