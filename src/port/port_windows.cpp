// The port layer on Windows.
#include <winsock2.h>
#include <windows.h>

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

}  // namespace karvelin::port
