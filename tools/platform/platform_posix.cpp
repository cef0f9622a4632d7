#include "platform/platform.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

namespace karvelin::tools::platform {

bool WriteEnvironment(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

bool RemoveEnvironment(const char* name) { return unsetenv(name) == 0; }

void* OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_LOCAL keeps each loaded copy's symbols to itself, as separate channel processes would.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "dlopen failed";
  }
  return handle;
}

void* FindLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

bool LibraryIsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

const char* SharedLibrarySuffix() { return ".so"; }

bool LoaderAddsSuffix() { return false; }

namespace {

std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
  std::random_device random;
  return path.string() + ".tmp-" + std::to_string(random()) + std::to_string(random());
}

}  // namespace

WriteResult WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents, bool replace,
                                bool ownerOnly, std::string* reason) {
  std::error_code failed;
  if (!replace && std::filesystem::exists(path, failed)) return WriteResult::kExists;
  const mode_t mode = ownerOnly ? 0600 : 0666;
  struct stat existing {};
  const bool keepMode = !ownerOnly && replace && ::stat(path.c_str(), &existing) == 0;

  const std::filesystem::path temporary = TemporaryBeside(path);
  // Created exclusively with its final permissions, so nobody else can open it at any moment, and
  // never through a symbolic link planted under its name.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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

bool ReadFileInto(const std::filesystem::path& path, std::span<std::uint8_t> out, std::size_t* length,
                  std::string* reason) {
  *length = 0;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reason = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  *length = done;
  return true;
}

std::size_t AllocatedSize(void* block) { return block != nullptr ? malloc_usable_size(block) : 0; }

std::intptr_t TakeFolderLock(const std::filesystem::path& folder, std::string* reason) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *reason = std::string("cannot be opened: ") + std::strerror(errno);
    return -1;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    *reason = std::string("cannot be locked: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

void ReleaseFolderLock(std::intptr_t lock) {
  if (lock >= 0) ::close(static_cast<int>(lock));  // closing the only descriptor ends the lock
}

bool ReadableByOthers(const std::filesystem::path& path) {
  std::error_code failed;
  const auto perms = std::filesystem::status(path, failed).permissions();
  if (failed) return false;
  using std::filesystem::perms;
  return (perms & (perms::group_read | perms::others_read)) != perms::none;
}

std::FILE* OpenDescriptor(int descriptor) {
  const int copy = dup(descriptor);
  if (copy < 0) return nullptr;
  std::FILE* stream = fdopen(copy, "r");
  if (stream == nullptr) close(copy);
  return stream;
}

bool WritableByOthers(const std::filesystem::path& path) {
  std::error_code failed;
  const auto perms = std::filesystem::status(path, failed).permissions();
  if (failed) return false;
  using std::filesystem::perms;
  return (perms & (perms::group_write | perms::others_write)) != perms::none;
}

namespace {

std::string SocketError(const std::string& what) { return what + ": " + std::strerror(errno); }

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
bool WaitForReading(int socket, int timeoutSeconds) {
  pollfd entry{};
  entry.fd = socket;
  entry.events = POLLIN;
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, timeoutSeconds * 1000);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

void NoDelay(int socket) {
  const int yes = 1;
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

}  // namespace

int ListenTcp(const std::string& host, int port, std::string* error) {
  sockaddr_in address;
  if (!Resolve(host, port, &address, error)) return -1;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    *error = SocketError("socket");
    return -1;
  }
  const int yes = 1;
  (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
    *error = SocketError("cannot listen on " + host + ":" + std::to_string(port));
    ::close(listener);
    return -1;
  }
  return listener;
}

int ListeningPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

int AcceptTcp(int listener, int timeoutSeconds, std::string* error) {
  if (!WaitForReading(listener, timeoutSeconds)) {
    *error = "no partner connected within " + std::to_string(timeoutSeconds) + " s";
    return -1;
  }
  const int connection = ::accept(listener, nullptr, nullptr);
  if (connection < 0) {
    *error = SocketError("accept");
    return -1;
  }
  NoDelay(connection);
  return connection;
}

int ConnectTcp(const std::string& host, int port, int timeoutSeconds, std::string* error) {
  sockaddr_in address;
  if (!Resolve(host, port, &address, error)) return -1;
  // The partner may still be starting: try again until the time is up.
  for (int attempt = 0; attempt < timeoutSeconds * 10 + 1; ++attempt) {
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    if (connection < 0) {
      *error = SocketError("socket");
      return -1;
    }
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      NoDelay(connection);
      return connection;
    }
    *error = SocketError("cannot connect to " + host + ":" + std::to_string(port));
    ::close(connection);
    ::usleep(100 * 1000);
  }
  return -1;
}

bool SendAll(int socket, const void* data, std::size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

int ReceiveAll(int socket, void* data, std::size_t length) {
  char* bytes = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t got = ::recv(socket, bytes, length, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return 0;
    if (got < 0) return -1;
    bytes += got;
    length -= static_cast<std::size_t>(got);
  }
  return 1;
}

bool SetReceiveTimeout(int socket, int seconds) {
  timeval timeout{};
  timeout.tv_sec = seconds;
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0;
}

void CloseSocket(int socket) {
  if (socket >= 0) ::close(socket);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

}  // namespace karvelin::tools::platform
