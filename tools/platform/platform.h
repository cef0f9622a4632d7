// What the tools that host the exit need from the operating system and the exit library itself
// does not: loading a library, TCP sockets, files written whole, the process environment, the
// terminal. One implementation per system (platform_posix.cpp, platform_windows.cpp); CMake builds
// the one of the target.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace karvelin::tools::platform {

// Sets or removes an environment variable of this process, where the exit reads it.
[[nodiscard]] bool WriteEnvironment(const char* name, const char* value);
[[nodiscard]] bool RemoveEnvironment(const char* name);

// Dynamic libraries, as the channel agent loads an exit. `Open` returns null on failure and puts
// the system's reason into `error`.
void* OpenLibrary(const std::string& path, std::string* error);
void* FindLibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);
// Whether the library file at `path` is loaded in this process (for the tests: a library the
// host has closed should be gone).
bool LibraryIsLoaded(const std::string& path);

// File name suffix of a shared library on this system (".so" or ".dll").
const char* SharedLibrarySuffix();
// Whether OpenLibrary puts that suffix on a file name that has none: Windows' loader does ("karvelin"
// loads karvelin.dll), Linux's does not (it opens a file of exactly the name given).
bool LoaderAddsSuffix();

// Writes a whole file or nothing: a temporary file beside it, written, flushed to disk and then put
// in place; the temporary file is created new, never through a symbolic link planted under its
// name, and putting it in place replaces a link at `path` rather than following it. An existing
// file is replaced only when `replace` is true; a file that appears while
// writing is never overwritten then. With `ownerOnly` the file is readable by its owner alone from
// its creation on; a replaced file otherwise keeps its permissions. `reason` explains kFailed.
enum class WriteResult { kWritten, kExists, kFailed };
WriteResult WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents, bool replace,
                                bool ownerOnly, std::string* reason);

// Reads the file at `path` from its start straight into `out`, until `out` is full or the file
// ends, with the system's own calls: no stream buffer holds any of it on the way, so that a caller
// who wipes `out` leaves no copy behind. `length` is the count of bytes read; `reason` explains false.
[[nodiscard]] bool ReadFileInto(const std::filesystem::path& path, std::span<std::uint8_t> out, std::size_t* length,
                                std::string* reason);

// The usable size of a block the C library's malloc gave (malloc_usable_size, _msize), so that a
// block can be cleared whole before it is freed.
std::size_t AllocatedSize(void* block);

// An exclusive lock of a folder, for the tools that read a file in it, change it and put the new
// file in place: two doing so at once take turns, so that none writes back a file without the
// other's change. `TakeFolderLock` waits for it and returns -1 with `reason` when it cannot; it
// creates nothing in the folder (POSIX systems lock the folder itself, Windows a named mutex of
// the folder's path). The lock ends with `ReleaseFolderLock` (or the process).
[[nodiscard]] std::intptr_t TakeFolderLock(const std::filesystem::path& folder, std::string* reason);
void ReleaseFolderLock(std::intptr_t lock);

// Whether users other than the owner may read the file (false where the system has no such bits).
bool ReadableByOthers(const std::filesystem::path& path);
// Whether users other than the owner may write the file or folder (false where the system has no such bits).
bool WritableByOthers(const std::filesystem::path& path);

// A stream reading from a copy of an inherited file descriptor (the descriptor itself stays open);
// null with errno set when there is no such descriptor.
std::FILE* OpenDescriptor(int descriptor);

// TCP connections for the tools that carry a channel between two processes. A socket is an
// integer handle; -1 is none. Every call returns false (or -1) on failure with the reason in
// `error` where one is taken. The system's socket layer is started once, by the first call that
// makes a socket.
int ListenTcp(const std::string& host, int port, std::string* error);  // port 0 picks a free one
int ListeningPort(int socket);
int AcceptTcp(int listener, int timeoutSeconds, std::string* error);
int ConnectTcp(const std::string& host, int port, int timeoutSeconds, std::string* error);
// Sends or receives exactly `length` bytes; receiving waits at most the socket's timeout.
[[nodiscard]] bool SendAll(int socket, const void* data, std::size_t length);
// Returns 1 when all bytes came, 0 when the peer closed the connection first, -1 on an error or
// time-out.
[[nodiscard]] int ReceiveAll(int socket, void* data, std::size_t length);
bool SetReceiveTimeout(int socket, int seconds);
void CloseSocket(int socket);

// Whether standard error is a terminal (for progress bars).
bool StderrIsTerminal();

}  // namespace karvelin::tools::platform
