#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <io.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <random>
#include <system_error>

namespace karvelin::tools::platform {

bool WriteEnvironment(const char* name, const char* value) { return SetEnvironmentVariableA(name, value) != 0; }

bool RemoveEnvironment(const char* name) {
  return SetEnvironmentVariableA(name, nullptr) != 0 || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr && error != nullptr) {
    *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  }
  return reinterpret_cast<void*>(module);
}

void* FindLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
  if (library != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

bool LibraryIsLoaded(const std::string& path) { return GetModuleHandleA(path.c_str()) != nullptr; }

const char* SharedLibrarySuffix() { return ".dll"; }

bool LoaderAddsSuffix() { return true; }

bool ReadFileInto(const std::filesystem::path& path, std::span<std::uint8_t> out, std::size_t* length,
                  std::string* reason) {
  *length = 0;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *reason = "cannot be opened (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t want = std::min<std::size_t>(out.size() - done, 1 << 20);
    DWORD got = 0;
    if (!::ReadFile(file, out.data() + done, static_cast<DWORD>(want), &got, nullptr)) {
      *reason = "cannot be read (error " + std::to_string(GetLastError()) + ")";
      CloseHandle(file);
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  CloseHandle(file);
  *length = done;
  return true;
}

std::size_t AllocatedSize(void* block) { return block != nullptr ? _msize(block) : 0; }

std::intptr_t TakeFolderLock(const std::filesystem::path& folder, std::string* reason) {
  // A mutex named by the folder's full path (case folded, backslashes, which a mutex name may not
  // hold, made slashes), shared by every process of the session.
  std::error_code failed;
  std::wstring name = std::filesystem::absolute(folder, failed).lexically_normal().wstring();
  if (failed) {
    *reason = failed.message();
    return -1;
  }
  for (wchar_t& c : name) c = c == L'\\' ? L'/' : static_cast<wchar_t>(towlower(c));
  name = L"Local\\karvelin-folder-" + name;
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    *reason = "cannot be locked (error " + std::to_string(GetLastError()) + ")";
    return -1;
  }
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    *reason = "cannot be locked (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(mutex);
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(mutex);
}

void ReleaseFolderLock(std::intptr_t lock) {
  if (lock == -1) return;
  const HANDLE mutex = reinterpret_cast<HANDLE>(lock);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

WriteResult WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents, bool replace,
                                bool ownerOnly, std::string* reason) {
  std::error_code failed;
  if (!replace && std::filesystem::exists(path, failed)) return WriteResult::kExists;
  (void)ownerOnly;  // the folder's access control list governs who may read the file
  std::random_device random;
  const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(random()) + std::to_string(random());
  {
    // A new file only (CREATE_NEW), and a reparse point (a symbolic link) under its name is never
    // followed: opening one fails as the name exists.
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *reason = "cannot be created";
      return WriteResult::kFailed;
    }
    std::size_t done = 0;
    bool written = true;
    while (written && done < contents.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - done, 1u << 30));
      DWORD wrote = 0;
      written = WriteFile(file, contents.data() + done, chunk, &wrote, nullptr) != 0 && wrote != 0;
      done += wrote;
    }
    written = FlushFileBuffers(file) != 0 && written;
    CloseHandle(file);
    if (!written) {
      std::filesystem::remove(temporary, failed);
      *reason = "cannot be written";
      return WriteResult::kFailed;
    }
  }
  std::filesystem::rename(temporary, path, failed);
  if (failed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    *reason = failed.message();
    return WriteResult::kFailed;
  }
  return WriteResult::kWritten;
}

bool ReadableByOthers(const std::filesystem::path&) { return false; }

bool WritableByOthers(const std::filesystem::path&) { return false; }

std::FILE* OpenDescriptor(int descriptor) {
  const int copy = _dup(descriptor);
  if (copy < 0) return nullptr;
  std::FILE* stream = _fdopen(copy, "r");
  if (stream == nullptr) _close(copy);
  return stream;
}

namespace {

// Winsock is started once, for the process's lifetime, by the first call that makes a socket.
bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::string SocketError(const std::string& what) { return what + ": " + std::strerror(WSAGetLastError()); }

bool Resolve(const std::string& host, int port, sockaddr_in* address, std::string* error) {
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address->sin_addr) != 1) {
    *error = "'" + host + "' is not an IPv4 address";
    return false;
  }
  return true;
}

// Waits until the socket is readable; false on a time-out or error.
bool WaitForReading(SOCKET socket, int timeoutSeconds) {
  WSAPOLLFD entry{};
  entry.fd = socket;
  entry.events = POLLRDNORM;
  return WSAPoll(&entry, 1, timeoutSeconds * 1000) > 0;
}

void NoDelay(SOCKET socket) {
  const int yes = 1;
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace

int ListenTcp(const std::string& host, int port, std::string* error) {
  sockaddr_in address;
  if (!StartSockets() || !Resolve(host, port, &address, error)) return -1;
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener == INVALID_SOCKET) {
    *error = SocketError("socket");
    return -1;
  }
  const int yes = 1;
  (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
    *error = SocketError("cannot listen on " + host + ":" + std::to_string(port));
    closesocket(listener);
    return -1;
  }
  return static_cast<int>(listener);
}

int ListeningPort(int socket) {
  sockaddr_in address{};
  int length = sizeof address;
  if (::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

int AcceptTcp(int listener, int timeoutSeconds, std::string* error) {
  if (!WaitForReading(static_cast<SOCKET>(listener), timeoutSeconds)) {
    *error = "no partner connected within " + std::to_string(timeoutSeconds) + " s";
    return -1;
  }
  const SOCKET connection = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (connection == INVALID_SOCKET) {
    *error = SocketError("accept");
    return -1;
  }
  NoDelay(connection);
  return static_cast<int>(connection);
}

int ConnectTcp(const std::string& host, int port, int timeoutSeconds, std::string* error) {
  sockaddr_in address;
  if (!StartSockets() || !Resolve(host, port, &address, error)) return -1;
  // The partner may still be starting: try again until the time is up.
  for (int attempt = 0; attempt < timeoutSeconds * 10 + 1; ++attempt) {
    const SOCKET connection = ::socket(AF_INET, SOCK_STREAM, 0);
    if (connection == INVALID_SOCKET) {
      *error = SocketError("socket");
      return -1;
    }
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      NoDelay(connection);
      return static_cast<int>(connection);
    }
    *error = SocketError("cannot connect to " + host + ":" + std::to_string(port));
    closesocket(connection);
    Sleep(100);
  }
  return -1;
}

bool SendAll(int socket, const void* data, std::size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const int sent =
        ::send(static_cast<SOCKET>(socket), bytes, static_cast<int>(std::min<std::size_t>(length, 1 << 30)), 0);
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

int ReceiveAll(int socket, void* data, std::size_t length) {
  char* bytes = static_cast<char*>(data);
  while (length > 0) {
    const int got =
        ::recv(static_cast<SOCKET>(socket), bytes, static_cast<int>(std::min<std::size_t>(length, 1 << 30)), 0);
    if (got == 0) return 0;
    if (got < 0) return -1;
    bytes += got;
    length -= static_cast<std::size_t>(got);
  }
  return 1;
}

bool SetReceiveTimeout(int socket, int seconds) {
  const DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
  return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVTIMEO,
                      reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds) == 0;
}

void CloseSocket(int socket) {
  if (socket >= 0) closesocket(static_cast<SOCKET>(socket));
}

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace karvelin::tools::platform
