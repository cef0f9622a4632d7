// The log writer: line format, identifiers, banner, debug switch, hex dumps, and the chain a line
// goes down when the log file does not take it.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "agent/agent.h"
#include "base/exit_state.h"
#include "base/faults.h"
#include "log/log.h"
#include "port/port.h"
#include "support/exit_fixture.h"
#include "support/system_log.h"

namespace karvelin::test {
namespace {

TEST(FormatLinePrefixTest, TimeStampAndIdentifier) {
  struct Row {
    int year, yday, hour, minute, second, number;
    char severity;
    const char* expected;
  };
  // clang-format off
  const Row rows[] = {
      {.year = 101, .yday = 0, .hour = 0, .minute = 0, .second = 0, .number = 1, .severity = 'E',
       .expected = "101000 00:00:00 ZOL9001E host QM1 KARVELIN "},
      {.year = 99, .yday = 364, .hour = 23, .minute = 59, .second = 59, .number = 400, .severity = 'I',
       .expected = "99364 23:59:59 ZOL9400I host QM1 KARVELIN "},
      {.year = 5, .yday = 9, .hour = 7, .minute = 8, .second = 9, .number = 923, .severity = 'D',
       .expected = "05009 07:08:09 ZOL9923D host QM1 KARVELIN "},
      {.year = 126, .yday = 365, .hour = 12, .minute = 0, .second = 60, .number = 41, .severity = 'E',
       .expected = "126365 12:00:60 ZOL9041E host QM1 KARVELIN "},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    std::tm when{};
    when.tm_year = row.year;
    when.tm_yday = row.yday;
    when.tm_hour = row.hour;
    when.tm_min = row.minute;
    when.tm_sec = row.second;
    EXPECT_EQ(FormatLinePrefix(when, row.number, row.severity, "host", "QM1"), row.expected);
  }
  EXPECT_EQ(FormatLinePrefix(std::tm{}, 400, 'I', "", ""), "00000 00:00:00 ZOL9400I   KARVELIN ");
}

std::string HexRow(const std::vector<unsigned char>& bytes, std::uint32_t offset) {
  return FormatHexRow(bytes.data(), static_cast<std::uint32_t>(bytes.size()), offset);
}

TEST(FormatHexRowTest, ShortRowPadsEveryPosition) {
  // Four bytes: eight hex digits after one blank, then 28 single blanks with an extra blank
  // before positions 4, 8, ..., 28; the character part shows printable bytes only.
  EXPECT_EQ(HexRow({'A', 'b', '~', 0x01}, 0),
            "    0    0: 41627e01" + std::string(28 + 7, ' ') + " , " + "Ab~ " + std::string(28, ' ') + "*\n");
}

TEST(FormatHexRowTest, FullRowAndSecondRow) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < 33; ++i) bytes.push_back(static_cast<unsigned char>(0x30 + i));
  EXPECT_EQ(HexRow(bytes, 0),
            "    0    0: 30313233 34353637 38393a3b 3c3d3e3f 40414243 44454647 48494a4b 4c4d4e4f , "
            "0123456789:;<=>?@ABCDEFGHIJKLMNO*\n");
  EXPECT_EQ(HexRow(bytes, 32), "   32   20: 50" + std::string(31 + 7, ' ') + " , P" + std::string(31, ' ') + "*\n");
}

TEST(FormatHexRowTest, OnlyPrintableAsciiShowsAsCharacters) {
  std::vector<unsigned char> bytes = {0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xA0, 0xFF, 0x00};
  const std::string row = HexRow(bytes, 0);
  EXPECT_EQ(row.substr(0, 29), "    0    0: 1f207e7f 80a0ff00");
  EXPECT_EQ(row.substr(row.size() - 37), " ,   ~     " + std::string(24, ' ') + "*\n");
}

