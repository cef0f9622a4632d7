#include "exit/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace karvelin::platform {

namespace {
constexpr int kHostNameLength = 255;
}  // namespace

int QueryHostName(char* buffer, std::size_t bufferSize) {
  if (buffer == nullptr || bufferSize < kHostNameLength + 1) return -1;
#if defined(_WIN32)
  WSADATA data;
  const int started = WSAStartup(MAKEWORD(1, 1), &data);
  if (started != 0) return started;
  const int result = gethostname(buffer, kHostNameLength);
  if (result != 0) {
    const int error = WSAGetLastError();
    buffer[0] = '\0';
    return error != 0 ? error : result;
  }
#else
  const int result = gethostname(buffer, kHostNameLength);
  if (result != 0) {
    buffer[0] = '\0';
    return result;
  }
#endif
  buffer[kHostNameLength] = '\0';
  return 0;
}

bool ToLocalTime(std::time_t when, std::tm* out) {
#if defined(_WIN32)
  return localtime_s(out, &when) == 0;
#else
  return localtime_r(&when, out) != nullptr;
#endif
}

bool ReadEnvironment(const char* name, std::string* value) {
  value->clear();
#if defined(_WIN32)
  char* text = nullptr;
  std::size_t length = 0;
  if (_dupenv_s(&text, &length, name) != 0 || text == nullptr) return false;
  value->assign(text);
  std::free(text);
  return true;
#else
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  value->assign(text);
  return true;
#endif
}

bool WriteEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  return _putenv_s(name, value) == 0;
#else
  return setenv(name, value, 1) == 0;
#endif
}

bool RemoveEnvironment(const char* name) {
#if defined(_WIN32)
  return _putenv_s(name, "") == 0;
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

const char* SharedLibrarySuffix() {
#if defined(_WIN32)
  return ".dll";
#else
  return ".so";
#endif
}

}  // namespace karvelin::platform
