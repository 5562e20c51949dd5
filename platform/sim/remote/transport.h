// Framed messages between the virtual PC's server and its clients: a 32-bit
// length, then the bytes. A Unix socket in the machine's home folder on
// Linux; loopback TCP on Windows (the port in a file in the home folder).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvr::platform::sim::remote {

class Connection {
 public:
  virtual ~Connection() = default;
  virtual bool Send(const std::vector<uint8_t>& message) = 0;
  virtual bool Receive(std::vector<uint8_t>& message) = 0;
  // Ends a Receive blocked in another thread.
  virtual void Shutdown() = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Blocks for the next client; nullptr once Close was called.
  virtual std::unique_ptr<Connection> Accept() = 0;
  virtual void Close() = 0;
};

// Where a machine's server listens, inside its home folder.
std::string ServerAddressFile(const std::string& home);
bool ServerIsListening(const std::string& home);
std::unique_ptr<Listener> Listen(const std::string& home, std::string* error);
std::unique_ptr<Connection> Connect(const std::string& home, std::string* error);

}  // namespace kvr::platform::sim::remote
