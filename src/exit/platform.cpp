#include "exit/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <io.h>
#else
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace karvelin::platform {

bool WriteEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  return SetEnvironmentVariableA(name, value) != 0;
#else
  return setenv(name, value, 1) == 0;
#endif
}

bool RemoveEnvironment(const char* name) {
#if defined(_WIN32)
  return SetEnvironmentVariableA(name, nullptr) != 0 || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
#else
  return unsetenv(name) == 0;
#endif
}

void* OpenLibrary(const std::string& path, std::string* error) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr && error != nullptr) {
    *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  }
  return reinterpret_cast<void*>(module);
#else
  // RTLD_LOCAL keeps each loaded copy's symbols to itself, as separate channel processes would.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "dlopen failed";
  }
  return handle;
#endif
}

void* FindLibrarySymbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

void CloseLibrary(void* library) {
  if (library == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

bool LibraryIsLoaded(const std::string& path) {
#if defined(_WIN32)
  return GetModuleHandleA(path.c_str()) != nullptr;
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
#endif
}

namespace {

std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
  std::random_device random;
  return path.string() + ".tmp-" + std::to_string(random()) + std::to_string(random());
}

}  // namespace

#if !defined(_WIN32)

WriteResult WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                                bool replace, bool ownerOnly, std::string* reason) {
  std::error_code failed;
  if (!replace && std::filesystem::exists(path, failed)) return WriteResult::kExists;
  const mode_t mode = ownerOnly ? 0600 : 0666;
  struct stat existing {};
  const bool keepMode = !ownerOnly && replace && ::stat(path.c_str(), &existing) == 0;

  const std::filesystem::path temporary = TemporaryBeside(path);
  // Created exclusively with its final permissions, so nobody else can open it at any moment.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    *reason = std::string("cannot be created: ") + std::strerror(errno);
    return WriteResult::kFailed;
  }
  const auto abandon = [&](const std::string& why) {
    ::close(fd);
    ::unlink(temporary.c_str());
    *reason = why;
    return WriteResult::kFailed;
  };
  if (keepMode && ::fchmod(fd, existing.st_mode & 07777) != 0) return abandon(std::strerror(errno));
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t wrote = ::write(fd, contents.data() + done, contents.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return abandon(std::string("cannot be written: ") + std::strerror(errno));
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd) != 0) return abandon(std::string("cannot be written: ") + std::strerror(errno));
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    *reason = std::string("cannot be written: ") + std::strerror(errno);
    return WriteResult::kFailed;
  }

  if (replace) {
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      *reason = std::strerror(errno);
      ::unlink(temporary.c_str());
      return WriteResult::kFailed;
    }
  } else if (::link(temporary.c_str(), path.c_str()) != 0) {
    // A hard link never replaces a file: one made since the check above is left alone. File
    // systems without hard links fall back to the rename after that check.
    const int linkError = errno;
    if (linkError == EEXIST || ::rename(temporary.c_str(), path.c_str()) != 0) {
      ::unlink(temporary.c_str());
      if (linkError == EEXIST) return WriteResult::kExists;
      *reason = std::strerror(linkError);
      return WriteResult::kFailed;
    }
  } else {
    ::unlink(temporary.c_str());
  }
  // Make the new name itself durable.
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    (void)::fsync(folderFd);
    ::close(folderFd);
  }
  return WriteResult::kWritten;
}

bool ReadableByOthers(const std::filesystem::path& path) {
  std::error_code failed;
  const auto perms = std::filesystem::status(path, failed).permissions();
  if (failed) return false;
  using std::filesystem::perms;
  return (perms & (perms::group_read | perms::others_read)) != perms::none;
}

#else

