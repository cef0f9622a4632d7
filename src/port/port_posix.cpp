// The port layer on POSIX systems.
#include <unistd.h>

#include <cstdlib>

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

}  // namespace karvelin::port