// Log tests drive the writer in a fresh process with the state a first call would leave.
class LogTest : public ExitFixture {
 protected:
  void SetUp() override {
    ExitFixture::SetUp();
    if (IsSkipped()) return;
    ExitState& state = GetExitState();
    std::strcpy(state.hostName, "host");
    std::strcpy(state.queueManagerName, "QM1");
  }
  void UseLogPath(const std::filesystem::path& path) {
    const std::string text = path.string();
    ASSERT_LT(text.size(), kPathBufferSize);
    std::strcpy(GetExitState().logPath, text.c_str());
  }
  static std::string L(const char* identifier, const std::string& text) {
    return HostLine("host", identifier, "QM1", text);
  }
  // The lines that say the log file `path` did not open, for `reason`, and that lines go to `where`.
  static std::vector<std::string> OpenFailed(const std::filesystem::path& path, int reason, const std::string& where) {
    return {L("ZOL9040E", "Error opening logfile " + path.string() + ".\n"),
            L("ZOL9842E", "Log file " + path.string() + " cannot be opened: " + std::strerror(reason) + "\n"),
            GoesTo(path, where)};
  }
  static std::string GoesTo(const std::filesystem::path& path, const std::string& where) {
    return L("ZOL9843I", "Lines go to " + where + " while log file " + path.string() +
                             " cannot be written; it is tried again at the next channel start and at most once a "
                             "minute\n");
  }
  static std::string WrittenAgain(const std::filesystem::path& path, std::size_t count, const std::string& where) {
    return L("ZOL9840I", "Log file " + path.string() + " is written again; " + std::to_string(count) +
                             " lines of this process went meanwhile to " + where + "\n");
  }
  static std::string ToDefaultLog() { return "the default log " + DefaultLogPath().string(); }
  static void StartChannel() { LogMessage(Msg::kChannelStarts, "TO.QM2", "MQCHT_SENDER", "QM2"); }
  const std::string kChannelStartsLine =
      L("ZOL9800I", "Channel TO.QM2 of type MQCHT_SENDER starts with partner queue manager QM2\n");
  const std::string kBannerLine = L("ZOL9400I", kBannerText);
  const std::string kVersionLine = L("ZOL9810I", kVersionText);
  const std::string kStdoutBannerLine = StdoutBannerLine("host");
};

TEST_F(LogTest, DefaultPathBeforeSetUp) {
  LogMessage(Msg::kSecurityExitStarted);
  EXPECT_EQ(LogLines(DefaultLog()),
            (std::vector<std::string>{kBannerLine, kVersionLine, L("ZOL9400I", ">>>>> Security exit started\n")}));
}

TEST_F(LogTest, BannerOnceAndFormattedArguments) {
  UseLogPath(QueueManagerLog("QM1"));
  ::testing::internal::CaptureStdout();
  LogMessage(Msg::kLogDirectoryUndefined, "ZOLTA_LOGFILEPATH");
  LogMessage(Msg::kMessageExitNotHandled);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, kStdoutBannerLine);
  const auto raw = ReadLines(QueueManagerLog("QM1"));
  ASSERT_EQ(raw.size(), 4u);
  for (const auto& line : raw) EXPECT_TRUE(HasTimestamp(line)) << line;
  EXPECT_EQ(WithoutTimestamps(raw),
            (std::vector<std::string>{kBannerLine, kVersionLine,
                                      L("ZOL9043E", "Environment variable ZOLTA_LOGFILEPATH not defined\n"),
                                      L("ZOL9001E", "Channel message exit will not be handled here\n")}));
}

TEST_F(LogTest, VersionLineFollowsTheBannerOncePerProcess) {
  UseLogPath(QueueManagerLog("QM1"));
  ::testing::internal::CaptureStdout();
  LogMessage(Msg::kSecurityExitStarted);
  LogMessage(Msg::kSendExitStarted);
  // Standard output keeps its one banner line; the version goes where the log goes.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kStdoutBannerLine);
  EXPECT_EQ(LogLines(QueueManagerLog("QM1")),
            (std::vector<std::string>{kBannerLine, L("ZOL9810I", "Library version " KARVELIN_PROJECT_VERSION "\n"),
                                      L("ZOL9400I", ">>>>> Security exit started\n"),
                                      L("ZOL9410I", ">>>>> Send message exit started\n")}));
}

