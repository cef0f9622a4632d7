// Helpers shared by the tests: a scratch folder per test, environment set-up, log file reading.
#pragma once

#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "karvelin/version.h"
#include "mq/mq.h"

namespace karvelin::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as a prefix for the library's directory variables: it ends with a separator.
  std::string prefix() const;
  std::filesystem::path Make(const std::string& subfolder) const;

 private:
  std::filesystem::path path_;
};

void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

// The whole content of a file; empty when it does not exist.
std::string ReadText(const std::filesystem::path& file);
// The lines of a text file, each ending in LF (a CR before it dropped); empty when the file does
// not exist.
std::vector<std::string> ReadLines(const std::filesystem::path& file);
// Splits captured output into lines, each ending in LF (a CR before it dropped).
std::vector<std::string> SplitLines(const std::string& text);

// A log line without its time stamp ("YYDDD HH:MM:SS "); the line unchanged if it has none.
std::string WithoutTimestamp(const std::string& line);
std::vector<std::string> WithoutTimestamps(const std::vector<std::string>& lines);
// True when the line begins with a well-formed time stamp.
bool HasTimestamp(const std::string& line);

// The local host name as the library reads it.
std::string LocalHostName();

// "ZOL9nnnS host qmgr KARVELIN text" for the expected lines of a test: HostLine with a host name
// of the test's choosing, Line with the local host's.
std::string HostLine(const std::string& host, const std::string& identifier, const std::string& queueManager,
                     const std::string& text);
std::string Line(const std::string& identifier, const std::string& queueManager, const std::string& text);

// A channel type as the lines of a channel's start and end name it ("MQCHT_SENDER"); "(unknown
// type)" for a type MQ does not have.
std::string ChannelTypeName(MQLONG channelType);

// One expected line of a log without its host and queue manager: "ZOL9nnnS" and the text.
struct LogEntry {
  const char* identifier;
  const char* text;
};
using LogEntries = std::vector<LogEntry>;
// `first`, then `rest`.
LogEntries Then(LogEntries first, const LogEntries& rest);
// The lines of `entries` as the local host logs them for `queueManager`.
std::vector<std::string> ExpectedLines(const std::string& queueManager, const LogEntries& entries);

// The text of the banner that starts a log file, and of the one written to standard output when
// the log goes there.
inline constexpr char kBannerText[] = "*********** ChannelExit started ***********\n";
std::string BannerLine(const std::string& queueManager);
std::string StdoutBannerLine(const std::string& host);
// The text of the line with the library's version that follows the banner, once per process.
inline constexpr char kVersionText[] = "Library version " KARVELIN_VERSION "\n";
std::string VersionLine(const std::string& queueManager);
// The lines without the banner that starts a log file and the version line that follows it.
std::vector<std::string> WithoutBanner(const std::vector<std::string>& lines);
// The lines from index `first` on; empty when there are no more than `first`.
std::vector<std::string> LinesAfter(const std::vector<std::string>& lines, std::size_t first);
bool HasLine(const std::vector<std::string>& lines, const std::string& line);

// Bytes as lower-case hexadecimal, two digits each.
std::string Hex(const std::uint8_t* bytes, std::size_t length);

// Runs a shell command; returns its exit status (or -1 when it could not run).
int RunCommand(const std::string& command);
// The exit status of a child from what std::system returned (-1 when it did not exit).
int ExitStatus(int systemResult);
std::vector<std::uint8_t> ReadBinary(const std::filesystem::path& file);

// Whether this build's default log path is relative, so that each test can give it a folder of
// its own in its working directory.
bool DefaultLogPathIsRelative();
std::filesystem::path DefaultLogPath();

}  // namespace karvelin::test
