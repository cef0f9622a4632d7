// The port layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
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

namespace {

int OpenAppending(const char* path, int access) {
  int fd;
  do {
    // Never through a symbolic link, which could point the lines at any file the process may
    // write; a new file is readable by its owner and group alone (the umask may take more away).
    fd = ::open(path, access | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

bool OpenForAppend(const char* path, AppendFile* file, int* osError) {
  CloseAppendFile(file);
  // Open for reading too, so that a part of a line a short write left can be checked before it is
  // cut off again; a file the process may write but not read is written all the same.
  int fd = OpenAppending(path, O_RDWR);
  if (fd < 0 && errno == EACCES) fd = OpenAppending(path, O_WRONLY);
  if (fd < 0) {
    *osError = errno;
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    *osError = errno;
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

namespace {

// Cuts off the part of a line that a short write appended, when the file still ends in exactly
// that part: another appender that got in after it (a process whose write found room) keeps its
// line, and this part then stays.
void UndoPartialAppend(int fd, std::string_view part) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_size < static_cast<off_t>(part.size())) return;
  const off_t start = status.st_size - static_cast<off_t>(part.size());
  char back[4096];
  std::size_t done = 0;
  while (done < part.size()) {
    const std::size_t want = part.size() - done < sizeof back ? part.size() - done : sizeof back;
    const ssize_t got = ::pread(fd, back, want, start + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || std::memcmp(back, part.data() + done, static_cast<std::size_t>(got)) != 0) return;
    done += static_cast<std::size_t>(got);
  }
  int result;
  do {
    result = ::ftruncate(fd, start);
  } while (result != 0 && errno == EINTR);
}

}  // namespace

bool AppendWhole(AppendFile* file, std::string_view bytes, int* osError) {
  if (file->handle < 0) {
    *osError = EBADF;
    return false;
  }
  if (bytes.empty()) return true;
  const int fd = static_cast<int>(file->handle);
  ssize_t written;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(bytes.size())) return true;
  if (written < 0) {
    *osError = errno;
    return false;
  }
  // A short write: the rest is not written after it (another appender's line may already follow),
  // and what was written is taken back.
  UndoPartialAppend(fd, bytes.substr(0, static_cast<std::size_t>(written)));
  *osError = ENOSPC;
  return false;
}

void FinishAppend(AppendFile*) {}

void CloseAppendFile(AppendFile* file) {
  if (file->handle >= 0) ::close(static_cast<int>(file->handle));
  *file = AppendFile{};
}

bool ReplaceFileWhole(const char* path, std::string_view bytes, int* osError) {
  const std::string temporary = std::string(path) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *osError = errno;
    return false;
  }
  int error = 0;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path) != 0) error = errno;
  if (error == 0) return true;
  ::unlink(temporary.c_str());
  *osError = error;
  return false;
}

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(getpid()); }

std::uint64_t ThreadId() { return static_cast<std::uint64_t>(gettid()); }

int SystemLogPriority(SystemLogLevel level) {
  switch (level) {
    case SystemLogLevel::kError:
      return LOG_USER | LOG_ERR;
    case SystemLogLevel::kDebug:
      return LOG_USER | LOG_DEBUG;
    case SystemLogLevel::kInformation:
      break;
  }
  return LOG_USER | LOG_INFO;
}

void WriteSystemLog(SystemLogLevel level, std::string_view line) {
  const int length = line.size() < 8192 ? static_cast<int>(line.size()) : 8192;
  // The ident is set at every line, since the process that loaded the library may set its own.
  ::openlog("karvelin", LOG_PID, LOG_USER);
  ::syslog(SystemLogPriority(level), "%.*s", length, line.data());
}

}  // namespace karvelin::port
