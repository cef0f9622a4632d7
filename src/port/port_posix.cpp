// The port layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <new>
#include <shared_mutex>
#include <string>

#include "port/port.h"

namespace karvelin::port {

namespace {
constexpr int kHostNameLength = 255;
}  // namespace

int QueryHostName(char* buffer, std::size_t bufferSize) {
  if (buffer == nullptr || bufferSize < kHostNameLength + 1) return -1;
  const int result = gethostname(buffer, kHostNameLength);
  if (result != 0) {
    buffer[0] = '\0';
    return result;
  }
  buffer[kHostNameLength] = '\0';
  return 0;
}

bool ToLocalTime(std::time_t when, std::tm* out) { return localtime_r(&when, out) != nullptr; }

bool ReadEnvironment(const char* name, std::string* value) {
  value->clear();
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  value->assign(text);
  return true;
}

bool EndsInPathSeparator(std::string_view path) { return !path.empty() && path.back() == '/'; }

namespace {

// The two forms of strerror_r: the GNU one may return a static text instead of filling the buffer,
// the POSIX one fills it and returns 0.
[[maybe_unused]] std::string ErrorTextOf(const char* gnuText, const char*, int errorNumber) {
  return gnuText != nullptr ? std::string(gnuText) : "error " + std::to_string(errorNumber);
}
[[maybe_unused]] std::string ErrorTextOf(int posixResult, const char* buffer, int errorNumber) {
  return posixResult == 0 ? std::string(buffer) : "error " + std::to_string(errorNumber);
}

}  // namespace

std::string DescribeError(int errorNumber) {
  char text[256] = {};
  return ErrorTextOf(strerror_r(errorNumber, text, sizeof text), text, errorNumber);
}

namespace {
std::shared_mutex& MutexOf(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::shared_mutex*>(storage));
}
}  // namespace

static_assert(sizeof(std::shared_mutex) <= 64 && alignof(std::shared_mutex) <= alignof(std::max_align_t));
SharedLock::SharedLock() { new (storage_) std::shared_mutex(); }
SharedLock::~SharedLock() { MutexOf(storage_).~shared_mutex(); }
void SharedLock::lock() { MutexOf(storage_).lock(); }
void SharedLock::unlock() { MutexOf(storage_).unlock(); }
void SharedLock::lock_shared() { MutexOf(storage_).lock_shared(); }
void SharedLock::unlock_shared() { MutexOf(storage_).unlock_shared(); }

bool ReadFileInto(const char* path, std::span<std::uint8_t> out, std::size_t* length, int* osError) {
  *length = 0;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *osError = errno;
    return false;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end, or an error: what was read counts, as with fread
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  *length = done;
  return true;
}

bool OpenForAppend(const char* path, AppendFile* file) {
  CloseAppendFile(file);
  int fd;
  do {
    // Never through a symbolic link, which could point the lines at any file the process may
    // write; a new file is readable by its owner and group alone (the umask may take more away).
    fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    return false;
  }
  file->handle = fd;
  file->device = static_cast<std::uint64_t>(status.st_dev);
  file->inode = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

FileIdentity LookUp(const char* path) {
  struct stat status {};
  if (::stat(path, &status) != 0) return {};
  return {true, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool IsFile(const AppendFile& file, const FileIdentity& named) {
  return file.handle >= 0 && named.exists && named.device == file.device && named.inode == file.inode;
}

void AppendWhole(AppendFile* file, std::string_view bytes) {
  if (file->handle < 0) return;
  const int fd = static_cast<int>(file->handle);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // as with fwrite before, a failing write loses the line
    }
    if (written == 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void FinishAppend(AppendFile*) {}

void CloseAppendFile(AppendFile* file) {
  if (file->handle >= 0) ::close(static_cast<int>(file->handle));
  *file = AppendFile{};
}

}  // namespace karvelin::port
