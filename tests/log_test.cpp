// The log writer: line format, identifiers, banner, debug switch, hex dumps and the fall-back to
// standard output.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "agent/agent.h"
#include "base/exit_state.h"
#include "log/log.h"
#include "port/port.h"
#include "support/exit_fixture.h"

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

TEST_F(LogTest, FirstLineWithoutLogFolderFallsBackToStdout) {
  const auto missing = dir_.path() / "missing" / "QM1.KARVELIN.LOG";
  UseLogPath(missing);
  ::testing::internal::CaptureStdout();
  LogMessage(Msg::kSendExitStarted);
  LogMessage(Msg::kReceiveExitStarted);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(WithoutTimestamps(SplitLines(out)),
            (std::vector<std::string>{L("ZOL9040E", "Error opening logfile " + missing.string() + ".\n"),
                                      L("ZOL9441I", "Using stdout for log messages\n"), kStdoutBannerLine, kVersionLine,
                                      L("ZOL9410I", ">>>>> Send message exit started\n"),
                                      L("ZOL9420I", ">>>>> Receive message exit started\n")}));
  EXPECT_TRUE(LogGoesToStdout());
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

TEST_F(LogTest, LaterLineThatFindsNoFileIsWrittenToStdout) {
  const auto folder = dir_.Make("vanishing");
  UseLogPath(folder / "QM1.KARVELIN.LOG");
  ::testing::internal::CaptureStdout();
  LogMessage(Msg::kSendExitStarted);
  std::filesystem::remove_all(folder);
  LogMessage(Msg::kReceiveExitStarted);
  // Once on standard output, the process stays there even when the folder is back.
  std::filesystem::create_directories(folder);
  LogMessage(Msg::kSecurityExitStarted);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      WithoutTimestamps(SplitLines(out)),
      (std::vector<std::string>{
          kStdoutBannerLine, L("ZOL9040E", "Error opening logfile " + (folder / "QM1.KARVELIN.LOG").string() + ".\n"),
          L("ZOL9441I", "Using stdout for log messages\n"), L("ZOL9420I", ">>>>> Receive message exit started\n"),
          L("ZOL9400I", ">>>>> Security exit started\n")}));
  EXPECT_FALSE(std::filesystem::exists(folder / "QM1.KARVELIN.LOG"));
}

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

TEST_F(LogTest, HexDumpWithoutLogFolderFallsBackToStdout) {
  const auto missing = dir_.path() / "missing" / "QM1.KARVELIN.LOG";
  UseLogPath(missing);
  GetExitState().debug = true;
  const std::vector<unsigned char> bytes = {'n', 0, 0, 0};
  ::testing::internal::CaptureStdout();
  HexDump(bytes.data(), 4);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(WithoutTimestamps(SplitLines(out)),
            (std::vector<std::string>{kBannerLine, kStdoutBannerLine, kVersionLine,
                                      L("ZOL9040E", "Error opening logfile " + missing.string() + ".\n"),
                                      L("ZOL9041E", "Using stdout for log messages\n"), HexRow(bytes, 0)}));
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
