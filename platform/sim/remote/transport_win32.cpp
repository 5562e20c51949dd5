// The virtual PC's server transport on Windows: loopback TCP, the port
// written to a file in the machine's home folder.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <fstream>

#include "platform/sim/remote/transport.h"

namespace kvr::platform::sim::remote {
namespace {

// Winsock is started once per process, on the first Listen or Connect; the function-local static
// runs its initializer once even when threads race, and every later call reuses its result.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// Sends until every byte is out; a return of zero or SOCKET_ERROR fails the whole write.
bool WriteAll(SOCKET s, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    const int n = ::send(s, p, static_cast<int>(size), 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A recv of 0 (peer closed) or an error leaves the message incomplete and returns false.
bool ReadAll(SOCKET s, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size) {
    const int n = ::recv(s, p, static_cast<int>(size), 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class TcpConnection final : public Connection {
 public:
  explicit TcpConnection(SOCKET s) : socket_(s) {}
  ~TcpConnection() override { closesocket(socket_); }
  bool Send(const std::vector<uint8_t>& message) override {
    const uint32_t size = static_cast<uint32_t>(message.size());
    return WriteAll(socket_, &size, 4) && WriteAll(socket_, message.data(), message.size());
  }
  bool Receive(std::vector<uint8_t>& message) override {
    uint32_t size = 0;
    // As on Unix, a length over 64 MiB (67,108,864 bytes) is refused before the buffer grows.
    if (!ReadAll(socket_, &size, 4) || size > (64u << 20)) return false;
    message.resize(size);
    return ReadAll(socket_, message.data(), size);
  }
  // SD_BOTH makes a recv blocked in another thread return, so its Receive ends with false.
  void Shutdown() override { shutdown(socket_, SD_BOTH); }

 private:
  SOCKET socket_;
};

class TcpListener final : public Listener {
 public:
  TcpListener(SOCKET s, std::string portFile) : socket_(s), portFile_(std::move(portFile)) {}
  ~TcpListener() override { Close(); }
  std::unique_ptr<Connection> Accept() override {
    // Once Close has closed the listening socket, accept fails and this returns nullptr.
    const SOCKET client = accept(socket_, nullptr, nullptr);
    if (client == INVALID_SOCKET) return nullptr;
    return std::make_unique<TcpConnection>(client);
  }
  void Close() override {
    // Only the first Close acts; deleting the port file means Connect no longer finds a port to
    // try.
    if (closed_.exchange(true)) return;
    closesocket(socket_);
    std::remove(portFile_.c_str());
  }

 private:
  SOCKET socket_;
  std::string portFile_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::string ServerAddressFile(const std::string& home) { return home + "/server.port"; }

bool ServerIsListening(const std::string& home) { return Connect(home, nullptr) != nullptr; }

std::unique_ptr<Listener> Listen(const std::string& home, std::string* error) {
  if (!StartWinsock()) {
    if (error) *error = "winsock did not start";
    return nullptr;
  }
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then reads back the one it chose.
  address.sin_port = 0;
  int size = sizeof address;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, 16) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (error) *error = "cannot listen on loopback TCP";
    if (s != INVALID_SOCKET) closesocket(s);
    return nullptr;
  }
  // The port is written only after listen succeeded, as decimal text and a newline (e.g. 49731),
  // so a client that finds the file finds a socket already accepting.
  std::ofstream(ServerAddressFile(home), std::ios::trunc) << ntohs(address.sin_port) << "\n";
  return std::make_unique<TcpListener>(s, ServerAddressFile(home));
}

std::unique_ptr<Connection> Connect(const std::string& home, std::string* error) {
  int port = 0;
  // A missing or unreadable file leaves port at 0, which the range check below turns into the
  // no-server error.
  std::ifstream(ServerAddressFile(home)) >> port;
  // Values outside 1 to 65535, e.g. 70000, are rejected before the cast to u_short could truncate
  // them.
  if (port <= 0 || port > 65535 || !StartWinsock()) {
    if (error) *error = "no virtual PC server recorded in " + ServerAddressFile(home);
    return nullptr;
  }
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (error) *error = "no virtual PC server on port " + std::to_string(port);
    if (s != INVALID_SOCKET) closesocket(s);
    return nullptr;
  }
  return std::make_unique<TcpConnection>(s);
}

}  // namespace kvr::platform::sim::remote
