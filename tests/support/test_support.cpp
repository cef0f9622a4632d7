#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "base/exit_state.h"
#include "karvelin/build_config.h"
#include "platform/platform.h"
#include "port/port.h"
#include "support/channel_pairs.h"

namespace karvelin::test {

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    const auto name = "karvelin-test-" + std::to_string(random()) + "-" + std::to_string(counter++);
    std::error_code error;
    if (std::filesystem::create_directory(base / name, error)) {
      path_ = base / name;
      return;
    }
  }
}

ScratchDir::~ScratchDir() {
  std::error_code error;
  // Leave the folder first if the test made it the working directory.
  if (std::filesystem::current_path(error) == path_) std::filesystem::current_path(path_.parent_path(), error);
  std::filesystem::remove_all(path_, error);
}

std::string ScratchDir::prefix() const { return (path_ / "").string(); }

std::filesystem::path ScratchDir::Make(const std::string& subfolder) const {
  std::filesystem::create_directories(path_ / subfolder);
  return path_ / subfolder;
}

void SetEnv(const char* name, const std::string& value) {
  ASSERT_TRUE(tools::platform::WriteEnvironment(name, value.c_str())) << name;
}

void UnsetEnv(const char* name) { ASSERT_TRUE(tools::platform::RemoveEnvironment(name)) << name; }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    // A text-mode file on Windows ends each line with CR LF; the tests compare lines as written.
    const bool crlf = end > start && text[end - 1] == '\r';
    lines.push_back(text.substr(start, end - start - (crlf ? 1 : 0)) + '\n');
    start = end + 1;
  }
  return lines;
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) { return SplitLines(ReadText(file)); }

namespace {
const std::regex& TimestampPattern() {
  static const std::regex pattern("^[0-9]{5,6} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ");
  return pattern;
}
}  // namespace

bool HasTimestamp(const std::string& line) { return std::regex_search(line, TimestampPattern()); }

std::string WithoutTimestamp(const std::string& line) {
  std::smatch match;
  if (std::regex_search(line, match, TimestampPattern())) return match.suffix().str();
  return line;
}

std::vector<std::string> WithoutTimestamps(const std::vector<std::string>& lines) {
  std::vector<std::string> stripped;
  for (const auto& line : lines) stripped.push_back(WithoutTimestamp(line));
  return stripped;
}

std::string LocalHostName() {
  char buffer[kPathBufferSize] = {};
  EXPECT_EQ(port::QueryHostName(buffer, sizeof buffer), 0);
  return buffer;
}

std::string HostLine(const std::string& host, const std::string& identifier, const std::string& queueManager,
                     const std::string& text) {
  return identifier + " " + host + " " + queueManager + " KARVELIN " + text;
}

std::string Line(const std::string& identifier, const std::string& queueManager, const std::string& text) {
  return HostLine(LocalHostName(), identifier, queueManager, text);
}

LogEntries Then(LogEntries first, const LogEntries& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

std::vector<std::string> ExpectedLines(const std::string& queueManager, const LogEntries& entries) {
  std::vector<std::string> lines;
  for (const auto& [identifier, text] : entries) lines.push_back(Line(identifier, queueManager, text));
  return lines;
}

std::string BannerLine(const std::string& queueManager) { return Line("ZOL9400I", queueManager, kBannerText); }

std::string StdoutBannerLine(const std::string& host) {
  return "ZOL9400I " + host + " RK38061V KARVELIN ChannelExit started\n";
}

std::string VersionLine(const std::string& queueManager) { return Line("ZOL9810I", queueManager, kVersionText); }

std::vector<std::string> WithoutBanner(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    const bool banner = line.find("*********** ChannelExit started") != std::string::npos ||
                        line.find(" KARVELIN Library version ") != std::string::npos;
    if (!banner) kept.push_back(line);
  }
  return kept;
}

std::vector<std::string> LinesAfter(const std::vector<std::string>& lines, std::size_t first) {
  if (first >= lines.size()) return {};
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Hex(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

int ExitStatus(int systemResult) {
  if (systemResult == -1) return -1;
#if defined(WEXITSTATUS)
  return WIFEXITED(systemResult) ? WEXITSTATUS(systemResult) : -1;
#else
  return systemResult;  // the system's own exit code, as Windows returns it
#endif
}

int RunCommand(const std::string& command) { return ExitStatus(std::system(command.c_str())); }

std::vector<std::uint8_t> ReadBinary(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool DefaultLogPathIsRelative() { return std::filesystem::path(KARVELIN_DEFAULT_LOG_PATH).is_relative(); }

std::filesystem::path DefaultLogPath() { return KARVELIN_DEFAULT_LOG_PATH; }

std::string ChannelTypeName(MQLONG channelType) {
  for (const ExpectedType& row : ExpectedChannelTypes()) {
    if (row.type == channelType) return row.constant;
  }
  return "(unknown type)";
}

}  // namespace karvelin::test
