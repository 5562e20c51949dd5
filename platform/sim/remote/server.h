// Serves one virtual PC to other processes: each client connection runs in
// its own thread, so a client thread that waits (a sleep, a mutex) waits on
// the server the same way. Handles a client leaves open are closed when its
// connection ends.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/sim/virtual_pc.h"
#include "transport.h"

namespace kvr::platform::sim::remote {

// Opens the device kept in a folder, for the plug request.
using DeviceOpener =
    std::function<std::shared_ptr<emulator::DeviceEndpoint>(const std::string& folder, std::string* error)>;

class VirtualPcServer {
 public:
  VirtualPcServer(VirtualPc& pc, DeviceOpener opener);
  ~VirtualPcServer();

  // Listens in the machine's home folder.
  bool Start(std::string* error);
  void Stop();

 private:
  void Serve(Connection* connection);
  std::vector<uint8_t> Answer(const std::vector<uint8_t>& request, std::set<Handle>& handles, std::set<Handle>& mutexes,
                              std::set<Handle>& windows);

  VirtualPc& pc_;
  DeviceOpener opener_;
  std::unique_ptr<Listener> listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::set<Connection*> connections_;
  std::condition_variable allGone_;
};

}  // namespace kvr::platform::sim::remote