// A debug line of the writer's own making, so that the switch is checked apart from any caller.
const MessageSpec kDebugLine{"kDebugLine", 600, 'D', "Debug value %d of %d\n"};

TEST_F(LogTest, DebugLinesOnlyUnderTheSwitch) {
  UseLogPath(QueueManagerLog("QM1"));
  ::testing::internal::CaptureStdout();
  LogLine(&kDebugLine, 1, 2);  // the first line of the process, and dropped
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kStdoutBannerLine);
  EXPECT_EQ(LogLines(QueueManagerLog("QM1")), (std::vector<std::string>{kBannerLine, kVersionLine}));

  GetExitState().debug = true;
  LogLine(&kDebugLine, 3, 4);
  EXPECT_EQ(LogLines(QueueManagerLog("QM1")),
            (std::vector<std::string>{kBannerLine, kVersionLine, L("ZOL9600D", "Debug value 3 of 4\n")}));
}

TEST_F(LogTest, MissingLogFolderSendsEveryLineToTheDefaultLog) {
  const auto missing = dir_.path() / "missing" / "QM1.KARVELIN.LOG";
  UseLogPath(missing);
  ::testing::internal::CaptureStdout();
  LogMessage(Msg::kSendExitStarted);
  LogMessage(Msg::kReceiveExitStarted);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::vector<std::string> failed = OpenFailed(missing, ENOENT, ToDefaultLog());
  const std::vector<std::string> lines = {L("ZOL9410I", ">>>>> Send message exit started\n"),
                                          L("ZOL9420I", ">>>>> Receive message exit started\n")};
  std::vector<std::string> expected = failed;
  expected.insert(expected.end(), {kBannerLine, kVersionLine});
  expected.insert(expected.end(), lines.begin(), lines.end());
  EXPECT_EQ(LogLines(DefaultLog()), expected);
  // Standard output keeps a copy, with its own banner in place of the file's.
  expected = failed;
  expected.insert(expected.end(), {kStdoutBannerLine, kVersionLine});
  expected.insert(expected.end(), lines.begin(), lines.end());
  EXPECT_EQ(WithoutTimestamps(SplitLines(out)), expected);
  EXPECT_TRUE(LogIsDiverted());
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

#if !defined(_WIN32)
// The log file is created readable by its owner and group alone, whatever the process's umask
// lets through, and a symbolic link in its place is never followed: the line goes to standard
// output instead, and the file the link names stays as it was.
TEST_F(LogTest, LogFileIsCreated0640AndNeverThroughASymbolicLink) {
  struct Row {
    const char* name;
    mode_t umask;
    bool link;
  };
  const Row rows[] = {
      {.name = "umask 022", .umask = 022, .link = false},
      {.name = "umask 0", .umask = 0, .link = false},
      {.name = "a symbolic link", .umask = 022, .link = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto folder = dir_.Make(std::string("log-") + std::to_string(&row - rows));
    const auto path = folder / "QM1.KARVELIN.LOG";
    const auto elsewhere = folder / "elsewhere";
    if (row.link) {
      std::ofstream(elsewhere) << "kept\n";
      std::filesystem::create_symlink(elsewhere, path);
    }
    UseLogPath(path);
    const mode_t before = ::umask(row.umask);
    ::testing::internal::CaptureStdout();
    LogMessage(Msg::kSendExitStarted);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::umask(before);
    if (row.link) {
      EXPECT_EQ(ReadText(elsewhere), "kept\n");
      EXPECT_TRUE(
          HasLine(WithoutTimestamps(SplitLines(out)), L("ZOL9040E", "Error opening logfile " + path.string() + ".\n")))
          << out;
    } else {
      struct stat status {};
      ASSERT_EQ(::lstat(path.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0640u);
    }
  }
}
#endif

// The folder goes away while lines are written and comes back: the lines go to the default log
// meanwhile; the log file is not tried at every line, but at the next channel start, which opens
// it again with a line that counts what went elsewhere.
TEST_F(LogTest, FolderRemovedAndRestoredLosesNoLine) {
  const auto folder = dir_.Make("vanishing");
  const auto path = folder / "QM1.KARVELIN.LOG";
  UseLogPath(path);
  LogMessage(Msg::kSendExitStarted);
  std::filesystem::remove_all(folder);
  LogMessage(Msg::kReceiveExitStarted);
  std::filesystem::create_directories(folder);
  LogMessage(Msg::kSecurityExitStarted);
  EXPECT_FALSE(std::filesystem::exists(path));
  StartChannel();
  LogMessage(Msg::kSendExitStarted);

  std::vector<std::string> elsewhere = OpenFailed(path, ENOENT, ToDefaultLog());
  elsewhere.insert(elsewhere.end(), {L("ZOL9420I", ">>>>> Receive message exit started\n"),
                                     L("ZOL9400I", ">>>>> Security exit started\n")});
  EXPECT_EQ(LogLines(DefaultLog()), elsewhere);
  EXPECT_EQ(LogLines(path),
            (std::vector<std::string>{WrittenAgain(path, elsewhere.size(), ToDefaultLog() + " (5)"), kChannelStartsLine,
                                      L("ZOL9410I", ">>>>> Send message exit started\n")}));
  EXPECT_FALSE(LogIsDiverted());
}

// Without a channel start the log file is tried again once its minute has passed (the test build's
// point stands in for the clock), not before; a try that fails again reports nothing new.
TEST_F(LogTest, LogFileIsTriedAgainOnceAMinute) {
  if (!faults::kCompiledIn) GTEST_SKIP() << "needs the test build's fault points";
  const auto folder = dir_.path() / "later";
  const auto path = folder / "QM1.KARVELIN.LOG";
  UseLogPath(path);
  LogMessage(Msg::kSendExitStarted);
  faults::FailNth(faults::Point::kLogRetryDue, 1);
  LogMessage(Msg::kReceiveExitStarted);
  std::filesystem::create_directories(folder);
  LogMessage(Msg::kSecurityExitStarted);
  EXPECT_FALSE(std::filesystem::exists(path));
  faults::FailNth(faults::Point::kLogRetryDue, 1);
  LogMessage(Msg::kSendExitStarted);

  std::vector<std::string> elsewhere = OpenFailed(path, ENOENT, ToDefaultLog());
  elsewhere.insert(elsewhere.end(), {kBannerLine, kVersionLine, L("ZOL9410I", ">>>>> Send message exit started\n"),
                                     L("ZOL9420I", ">>>>> Receive message exit started\n"),
                                     L("ZOL9400I", ">>>>> Security exit started\n")});
  EXPECT_EQ(LogLines(DefaultLog()), elsewhere);
  EXPECT_EQ(LogLines(path), (std::vector<std::string>{WrittenAgain(path, elsewhere.size(), ToDefaultLog() + " (8)"),
                                                      L("ZOL9410I", ">>>>> Send message exit started\n")}));
}

#if !defined(_WIN32)
// A log file the process may not write, each in a log path of its own: the reason is named, and
// the line goes to the default log.
TEST_F(LogTest, LogFileThatCannotBeWrittenIsNamedWithItsReason) {
  struct Row {
    const char* name;
    int reason;
    bool needsNonRoot;  // modes do not stop root
  };
  const Row rows[] = {
      {.name = "read-only file", .reason = EACCES, .needsNonRoot = true},
      {.name = "a folder in the file's place", .reason = EISDIR, .needsNonRoot = false},
  };
  UseLogPath(QueueManagerLog("QM1"));
  LogMessage(Msg::kSendExitStarted);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsNonRoot && ::geteuid() == 0) continue;
    const auto path = dir_.Make(std::string("row-") + std::to_string(&row - rows)) / "QM1.KARVELIN.LOG";
    if (row.reason == EISDIR) {
      std::filesystem::create_directories(path);
    } else {
      std::ofstream(path) << "kept\n";
      std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    }
    UseLogPath(path);
    LogMessage(Msg::kReceiveExitStarted);
    std::vector<std::string> expected = OpenFailed(path, row.reason, ToDefaultLog());
    expected.push_back(L("ZOL9420I", ">>>>> Receive message exit started\n"));
    const std::vector<std::string> lines = LogLines(DefaultLog());
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(expected.size()), lines.end()),
              expected);
    if (row.reason != EISDIR) {
      EXPECT_EQ(ReadText(path), "kept\n");
    }
  }
}

