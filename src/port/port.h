// What the library needs of the operating system: its host name, the local time and the
// environment. One source file per system implements it (port_posix.cpp, port_windows.cpp), and
// CMake compiles the one for the target; nothing else in the library looks at the system.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace karvelin::port {

// Asks for the host name with a buffer length of 255; on Windows the socket layer is started
// first (WSAStartup asking for version 1.1), and left started. `buffer` must hold at least 256
// bytes; its byte 255 always stays a terminator. Returns 0 on success, otherwise the nonzero
// result of the step that failed.
[[nodiscard]] int QueryHostName(char* buffer, std::size_t bufferSize);

// Converts a calendar time to local broken-down time. Returns false when the system cannot.
[[nodiscard]] bool ToLocalTime(std::time_t when, std::tm* out);

// Reads an environment variable of the process. Returns false when it is not defined; `value`
// then stays empty.
[[nodiscard]] bool ReadEnvironment(const char* name, std::string* value);

// Whether `path` ends in a separator of the system's paths ('/'; on Windows also a backslash).
[[nodiscard]] bool EndsInPathSeparator(std::string_view path);

// The system's description of an error number (errno), for a log line.
std::string DescribeError(int errorNumber);

}  // namespace karvelin::port
