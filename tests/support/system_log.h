// A system log of the test's own: a Unix datagram socket the test binds in its scratch folder and
// a thread that reads it. While it listens, the test build's hook of the log writer's system-log
// step (base/faults.h) sends each line there, with its priority, instead of to syslog(3); the
// machine's own logger is never reached. While none listens, the test program drops those lines.
#pragma once

#if !defined(_WIN32)

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace karvelin::test {

class SystemLogListener {
 public:
  struct Entry {
    int priority;
    std::string line;  // as the log file would have it: with its line end
  };

  explicit SystemLogListener(const std::filesystem::path& socketPath);
  ~SystemLogListener();
  SystemLogListener(const SystemLogListener&) = delete;
  SystemLogListener& operator=(const SystemLogListener&) = delete;

  bool listening() const { return fd_ >= 0; }
  // Every line received so far, in order.
  std::vector<Entry> Received();
  // Their lines alone.
  std::vector<std::string> Lines();

 private:
  void DrainLocked();

  int fd_ = -1;
  std::filesystem::path path_;
  std::mutex mutex_;
  std::vector<Entry> received_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace karvelin::test

#endif
