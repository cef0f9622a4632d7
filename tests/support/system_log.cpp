#include "support/system_log.h"

#if !defined(_WIN32)

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/faults.h"

namespace karvelin::test {

namespace {

// The listener's address, for the hook, which is a plain function; one listener at a time.
sockaddr_un listenerAddress{};

void SendToListener(int priority, const char* line, std::size_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const std::string datagram = std::to_string(priority) + " " + std::string(line, length);
  (void)::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&listenerAddress),
                 sizeof listenerAddress);
  ::close(fd);
}

// Where the system log's lines go while no listener listens: nowhere. A test program never reaches
// the machine's own logger, whichever test makes the library reach for the system log.
void Discard(int, const char*, std::size_t) {}

const bool discarding = [] {
  faults::SystemLogBy(&Discard);
  return true;
}();

}  // namespace

SystemLogListener::SystemLogListener(const std::filesystem::path& socketPath) : path_(socketPath) {
  const std::string text = socketPath.string();
  if (text.size() >= sizeof listenerAddress.sun_path) return;
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  listenerAddress = sockaddr_un{};
  listenerAddress.sun_family = AF_UNIX;
  std::memcpy(listenerAddress.sun_path, text.c_str(), text.size() + 1);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&listenerAddress), sizeof listenerAddress) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // The socket's queue is short (net.unix.max_dgram_qlen): a thread keeps it empty, so that the
  // writer never waits on it.
  reader_ = std::thread([this] {
    while (!stop_.load()) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        DrainLocked();
      }
    }
  });
  faults::SystemLogBy(&SendToListener);
}

SystemLogListener::~SystemLogListener() {
  faults::SystemLogBy(&Discard);
  stop_.store(true);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void SystemLogListener::DrainLocked() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) return;
    const std::string datagram(buffer, static_cast<std::size_t>(got));
    const std::size_t blank = datagram.find(' ');
    if (blank == std::string::npos) continue;
    received_.push_back(Entry{std::stoi(datagram.substr(0, blank)), datagram.substr(blank + 1) + "\n"});
  }
}

std::vector<SystemLogListener::Entry> SystemLogListener::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every line sent is in the socket's queue by now, or read already.
  DrainLocked();
  return received_;
}

std::vector<std::string> SystemLogListener::Lines() {
  std::vector<std::string> lines;
  for (const Entry& entry : Received()) lines.push_back(entry.line);
  return lines;
}

}  // namespace karvelin::test

#endif
