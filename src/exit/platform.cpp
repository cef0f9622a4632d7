#include "exit/platform.h"

#include <cstdlib>

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#else
#include <dlfcn.h>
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

const char* SharedLibrarySuffix() {
#if defined(_WIN32)
  return ".dll";
#else
  return ".so";
#endif
}

}  // namespace karvelin::platform
