// The port layer on Windows.
#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "port/port.h"

namespace karvelin::port {

namespace {
constexpr int kHostNameLength = 255;
}  // namespace

int QueryHostName(char* buffer, std::size_t bufferSize) {
  if (buffer == nullptr || bufferSize < kHostNameLength + 1) return -1;
  // gethostname is a socket function on Windows: the socket layer must be started first.
  WSADATA data;
  const int started = WSAStartup(MAKEWORD(1, 1), &data);
  if (started != 0) return started;
  const int result = gethostname(buffer, kHostNameLength);
  if (result != 0) {
    const int error = WSAGetLastError();
    buffer[0] = '\0';
    return error != 0 ? error : result;
  }
  buffer[kHostNameLength] = '\0';
  return 0;
}

bool ToLocalTime(std::time_t when, std::tm* out) { return localtime_s(out, &when) == 0; }

bool ReadEnvironment(const char* name, std::string* value) {
  value->clear();
  // The process's own environment, which MQ and SetEnvironmentVariable change, not a C runtime's
  // copy of it. The size asked for counts the terminating zero, so an empty value gives 1.
  const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
  if (needed == 0) return false;
  std::string text(needed, '\0');
  const DWORD length = GetEnvironmentVariableA(name, text.data(), needed);
  if (length >= needed) return false;  // changed meanwhile
  text.resize(length);
  *value = std::move(text);
  return true;
}

bool EndsInPathSeparator(std::string_view path) { return !path.empty() && (path.back() == '\\' || path.back() == '/'); }

std::string DescribeError(int errorNumber) {
  char text[256] = {};
  if (strerror_s(text, sizeof text, errorNumber) != 0) return "error " + std::to_string(errorNumber);
  return text;
}

bool ReadFileInto(const char* path, std::span<std::uint8_t> out, std::size_t* length, int* osError) {
  *length = 0;
  // The C runtime's low-level calls, which buffer nothing of their own, and set errno as fopen would.
  const int fd = _open(path, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    *osError = errno;
    return false;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t want = out.size() - done;
    const int got = _read(fd, out.data() + done, static_cast<unsigned int>(want < 0x10000 ? want : 0x10000));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  _close(fd);
  *length = done;
  return true;
}

// Windows keeps the writer's first behaviour: the file is opened in text mode for each line and
// closed after it, so that a rotated or removed file is found again at the next line.
namespace {
std::FILE* StreamOf(const AppendFile& file) { return reinterpret_cast<std::FILE*>(file.handle); }
}  // namespace

bool OpenForAppend(const char* path, AppendFile* file, int* osError) {
  CloseAppendFile(file);
  // Never through a symbolic link or other reparse point, which could point the lines at any file
  // the process may write. (Who may read a new file is the folder's access control list's to say.)
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *osError = ELOOP;
    return false;
  }
  std::FILE* stream = std::fopen(path, "a+");
  if (stream == nullptr) {
    *osError = errno;
    return false;
  }
  file->handle = reinterpret_cast<std::intptr_t>(stream);
  return true;
}

namespace {
PSRWLOCK SrwOf(unsigned char* storage) { return reinterpret_cast<PSRWLOCK>(storage); }
}  // namespace

static_assert(sizeof(SRWLOCK) <= 64);
SharedLock::SharedLock() { InitializeSRWLock(SrwOf(storage_)); }
SharedLock::~SharedLock() = default;
void SharedLock::lock() { AcquireSRWLockExclusive(SrwOf(storage_)); }
void SharedLock::unlock() { ReleaseSRWLockExclusive(SrwOf(storage_)); }
void SharedLock::lock_shared() { AcquireSRWLockShared(SrwOf(storage_)); }
void SharedLock::unlock_shared() { ReleaseSRWLockShared(SrwOf(storage_)); }

FileIdentity LookUp(const char*) { return {}; }

bool IsFile(const AppendFile&, const FileIdentity&) { return false; }

bool AppendWhole(AppendFile* file, std::string_view bytes, int* osError) {
  if (file->handle == -1) {
    *osError = EBADF;
    return false;
  }
  if (bytes.empty()) return true;
  // The file is opened for each line, so its length before the line costs nothing worth saving:
  // a line that does not go out whole is cut off again at that length.
  std::FILE* stream = StreamOf(*file);
  const int fd = _fileno(stream);
  const __int64 before = _filelengthi64(fd);
  errno = 0;
  const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && std::fflush(stream) == 0;
  if (whole) return true;
  *osError = errno != 0 ? errno : ENOSPC;
  std::clearerr(stream);
  if (before >= 0) (void)_chsize_s(fd, before);
  return false;
}

void FinishAppend(AppendFile* file) { CloseAppendFile(file); }

void CloseAppendFile(AppendFile* file) {
  if (file->handle != -1) std::fclose(StreamOf(*file));
  *file = AppendFile{};
}

namespace {

// The errno of a failed MoveFileEx, for the line that names the reason.
int ErrnoOfMove(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

bool ReplaceFileWhole(const char* path, std::string_view bytes, int* osError) {
  const std::string temporary = std::string(path) + ".tmp";
  // The C runtime's low-level calls, in binary mode: the file's lines end in LF alone.
  const int fd = _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    *osError = errno;
    return false;
  }
  int error = 0;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - written, 1U << 30);
    const int n = _write(fd, bytes.data() + written, static_cast<unsigned int>(chunk));
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (_close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING) == 0) {
    error = ErrnoOfMove(GetLastError());
  }
  if (error == 0) return true;
  (void)DeleteFileA(temporary.c_str());
  *osError = error;
  return false;
}

namespace {

// The event source is registered once and kept for the life of the process.
HANDLE EventSource() {
  static const HANDLE source = RegisterEventSourceA(nullptr, "karvelin");
  return source;
}

}  // namespace

std::uint64_t ProcessId() { return GetCurrentProcessId(); }

std::uint64_t ThreadId() { return GetCurrentThreadId(); }

int SystemLogPriority(SystemLogLevel level) {
  return level == SystemLogLevel::kError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
}

void WriteSystemLog(SystemLogLevel level, std::string_view line) {
  const HANDLE source = EventSource();
  if (source == nullptr) return;
  const std::string text(line);
  const char* strings[1] = {text.c_str()};
  (void)ReportEventA(source, static_cast<WORD>(SystemLogPriority(level)), 0, 0, nullptr, 1, 0, strings, nullptr);
}

}  // namespace karvelin::port
