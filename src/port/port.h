// What the library needs of the operating system beyond standard C++: the host name, the local
// time, the environment, the paths' separators and the errors' texts, a lock for many readers, a
// file read with no buffer between (for key files), the log file's appending, a file replaced whole
// (for the metrics file), the process id and the system log.
// One source file per system implements it (port_posix.cpp, port_windows.cpp), and CMake compiles
// the one for the target; apart from the CNG toolkit in crypto/, nothing else in the library calls
// the system's own interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

namespace karvelin::port {

// Asks for the host name with a buffer length of 255; on Windows the socket layer is started
// first (WSAStartup asking for version 1.1), and left started. `buffer` must hold at least 256
// bytes; its byte 255 always stays a terminator. Returns 0 on success, otherwise the nonzero
// result of the step that failed (-1 for a smaller buffer).
[[nodiscard]] int QueryHostName(char* buffer, std::size_t bufferSize);

// Converts a calendar time to local broken-down time. Returns false when the system cannot.
[[nodiscard]] bool ToLocalTime(std::time_t when, std::tm* out);

// Reads an environment variable of the process (on Windows the process's own environment, not the
// C runtime's copy of it). Returns false when it is not defined; `value` then stays empty.
[[nodiscard]] bool ReadEnvironment(const char* name, std::string* value);

// Whether `path` ends in a separator of the system's paths ('/'; on Windows also a backslash).
[[nodiscard]] bool EndsInPathSeparator(std::string_view path);

// The system's description of an error number (errno), for a log line.
std::string DescribeError(int errorNumber);

// A lock that many holders share or one holds alone, with std::shared_mutex's members so that the
// standard guards take it. On POSIX systems it is std::shared_mutex; on Windows the system's slim
// reader/writer lock, since the shared mutex of the MinGW threads library lets a second holder in
// beside one that holds it alone.
class SharedLock {
 public:
  SharedLock();
  ~SharedLock();
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  alignas(std::max_align_t) unsigned char storage_[64];
};

// Reads the file at `path` from its start straight into `out`, until `out` is full or the file
// ends (or a read fails), with calls that buffer nothing (open and read; on Windows the C
// runtime's _open and _read): no buffer of the C library holds any of it on the way, so that a
// caller who wipes `out` leaves no copy behind. `length` is the count of bytes read. Returns false
// when the file does not open; `osError` is then the error number (errno).
[[nodiscard]] bool ReadFileInto(const char* path, std::span<std::uint8_t> out, std::size_t* length, int* osError);

// A file opened for appending, as the log writer keeps it. `handle` is the system's handle (a
// file descriptor on POSIX systems, a C stream on Windows); on POSIX systems `device` and `inode`
// are the identity of the file it was opened as (on Windows they stay 0).
struct AppendFile {
  std::intptr_t handle = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Opens (creating it when missing) `path` for appending, never through a symbolic link: on POSIX
// systems with open's O_APPEND and O_NOFOLLOW (read and write where it may, so that a short write
// can be undone), a new file with mode 0640 (which the umask may narrow); on Windows with fopen's
// "a+" (text mode), refused when the path is a reparse point. Returns false when it cannot; `file`
// is then closed and `osError` is the system's error number (errno).
[[nodiscard]] bool OpenForAppend(const char* path, AppendFile* file, int* osError);

// What a path names at one moment: the identity of the file, when there is one.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Looks `path` up. On Windows it always finds nothing, so that the file is opened again for
// every line, as it is closed after each.
[[nodiscard]] FileIdentity LookUp(const char* path);

// Whether `file` is open and is the file `named` (an earlier LookUp) found: false once the file
// has been renamed or removed (or replaced), and always false on Windows.
[[nodiscard]] bool IsFile(const AppendFile& file, const FileIdentity& named);

// Appends `bytes` to the end of the file whole, or not at all. On POSIX systems it is one write()
// of the whole range, so that concurrent appenders never cut it; a write that takes only part of
// it (a full file system, the process's file size limit) is undone: when the file still ends in
// the part just written, it is cut back to its size before the write. Returns false when the
// bytes are not in the file, with the system's error number in `osError` (ENOSPC for a short
// write that did not say why).
[[nodiscard]] bool AppendWhole(AppendFile* file, std::string_view bytes, int* osError);

// Ends the writing of a line: on Windows the file is closed, so that it can be renamed or removed
// between lines; elsewhere it stays open.
void FinishAppend(AppendFile* file);

// Closes the file, if open.
void CloseAppendFile(AppendFile* file);

// Replaces the file at `path` with `bytes`, so that a reader finds the old content or the new, whole,
// and never a part: they are written to `path` + ".tmp" in the same folder (created, or emptied
// when it is left from before; mode 0644 less the umask on POSIX systems, never through a symbolic
// link) and that file is renamed over `path` (on Windows by MoveFileEx with
// MOVEFILE_REPLACE_EXISTING). The caller keeps two writers of one path apart. A write that takes
// only part of the bytes counts as failed. Returns false when `path` keeps its old content (or
// none), with the system's error number (errno) in `osError`; the temporary file is removed then.
[[nodiscard]] bool ReplaceFileWhole(const char* path, std::string_view bytes, int* osError);

// The ids of the calling process and thread as the system numbers them (on Linux the thread's
// kernel id, as ps -L shows it; on Windows GetCurrentProcessId and GetCurrentThreadId).
[[nodiscard]] std::uint64_t ProcessId();
[[nodiscard]] std::uint64_t ThreadId();

// The priority of a line in the system log.
enum class SystemLogLevel { kError, kInformation, kDebug };

// Writes one line (without its line end) to the system log: syslog(3) on POSIX systems, under the
// ident "karvelin" with the process id, facility user; on Windows the Application event log under
// the source "karvelin".
void WriteSystemLog(SystemLogLevel level, std::string_view line);

// The priority a line of `level` has there: syslog's facility and level, or the event type.
[[nodiscard]] int SystemLogPriority(SystemLogLevel level);

}  // namespace karvelin::port