// Neither the log file nor the default log opens: the lines go to the system log (here a listener
// of the test's own), each with the priority of its letter, and nothing is lost.
TEST_F(LogTest, DefaultFolderMissingTooSendsLinesToTheSystemLog) {
  if (!faults::kCompiledIn) GTEST_SKIP() << "needs the test build's system log hook";
  SystemLogListener listener(dir_.path() / "syslog.socket");
  ASSERT_TRUE(listener.listening());
  const auto folder = dir_.path() / "missing";
  const auto path = folder / "QM1.KARVELIN.LOG";
  UseLogPath(path);
  std::filesystem::remove_all(DefaultLog().parent_path());
  GetExitState().debug = true;
  ::testing::internal::CaptureStdout();
  LogMessage(Msg::kSendExitStarted);
  const unsigned char bytes[4] = {1, 2, 3, 4};
  HexDump(bytes, sizeof bytes);
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::filesystem::path defaultLog = DefaultLogPath();
  std::vector<std::string> expected = OpenFailed(defaultLog, ENOENT, "");
  expected.pop_back();  // the default log's failure has no line of its own about where lines go
  for (const std::string& line : OpenFailed(path, ENOENT, "the system log")) expected.push_back(line);
  expected.insert(expected.end(), {kBannerLine, kVersionLine, L("ZOL9410I", ">>>>> Send message exit started\n"),
                                   FormatHexRow(bytes, sizeof bytes, 0)});
  const std::vector<SystemLogListener::Entry> received = listener.Received();
  std::vector<std::string> lines;
  for (const SystemLogListener::Entry& entry : received) {
    lines.push_back(entry.line);
    const bool isRow = entry.line.find(" ZOL9") == std::string::npos;
    const char letter = isRow ? 'D' : entry.line[entry.line.find(" ZOL9") + 8];
    EXPECT_EQ(entry.priority, letter == 'E' ? 8 + 3 : letter == 'I' ? 8 + 6 : 8 + 7) << entry.line;
  }
  EXPECT_EQ(WithoutTimestamps(lines), expected);
  // Standard output has its copy, but the system log is where the lines are kept.
  EXPECT_EQ(WithoutTimestamps(SplitLines(out)).size(), expected.size());

  // Both come back; at the next channel start the log file says where the lines went.
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(DefaultLog().parent_path());
  StartChannel();
  EXPECT_EQ(LogLines(path),
            (std::vector<std::string>{
                WrittenAgain(path, expected.size(), "the system log (" + std::to_string(expected.size()) + ")"),
                kChannelStartsLine}));
  EXPECT_FALSE(std::filesystem::exists(DefaultLog()));
}

