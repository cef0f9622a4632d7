// The port layer on POSIX systems.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

bool EndsInPathSeparator(std::string_view path) { return !path.empty() && path.back() == '/'; }

namespace {

// The two forms of strerror_r: the GNU one may return a static text instead of filling the buffer,
// the POSIX one fills it and returns 0.
[[maybe_unused]] std::string ErrorTextOf(const char* gnuText, const char*, int errorNumber) {
  return gnuText != nullptr ? std::string(gnuText) : "error " + std::to_string(errorNumber);
}
[[maybe_unused]] std::string ErrorTextOf(int posixResult, const char* buffer, int errorNumber) {
  return posixResult == 0 ? std::string(buffer) : "error " + std::to_string(errorNumber);
}

}  // namespace

std::string DescribeError(int errorNumber) {
  char text[256] = {};
  return ErrorTextOf(strerror_r(errorNumber, text, sizeof text), text, errorNumber);
}

}  // namespace karvelin::port