WriteResult WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                                bool replace, bool ownerOnly, std::string* reason) {
  std::error_code failed;
  if (!replace && std::filesystem::exists(path, failed)) return WriteResult::kExists;
  (void)ownerOnly;  // the folder's access control list governs who may read the file
  const std::filesystem::path temporary = TemporaryBeside(path);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      *reason = "cannot be created";
      return WriteResult::kFailed;
    }
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    out.flush();
    if (!out) {
      out.close();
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

#endif

namespace {

#if defined(_WIN32)
using NativeSocket = SOCKET;
bool StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
int LastSocketError() { return WSAGetLastError(); }
void CloseNative(NativeSocket socket) { closesocket(socket); }
#else
using NativeSocket = int;
bool StartSockets() { return true; }
int LastSocketError() { return errno; }
void CloseNative(NativeSocket socket) { ::close(socket); }
#endif

std::string SocketError(const char* what) {
  return std::string(what) + ": " + std::strerror(LastSocketError());
}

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

// Waits until the socket is readable (or writable); false on a time-out or error.
bool WaitFor(int socket, bool forWriting, int timeoutSeconds) {
#if defined(_WIN32)
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = forWriting ? POLLWRNORM : POLLRDNORM;
  return WSAPoll(&entry, 1, timeoutSeconds * 1000) > 0;
#else
  pollfd entry{};
  entry.fd = socket;
  entry.events = forWriting ? POLLOUT : POLLIN;
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, timeoutSeconds * 1000);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
#endif
}

}  // namespace

int ListenTcp(const std::string& host, int port, std::string* error) {
  sockaddr_in address;
  if (!StartSockets() || !Resolve(host, port, &address, error)) return -1;
  const NativeSocket listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener == static_cast<NativeSocket>(-1)) {
    *error = SocketError("socket");
    return -1;
  }
  const int yes = 1;
  (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
    *error = SocketError(("cannot listen on " + host + ":" + std::to_string(port)).c_str());
    CloseNative(listener);
    return -1;
  }
  return static_cast<int>(listener);
}

int ListeningPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(static_cast<NativeSocket>(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

int AcceptTcp(int listener, int timeoutSeconds, std::string* error) {
  if (!WaitFor(listener, false, timeoutSeconds)) {
    *error = "no partner connected within " + std::to_string(timeoutSeconds) + " s";
    return -1;
  }
  const NativeSocket connection = ::accept(static_cast<NativeSocket>(listener), nullptr, nullptr);
  if (connection == static_cast<NativeSocket>(-1)) {
    *error = SocketError("accept");
    return -1;
  }
  const int yes = 1;
  (void)::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  return static_cast<int>(connection);
}

int ConnectTcp(const std::string& host, int port, int timeoutSeconds, std::string* error) {
  sockaddr_in address;
  if (!StartSockets() || !Resolve(host, port, &address, error)) return -1;
  // The partner may still be starting: try again until the time is up.
  for (int attempt = 0; attempt < timeoutSeconds * 10 + 1; ++attempt) {
    const NativeSocket connection = ::socket(AF_INET, SOCK_STREAM, 0);
    if (connection == static_cast<NativeSocket>(-1)) {
      *error = SocketError("socket");
      return -1;
    }
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const int yes = 1;
      (void)::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
      return static_cast<int>(connection);
    }
    *error = SocketError(("cannot connect to " + host + ":" + std::to_string(port)).c_str());
    CloseNative(connection);
#if defined(_WIN32)
    Sleep(100);
#else
    ::usleep(100 * 1000);
#endif
  }
  return -1;
}

bool SendAll(int socket, const void* data, std::size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
#if defined(_WIN32)
    const int sent = ::send(static_cast<SOCKET>(socket), bytes, static_cast<int>(std::min<std::size_t>(length, 1 << 30)), 0);
#else
    const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
#endif
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

int ReceiveAll(int socket, void* data, std::size_t length) {
  char* bytes = static_cast<char*>(data);
  while (length > 0) {
#if defined(_WIN32)
    const int got = ::recv(static_cast<SOCKET>(socket), bytes, static_cast<int>(std::min<std::size_t>(length, 1 << 30)), 0);
#else
    const ssize_t got = ::recv(socket, bytes, length, 0);
    if (got < 0 && errno == EINTR) continue;
#endif
    if (got == 0) return 0;
    if (got < 0) return -1;
    bytes += got;
    length -= static_cast<std::size_t>(got);
  }
  return 1;
}

bool SetReceiveTimeout(int socket, int seconds) {
#if defined(_WIN32)
  const DWORD milliseconds = static_cast<DWORD>(seconds) * 1000;
  return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                      sizeof milliseconds) == 0;
#else
  timeval timeout{};
  timeout.tv_sec = seconds;
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
#endif
}

void CloseSocket(int socket) {
  if (socket >= 0) CloseNative(static_cast<NativeSocket>(socket));
}

bool StderrIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

const char* SharedLibrarySuffix() {
#if defined(_WIN32)
  return ".dll";
#else
  return ".so";
#endif
}

}  // namespace karvelin::platform