// The file system of the log fills up (the process's file size limit stands in for a small file
// system: no privileges needed). A line that finds no room leaves nothing in the file, and goes to
// the default log, which fills up in its turn, and then to the system log; once there is room
// again, the next channel start writes the log file again. Every line is somewhere, whole.
TEST_F(LogTest, FullFileSystemTearsNoLineAndLosesNone) {
  if (!faults::kCompiledIn) GTEST_SKIP() << "needs the test build's system log hook";
  SystemLogListener listener(dir_.path() / "syslog.socket");
  ASSERT_TRUE(listener.listening());
  const auto path = QueueManagerLog("QM1");
  UseLogPath(path);
  // Some lines first, so that the default log, which the limit holds too, has room for a few.
  for (int i = 0; i < 10; ++i) LogMessage(Msg::kSendExitStarted);
  const std::string value(60, 'v');
  const std::string line = L("ZOL9040E", "Error opening logfile " + value + ".\n");
  const std::size_t lineSize = line.size() + (ReadLines(path).front().size() - LogLines(path).front().size());

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(path) + lineSize * 3 / 2);
  void (*const savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  constexpr std::size_t kLines = 40;
  for (std::size_t i = 0; i < kLines; ++i) LogMessage(Msg::kLogFileOpenFailed, value.c_str());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, savedHandler);
  StartChannel();

  const std::regex whole("^[0-9]{5,6} [0-9]{2}:[0-9]{2}:[0-9]{2} ZOL9[0-9]{3}[IED] host QM1 KARVELIN [^\n]*\n$");
  const std::vector<std::string> inLog = ReadLines(path);
  const std::vector<std::string> inDefault = ReadLines(DefaultLog());
  const std::vector<std::string> inSystem = listener.Lines();
  std::size_t found = 0;
  for (const auto* lines : {&inLog, &inDefault, &inSystem}) {
    SCOPED_TRACE(lines == &inLog ? "log file" : lines == &inDefault ? "default log" : "system log");
    std::size_t here = 0;
    for (const std::string& text : *lines) {
      EXPECT_TRUE(std::regex_match(text, whole)) << text;
      if (WithoutTimestamps({text}).front() == line) ++here;
    }
    EXPECT_GE(here, 1u) << "every place of the chain took some of the lines";
    found += here;
  }
  EXPECT_EQ(found, kLines);
  EXPECT_EQ(ReadText(path).back(), '\n');
  EXPECT_EQ(ReadText(DefaultLog()).back(), '\n');
  const std::string noRoom = std::strerror(ENOSPC);
  EXPECT_TRUE(HasLine(WithoutTimestamps(inDefault),
                      L("ZOL9841E", "Log file " + path.string() + " cannot be written: " + noRoom + "\n")));
  EXPECT_TRUE(HasLine(WithoutTimestamps(inSystem),
                      L("ZOL9841E", "Log file " + DefaultLogPath().string() + " cannot be written: " + noRoom + "\n")));
  const std::vector<std::string> tail = WithoutTimestamps({inLog.end() - 2, inLog.end()});
  EXPECT_EQ(tail, (std::vector<std::string>{
                      WrittenAgain(path, inDefault.size() + inSystem.size(),
                                   ToDefaultLog() + " (" + std::to_string(inDefault.size()) + ") and the system log (" +
                                       std::to_string(inSystem.size()) + ")"),
                      kChannelStartsLine}));
}
#endif

