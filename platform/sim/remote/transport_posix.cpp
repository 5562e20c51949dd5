/*
 * Unix-domain stream sockets carry the framed messages on Linux. Listen binds a socket under a
 * temporary name and renames it to the address file once it listens, and Connect dials that file's
 * path. Send and Receive on either end write and read a 4-byte length followed by the body,
 * through WriteAll and ReadAll. A SocketListener owns the listening descriptor and the socket file
 * and removes both on Close; each accepted client becomes a SocketConnection that closes its
 * descriptor when destroyed.
 */
#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "transport.h"

namespace kvr::platform::sim::remote {
namespace {

// Loops until every byte is out, since send may take only part of the buffer; EINTR retries, and
// MSG_NOSIGNAL makes a closed peer fail the call instead of raising SIGPIPE.
bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A peer that closed (recv gives 0) or any error returns false, so a message cut short never
// counts as received.
bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class SocketConnection final : public Connection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { ::close(fd_); }
  bool Send(const std::vector<uint8_t>& message) override {
    const uint32_t size = static_cast<uint32_t>(message.size());
    return WriteAll(fd_, &size, 4) && WriteAll(fd_, message.data(), message.size());
  }
  // Shutting down both directions makes a recv blocked in another thread return 0, so that Receive
  // fails; the descriptor itself stays open until destruction.
  void Shutdown() override { ::shutdown(fd_, SHUT_RDWR); }
  bool Receive(std::vector<uint8_t>& message) override {
    uint32_t size = 0;
    // Lengths above 64 << 20 = 67,108,864 bytes are refused before the resize, so a corrupt prefix
    // cannot demand a huge buffer.
    if (!ReadAll(fd_, &size, 4) || size > (64u << 20)) return false;
    message.resize(size);
    return ReadAll(fd_, message.data(), size);
  }

 private:
  int fd_;
};

class SocketListener final : public Listener {
 public:
  SocketListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SocketListener() override { Close(); }
  std::unique_ptr<Connection> Accept() override {
    for (;;) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client >= 0) return std::make_unique<SocketConnection>(client);
      // Only an interrupted accept on an open listener is retried; any other failure, or any
      // failure after Close, yields nullptr.
      if (errno != EINTR || closed_) return nullptr;
    }
  }
  void Close() override {
    // The exchange lets only the first Close act, so the destructor's call after an explicit Close
    // does not close the descriptor or unlink the file twice.
    if (closed_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  int fd_;
  std::string path_;
  std::atomic<bool> closed_{false};
};

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::string ServerAddressFile(const std::string& home) { return home + "/server.sock"; }

// Probes by connecting; the Connection it gets is destroyed at once, which closes it.
bool ServerIsListening(const std::string& home) { return Connect(home, nullptr) != nullptr; }

std::unique_ptr<Listener> Listen(const std::string& home, std::string* error) {
  // Clients and scripts take the address file's presence as the server
  // listening, so the socket is bound under another name and takes its own
  // only once it listens.
  const std::string path = ServerAddressFile(home);
  // For example, home /m binds /m/server.sock.new and renames it to /m/server.sock once listen
  // succeeds.
  const std::string pending = path + ".new";
  sockaddr_un address;
  if (!FillAddress(pending, address)) {
    if (error) *error = "socket path too long: " + pending;
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  ::unlink(pending.c_str());
  // The unlink just above clears a leftover pending file that would make bind fail; rename then
  // puts the listening socket under the address file's name in one step, replacing any old file
  // there.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::rename(pending.c_str(), path.c_str()) != 0) {
    // Whichever of bind, listen or rename failed, errno is reported and the pending file and
    // descriptor are removed, so no half-made socket stays behind.
    if (error) *error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::unlink(pending.c_str());
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketListener>(fd, path);
}

std::unique_ptr<Connection> Connect(const std::string& home, std::string* error) {
  sockaddr_un address;
  if (!FillAddress(ServerAddressFile(home), address)) {
    if (error) *error = "socket path too long";
    return nullptr;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (error) *error = "no virtual PC server at " + ServerAddressFile(home) + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketConnection>(fd);
}

}  // namespace kvr::platform::sim::remote
#endif