TEST_F(LogTest, HexDumpOnlyUnderDebugSwitch) {
  UseLogPath(QueueManagerLog("QM1"));
  const unsigned char bytes[4] = {1, 2, 3, 4};
  HexDump(bytes, sizeof bytes);
  EXPECT_FALSE(std::filesystem::exists(QueueManagerLog("QM1")));

  GetExitState().debug = true;
  HexDump(bytes, 0);  // opens, and so creates, the file; writes nothing
  ASSERT_TRUE(std::filesystem::exists(QueueManagerLog("QM1")));
  EXPECT_EQ(std::filesystem::file_size(QueueManagerLog("QM1")), 0u);
}

TEST_F(LogTest, HexDumpWritesOneRowPerThirtyTwoBytes) {
  UseLogPath(QueueManagerLog("QM1"));
  GetExitState().debug = true;
  std::vector<unsigned char> bytes(65);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 3);
  HexDump(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  EXPECT_EQ(ReadLines(QueueManagerLog("QM1")),
            (std::vector<std::string>{HexRow(bytes, 0), HexRow(bytes, 32), HexRow(bytes, 64)}));
}

TEST_F(LogTest, HexDumpWithoutLogFolderGoesToTheDefaultLog) {
  const auto missing = dir_.path() / "missing" / "QM1.KARVELIN.LOG";
  UseLogPath(missing);
  GetExitState().debug = true;
  const std::vector<unsigned char> bytes = {'n', 0, 0, 0};
  ::testing::internal::CaptureStdout();
  HexDump(bytes.data(), 4);
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> expected = {kBannerLine, kVersionLine};
  for (const std::string& line : OpenFailed(missing, ENOENT, ToDefaultLog())) expected.push_back(line);
  expected.push_back(HexRow(bytes, 0));
  EXPECT_EQ(LogLines(DefaultLog()), expected);
  expected.front() = kStdoutBannerLine;
  EXPECT_EQ(WithoutTimestamps(SplitLines(out)), expected);
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  UseLogPath(QueueManagerLog("QM1"));
  GetExitState().debug = true;
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kLinesEach; ++i) {
        LogMessage(i % 2 == 0 ? Msg::kSendExitStarted : Msg::kLogFileOpenFailed, "some/long/path/name");
        if (i % 50 == 0) {
          const unsigned char bytes[40] = {};
          HexDump(bytes, sizeof bytes);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::regex whole(
      "^[0-9]{5,6} [0-9]{2}:[0-9]{2}:[0-9]{2} ZOL9(400I host QM1 KARVELIN \\*{11} ChannelExit started \\*{11}|"
      "810I host QM1 KARVELIN Library version [0-9]+\\.[0-9]+\\.[0-9]+|"
      "410I host QM1 KARVELIN >>>>> Send message exit started|"
      "040E host QM1 KARVELIN Error opening logfile some/long/path/name\\.)\n$|"
      "^(    0    0|   32   20):.*\\*\n$");
  const auto lines = ReadLines(QueueManagerLog("QM1"));
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 + kThreads * kLinesEach + kThreads * 4 * 2));
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

#if !defined(_WIN32)
// Threads write lines while the log folder is moved away (for the writer, removed: the path names
// nothing) and made anew, and a channel starts: every line is in one of the three files exactly
// once, and whole. (Not on Windows, where a folder with an open file in it cannot be moved.)
TEST_F(LogTest, ConcurrentLinesWhileTheFolderGoesAndComes) {
  const auto folder = dir_.Make("logs-live");
  const auto moved = dir_.path() / "logs-moved";
  const auto path = folder / "QM1.KARVELIN.LOG";
  UseLogPath(path);
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 300;
  // Each thread writes a third of its lines, waits for the folder to go, writes another third, and
  // waits for it to come back, so that every stage has lines of every thread.
  std::atomic<int> written{0};
  std::atomic<int> stage{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &written, &stage] {
      for (int i = 0; i < kLinesEach; ++i) {
        while (stage.load() < i / (kLinesEach / 3)) std::this_thread::yield();
        LogMessage(Msg::kLogFileOpenFailed, ("t" + std::to_string(t) + "-" + std::to_string(i)).c_str());
        written.fetch_add(1);
      }
    });
  }
  const auto waitFor = [&](int lines) {
    while (written.load() < lines) std::this_thread::yield();
  };
  waitFor(kThreads * kLinesEach / 3);
  std::filesystem::rename(folder, moved);
  stage.store(1);
  waitFor(kThreads * kLinesEach * 2 / 3);
  std::filesystem::create_directories(folder);
  stage.store(2);
  StartChannel();
  for (auto& thread : threads) thread.join();

  const std::regex whole("^[0-9]{5,6} [0-9]{2}:[0-9]{2}:[0-9]{2} ZOL9[0-9]{3}[IED] host QM1 KARVELIN [^\\n]*\\n$");
  const std::regex ours(".* ZOL9040E host QM1 KARVELIN Error opening logfile (t[0-9]+-[0-9]+)\\.\\n");
  std::set<std::string> seen;
  std::size_t againLines = 0;
  for (const auto& file : {moved / "QM1.KARVELIN.LOG", DefaultLog(), path}) {
    for (const std::string& line : ReadLines(file)) {
      EXPECT_TRUE(std::regex_match(line, whole)) << line;
      std::smatch match;
      if (std::regex_match(line, match, ours)) {
        EXPECT_TRUE(seen.insert(match[1]).second) << "twice: " << line;
      }
      if (line.find(" ZOL9840I ") != std::string::npos) ++againLines;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  EXPECT_EQ(againLines, 1u);
  EXPECT_FALSE(ReadLines(moved / "QM1.KARVELIN.LOG").empty());
  EXPECT_FALSE(ReadLines(DefaultLog()).empty());
  EXPECT_FALSE(LogIsDiverted());
}
#endif

TEST(MessageCatalogueTest, EveryEntryIsWellFormed) {
  std::set<std::string> names;
  for (const MessageSpec& entry : MessageCatalogue()) {
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(names.insert(entry.name).second) << "duplicate name";
    EXPECT_TRUE(entry.severity == 'I' || entry.severity == 'E' || entry.severity == 'D');
    EXPECT_GE(entry.number, 1);
    EXPECT_LE(entry.number, 999);
    const std::string text = entry.text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
  }
}

// The library as it ships, with its built-in default log path (on Windows "d:\mqm\exits\zolta.log"):
// a first call without ZOLTA_LOGFILEPATH reports that on the default log. Runs where the test
// script names that library (KARVELIN_RELEASE_LIBRARY) and its default log, which must open.
TEST(ShippedLibraryTest, FirstCallWithoutLogFolderWritesTheDefaultLog) {
  std::string library;
  std::string defaultLog;
  if (!port::ReadEnvironment("KARVELIN_RELEASE_LIBRARY", &library) ||
      !port::ReadEnvironment("KARVELIN_RELEASE_DEFAULT_LOG", &defaultLog)) {
    GTEST_SKIP() << "set KARVELIN_RELEASE_LIBRARY and KARVELIN_RELEASE_DEFAULT_LOG to run this test";
  }
  ScratchDir dir;
  std::filesystem::current_path(dir.path());
  UnsetEnv(kLogDirectoryVariable);
  SetEnv(kKeyDirectoryVariable, dir.prefix());
  std::string error;
  auto exit = agent::ExitLibrary::Load(library + "(ChannelExit)", &error);
  ASSERT_NE(exit, nullptr) << error;
  // A queue manager name of this run's own: other processes may write the same file.
  const std::string queueManager =
      "QM" + std::to_string(std::filesystem::file_time_type::clock::now().time_since_epoch().count() % 100000000);
  agent::ChannelSettings settings;
  settings.channelName = "TO.QM2";
  settings.queueManagerName = queueManager;
  MQCD definition = agent::MakeChannelDefinition(settings);
  {
    agent::ExitInstance security(exit->entry(), MQXT_CHANNEL_SEC_EXIT, &definition);
    (void)security.Call(MQXR_INIT);
  }
  const std::string expected = Line("ZOL9043E", queueManager, "Environment variable ZOLTA_LOGFILEPATH not defined\n");
  const std::vector<std::string> lines = WithoutTimestamps(ReadLines(defaultLog));
  EXPECT_TRUE(HasLine(lines, expected)) << "no line '" << expected << "' in " << defaultLog;
}

}  // namespace
}  // namespace karvelin::test
