// The process state filled by the first call. Every case runs in a process of its own (ctest runs
// each test case separately), as every channel process starts with the library freshly loaded.
#include <gtest/gtest.h>

#include <barrier>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "base/exit_state.h"
#include "base/faults.h"
#include "mq/exit_call.h"
#include "support/exit_fixture.h"
#include "support/system_log.h"

namespace karvelin::test {
namespace {

enum class Env { kSet, kMissing, kEmpty, kTooLong, kPathTooLong, kNoSeparator };

struct FirstCallCase {
  const char* label;
  agent::ChannelSettings settings;
  Env logEnv = Env::kSet;
  Env keyEnv = Env::kSet;
  bool queueManagerStartsWithNul = false;
  const char* summaryMinutes = nullptr;  // ZOLTA_SUMMARYMINUTES; not set when null
  Env metricsEnv = Env::kMissing;        // ZOLTA_METRICSPATH
  const char* logFormat = nullptr;       // ZOLTA_LOGFORMAT; not set when null
  // The message exit's line is the same whatever the debug switch and the reason.
  MQLONG exitId = MQXT_CHANNEL_MSG_EXIT;
  // Expected state.
  std::string channelName;
  std::string queueManagerName;
  bool debug = false;
  int expectedSummaryMinutes = kSummaryMinutesDefault;
  LogFormat expectedLogFormat = LogFormat::kText;
  // Lines the set-up itself logs (to the default log, after the banner).
  LogEntries setupLines = {};
};

agent::ChannelSettings Settings(std::string channel, std::string queueManager, std::string sendUserData = "",
                                std::string securityUserData = "") {
  agent::ChannelSettings settings;
  settings.channelName = std::move(channel);
  settings.queueManagerName = std::move(queueManager);
  settings.sendUserData = std::move(sendUserData);
  settings.securityUserData = std::move(securityUserData);
  return settings;
}

void PrintTo(const FirstCallCase& c, std::ostream* out) { *out << c.label; }

std::string PrintCase(const ::testing::TestParamInfo<FirstCallCase>& info) { return info.param.label; }

class FirstCallTest : public ExitFixture, public ::testing::WithParamInterface<FirstCallCase> {};

TEST_P(FirstCallTest, FillsExitStateAndLogsWhereItShould) {
  const FirstCallCase& c = GetParam();
  const std::string tooLong(kPathBufferSize, 'x');  // 256 characters: one more than fits
  // 255 characters fit the directory field, but not the log path composed from it.
  const std::string longestFitting =
      (dir_.path() / std::string(255 - dir_.path().string().size() - 2, 'd')).string() + "/";
  auto applyEnv = [&](const char* name, Env env, const std::string& value) {
    switch (env) {
      case Env::kSet:
        SetEnv(name, value);
        break;
      case Env::kMissing:
        UnsetEnv(name);
        break;
      case Env::kEmpty:
        SetEnv(name, "");
        break;
      case Env::kTooLong:
        SetEnv(name, tooLong);
        break;
      case Env::kPathTooLong:
        SetEnv(name, longestFitting);
        break;
      case Env::kNoSeparator:
        SetEnv(name, value.substr(0, value.size() - 1));
        break;
    }
  };
  const std::string logPrefix = (LogFolder() / "").string();
  const std::string keyPrefix = (dir_.path() / "keys" / "").string();
  applyEnv(kLogDirectoryVariable, c.logEnv, logPrefix);
  applyEnv(kKeyDirectoryVariable, c.keyEnv, keyPrefix);
  if (c.summaryMinutes != nullptr) SetEnv(kSummaryMinutesVariable, c.summaryMinutes);
  const std::string metricsPrefix = (dir_.path() / "metrics" / "").string();
  applyEnv(kMetricsDirectoryVariable, c.metricsEnv, metricsPrefix);
  if (c.logFormat != nullptr) SetEnv(kLogFormatVariable, c.logFormat);
  ASSERT_EQ(longestFitting.size(), 255u);

  MQCD definition = agent::MakeChannelDefinition(c.settings);
  if (c.queueManagerStartsWithNul) definition.QMgrName[0] = '\0';
  Call(c.exitId, MQXR_INIT, definition);

  const ExitState& state = GetExitState();
  EXPECT_EQ(state.channelName, c.channelName);
  EXPECT_EQ(state.queueManagerName, c.queueManagerName);
  EXPECT_EQ(state.debug, c.debug);
  EXPECT_EQ(state.summaryMinutes, c.expectedSummaryMinutes);
  EXPECT_EQ(state.logFormat, c.expectedLogFormat);
  EXPECT_EQ(state.hostName, LocalHostName());
  EXPECT_FALSE(state.firstCall);

  auto expectedDirectory = [&](Env env, const std::string& prefix) -> std::string {
    switch (env) {
      case Env::kSet:
        return prefix;
      case Env::kPathTooLong:
        return longestFitting;
      case Env::kNoSeparator:
        return prefix.substr(0, prefix.size() - 1);  // kept as it is, without its separator
      default:
        return "";
    }
  };
  const std::string expectedLogDirectory = expectedDirectory(c.logEnv, logPrefix);
  EXPECT_EQ(state.logDirectory, expectedLogDirectory);
  EXPECT_EQ(state.keyDirectory, expectedDirectory(c.keyEnv, keyPrefix));
  EXPECT_EQ(state.metricsDirectory, expectedDirectory(c.metricsEnv, metricsPrefix));

  std::filesystem::path expectedLogPath = expectedLogDirectory + c.queueManagerName + ".KARVELIN.LOG";
  if (c.logEnv == Env::kPathTooLong) expectedLogPath = DefaultLogPath();
  EXPECT_EQ(state.logPath, expectedLogPath.string());

  const std::vector<std::string> banner = {BannerLine(c.queueManagerName), VersionLine(c.queueManagerName)};
  std::vector<std::string> expectedDefault;
  std::vector<std::string> expectedMain;
  std::vector<std::string>& afterSetup = expectedLogPath == DefaultLogPath() ? expectedDefault : expectedMain;
  if (!c.setupLines.empty()) {
    expectedDefault = banner;
    for (const std::string& line : ExpectedLines(c.queueManagerName, c.setupLines)) expectedDefault.push_back(line);
  } else if (c.exitId == MQXT_CHANNEL_MSG_EXIT) {
    afterSetup.insert(afterSetup.end(), banner.begin(), banner.end());
  }
  if (c.exitId == MQXT_CHANNEL_MSG_EXIT) {
    // The set-up's lines reach the queue manager's log too, before its first line of its own.
    if (!c.setupLines.empty() && &afterSetup == &expectedMain) afterSetup = expectedDefault;
    afterSetup.push_back(Line("ZOL9001E", c.queueManagerName, "Channel message exit will not be handled here\n"));
  }
  EXPECT_EQ(LogLines(DefaultLog()), expectedDefault);
  if (expectedLogPath != DefaultLogPath()) {
    EXPECT_EQ(LogLines(dir_.path() / expectedLogPath), expectedMain);
  }
}

const LogEntry kLogUndefined{"ZOL9043E", "Environment variable ZOLTA_LOGFILEPATH not defined\n"};
const LogEntry kKeyUndefined{"ZOL9044E", "Environment variable ZOLTA_KEYFILEPATH not defined\n"};
const LogEntry kLogTooLong{"ZOL9043E", "Environment variable ZOLTA_LOGFILEPATH too long\n"};
const LogEntry kKeyTooLong{"ZOL9044E", "Environment variable ZOLTA_KEYFILEPATH too long\n"};
const LogEntry kSummaryMinutesInvalid{"ZOL9852E",
                                      "Environment variable ZOLTA_SUMMARYMINUTES is not a whole number of minutes "
                                      "from 0 to 1440; channel summaries are written every 15 minutes\n"};

// A value of ZOLTA_SUMMARYMINUTES, the minutes it gives, and whether the set-up tells it is refused.
FirstCallCase SummaryCase(const char* label, const char* value, int expected, bool refused = false) {
  return FirstCallCase{.label = label,
                       .settings = Settings("C", "QM1"),
                       .summaryMinutes = value,
                       .channelName = "C",
                       .queueManagerName = "QM1",
                       .expectedSummaryMinutes = expected,
                       .setupLines = refused ? LogEntries{kSummaryMinutesInvalid} : LogEntries{}};
}

// A value of ZOLTA_LOGFORMAT (one that keeps the text log), the form it gives, and whether the
// set-up tells it is refused. The JSON log's own tests (json_log_test.cpp) read what `json` writes.
const LogEntry kLogFormatInvalid{"ZOL9860E",
                                 "Environment variable ZOLTA_LOGFORMAT is not text, json or both; the log is written "
                                 "as text\n"};
FirstCallCase FormatCase(const char* label, const char* value, LogFormat expected, bool refused = false) {
  return FirstCallCase{.label = label,
                       .settings = Settings("C", "QM1"),
                       .logFormat = value,
                       .channelName = "C",
                       .queueManagerName = "QM1",
                       .expectedLogFormat = expected,
                       .setupLines = refused ? LogEntries{kLogFormatInvalid} : LogEntries{}};
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, FirstCallTest,
    ::testing::Values(
        FirstCallCase{.label = "NamesCutAtFirstBlank", .settings = Settings("TO.QM2 TAIL", "QM1 X"),
                      .channelName = "TO.QM2", .queueManagerName = "QM1"},
        FirstCallCase{.label = "ChannelNameOfTwentyCharacters", .settings = Settings("ABCDEFGHIJKLMNOPQRST", "QM1"),
                      .channelName = "ABCDEFGHIJKLMNOPQRST", .queueManagerName = "QM1"},
        FirstCallCase{.label = "ChannelNameStartingWithBlank", .settings = Settings(" TO.QM2", "QM1"),
                      .channelName = "", .queueManagerName = "QM1"},
        FirstCallCase{.label = "QueueManagerOfFortyEightCharacters", .settings = Settings("C", std::string(48, 'Q')),
                      .channelName = "C", .queueManagerName = std::string(48, 'Q')},
        FirstCallCase{.label = "BlankQueueManagerTakesSendUserData", .settings = Settings("C", "", "QMSEND"),
                      .channelName = "C", .queueManagerName = "QMSEND"},
        FirstCallCase{.label = "SendUserDataAtMostThirtyTwo", .settings = Settings("C", "", std::string(32, 'S')),
                      .channelName = "C", .queueManagerName = std::string(32, 'S')},
        FirstCallCase{.label = "QueueManagerStartingWithNulTakesSendUserData",
                      .settings = Settings("C", "QM1", "QMSEND"), .queueManagerStartsWithNul = true,
                      .channelName = "C", .queueManagerName = "QMSEND"},
        FirstCallCase{.label = "BothNamesBlank", .settings = Settings("C", "", ""), .channelName = "C",
                      .queueManagerName = ""},
        FirstCallCase{.label = "DebugExactCase", .settings = Settings("C", "QM1", "", "DEBUG"), .channelName = "C",
                      .queueManagerName = "QM1", .debug = true},
        FirstCallCase{.label = "DebugFollowedByMore", .settings = Settings("C", "QM1", "", "DEBUGGING ON"),
                      .channelName = "C", .queueManagerName = "QM1", .debug = true},
        FirstCallCase{.label = "DebugLowerCaseIsOff", .settings = Settings("C", "QM1", "", "debug"), .channelName = "C",
                      .queueManagerName = "QM1", .debug = false},
        FirstCallCase{.label = "DebugAfterBlankIsOff", .settings = Settings("C", "QM1", "", " DEBUG"),
                      .channelName = "C", .queueManagerName = "QM1", .debug = false},
        FirstCallCase{.label = "LogDirectoryUndefined", .settings = Settings("C", "QM1"), .logEnv = Env::kMissing,
                      .keyEnv = Env::kSet, .channelName = "C", .queueManagerName = "QM1",
                      .setupLines = {kLogUndefined}},
        FirstCallCase{.label = "KeyDirectoryUndefined", .settings = Settings("C", "QM1"), .logEnv = Env::kSet,
                      .keyEnv = Env::kMissing, .channelName = "C", .queueManagerName = "QM1",
                      .setupLines = {kKeyUndefined}},
        FirstCallCase{.label = "BothUndefined", .settings = Settings("C", "QM1"), .logEnv = Env::kMissing,
                      .keyEnv = Env::kMissing, .channelName = "C", .queueManagerName = "QM1",
                      .setupLines = {kLogUndefined, kKeyUndefined}},
        FirstCallCase{.label = "LogDirectoryTooLong", .settings = Settings("C", "QM1"), .logEnv = Env::kTooLong,
                      .keyEnv = Env::kSet, .channelName = "C", .queueManagerName = "QM1",
                      .setupLines = {kLogTooLong}},
        FirstCallCase{.label = "KeyDirectoryTooLong", .settings = Settings("C", "QM1"), .logEnv = Env::kSet,
                      .keyEnv = Env::kTooLong, .channelName = "C", .queueManagerName = "QM1",
                      .setupLines = {kKeyTooLong}},
        FirstCallCase{.label = "KeyDirectoryOfTwoHundredFiftyFive", .settings = Settings("C", "QM1"),
                      .logEnv = Env::kSet, .keyEnv = Env::kPathTooLong, .channelName = "C",
                      .queueManagerName = "QM1", .setupLines = {}},
        FirstCallCase{.label = "KeyDirectoryWithoutSeparator", .settings = Settings("C", "QM1"),
                      .keyEnv = Env::kNoSeparator, .channelName = "C", .queueManagerName = "QM1",
                      .setupLines = {{"ZOL9805E", "Environment variable ZOLTA_KEYFILEPATH does not end in a path "
                                                  "separator; file names are joined to it as they are\n"}}},
        FirstCallCase{.label = "LogDirectoryWithoutSeparator", .settings = Settings("C", "QM1"),
                      .logEnv = Env::kNoSeparator, .channelName = "C", .queueManagerName = "QM1",
                      .setupLines = {{"ZOL9805E", "Environment variable ZOLTA_LOGFILEPATH does not end in a path "
                                                  "separator; file names are joined to it as they are\n"}}},
        FirstCallCase{.label = "LogPathTooLongKeepsDefault", .settings = Settings("C", "QM1"),
                      .logEnv = Env::kPathTooLong, .keyEnv = Env::kSet, .channelName = "C",
                      .queueManagerName = "QM1", .setupLines = {kLogTooLong}},
        FirstCallCase{.label = "MetricsDirectorySet", .settings = Settings("C", "QM1"), .metricsEnv = Env::kSet,
                      .channelName = "C", .queueManagerName = "QM1"},
        FirstCallCase{.label = "MetricsDirectoryEmptyIsOff", .settings = Settings("C", "QM1"),
                      .metricsEnv = Env::kEmpty, .channelName = "C", .queueManagerName = "QM1"},
        FirstCallCase{.label = "MetricsDirectoryOfTwoHundredFiftyFive", .settings = Settings("C", "QM1"),
                      .metricsEnv = Env::kPathTooLong, .channelName = "C", .queueManagerName = "QM1"},
        FirstCallCase{.label = "MetricsDirectoryTooLong", .settings = Settings("C", "QM1"),
                      .metricsEnv = Env::kTooLong, .channelName = "C", .queueManagerName = "QM1",
                      .setupLines = {{"ZOL9866E", "Environment variable ZOLTA_METRICSPATH too long; no metrics file "
                                                  "is written\n"}}},
        FirstCallCase{.label = "MetricsDirectoryWithoutSeparator", .settings = Settings("C", "QM1"),
                      .metricsEnv = Env::kNoSeparator, .channelName = "C", .queueManagerName = "QM1",
                      .setupLines = {{"ZOL9805E", "Environment variable ZOLTA_METRICSPATH does not end in a path "
                                                  "separator; file names are joined to it as they are\n"}}},
        SummaryCase("SummaryMinutesNotSet", nullptr, 15),
        SummaryCase("SummaryMinutesFifteen", "15", 15),
        SummaryCase("SummaryMinutesOne", "1", 1),
        SummaryCase("SummaryMinutesOff", "0", 0),
        SummaryCase("SummaryMinutesADay", "1440", 1440),
        SummaryCase("SummaryMinutesLeadingZeros", "000060", 60),
        SummaryCase("SummaryMinutesOverADay", "1441", 15, true),
        SummaryCase("SummaryMinutesHuge", "99999999999999999999", 15, true),
        SummaryCase("SummaryMinutesEmpty", "", 15, true),
        SummaryCase("SummaryMinutesNegative", "-5", 15, true),
        SummaryCase("SummaryMinutesWithUnit", "15m", 15, true),
        SummaryCase("SummaryMinutesBlankBefore", " 5", 15, true),
        SummaryCase("SummaryMinutesDecimal", "2.5", 15, true),
        FormatCase("LogFormatNotSet", nullptr, LogFormat::kText),
        FormatCase("LogFormatText", "text", LogFormat::kText),
        FormatCase("LogFormatBoth", "both", LogFormat::kBoth),
        FormatCase("LogFormatCapitals", "JSON", LogFormat::kText, true),
        FormatCase("LogFormatEmpty", "", LogFormat::kText, true),
        FormatCase("LogFormatBlankAfter", "json ", LogFormat::kText, true),
        FormatCase("LogFormatUnknownWord", "xml", LogFormat::kText, true),
        FirstCallCase{.label = "UnknownExitIdStillSetsUp", .settings = Settings("C", "QM1", "", "DEBUG"),
                      .exitId = 99, .channelName = "C", .queueManagerName = "QM1", .debug = true}),
    PrintCase);
// clang-format on

TEST_F(ExitFixture, LaterChannelsChangeNothing) {
  const MQCD first = agent::MakeChannelDefinition(Settings("FIRST", "QM1", "", "DEBUG"));
  agent::ChannelSettings other = Settings("SECOND", "QM9", "QMSEND", "");
  other.channelType = MQCHT_RECEIVER;
  const MQCD second = agent::MakeChannelDefinition(other);
  Call(MQXT_CHANNEL_MSG_EXIT, MQXR_MSG, first);
  SetEnv(kLogDirectoryVariable, "elsewhere/");
  UnsetEnv(kKeyDirectoryVariable);
  Call(MQXT_CHANNEL_MSG_EXIT, MQXR_MSG, second);

  const ExitState& state = GetExitState();
  EXPECT_STREQ(state.channelName, "FIRST");
  EXPECT_STREQ(state.queueManagerName, "QM1");
  EXPECT_TRUE(state.debug);
  EXPECT_EQ(state.logPath, QueueManagerLog("QM1").string());
  EXPECT_EQ(state.keyDirectory, (dir_.path() / "keys" / "").string());
  EXPECT_EQ(LogOf("QM1"),
            (std::vector<std::string>{BannerLine("QM1"), VersionLine("QM1"),
                                      Line("ZOL9001E", "QM1", "Channel message exit will not be handled here\n"),
                                      Line("ZOL9001E", "QM1", "Channel message exit will not be handled here\n")}));
}

TEST_F(ExitFixture, LogDirectoryUndefinedLogsLaterLinesInWorkingDirectory) {
  UnsetEnv(kLogDirectoryVariable);
  const MQCD definition = agent::MakeChannelDefinition(Settings("C", "QM1"));
  Call(MQXT_CHANNEL_SEND_EXIT, MQXR_INIT, definition);
  Call(MQXT_CHANNEL_RCV_EXIT, MQXR_INIT, definition);
  EXPECT_EQ(
      LogLines(DefaultLog()),
      (std::vector<std::string>{BannerLine("QM1"), VersionLine("QM1"),
                                Line("ZOL9043E", "QM1", "Environment variable ZOLTA_LOGFILEPATH not defined\n")}));
  // The queue manager's log begins with the set-up's lines.
  EXPECT_EQ(LogLines(dir_.path() / "QM1.KARVELIN.LOG"),
            (std::vector<std::string>{BannerLine("QM1"), VersionLine("QM1"),
                                      Line("ZOL9043E", "QM1", "Environment variable ZOLTA_LOGFILEPATH not defined\n"),
                                      Line("ZOL9410I", "QM1", ">>>>> Send message exit started\n"),
                                      Line("ZOL9420I", "QM1", ">>>>> Receive message exit started\n")}));
}

#if !defined(_WIN32)
// ZOLTA_LOGFILEPATH is a plain prefix (no separator at its end) and the default log's folder is
// missing: the set-up's lines go to the system log (a listener of the test's own), and once the
// queue manager's log is known they reach it too, with the line that says where they went.
TEST_F(ExitFixture, SetupLinesThatCannotReachTheDefaultLogReachTheQueueManagersLog) {
  if (!faults::kCompiledIn) GTEST_SKIP() << "needs the test build's system log hook";
  SystemLogListener listener(dir_.path() / "syslog.socket");
  ASSERT_TRUE(listener.listening());
  std::filesystem::remove_all(DefaultLog().parent_path());
  const std::string prefix = (LogFolder() / "pre-").string();
  SetEnv(kLogDirectoryVariable, prefix);
  ::testing::internal::CaptureStdout();
  Call(MQXT_CHANNEL_MSG_EXIT, MQXR_MSG, agent::MakeChannelDefinition(Settings("C", "QM1")));
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string defaultLog = DefaultLogPath().string();
  const std::vector<std::string> setUp = {
      Line("ZOL9040E", "QM1", "Error opening logfile " + defaultLog + ".\n"),
      Line("ZOL9842E", "QM1", "Log file " + defaultLog + " cannot be opened: " + std::strerror(ENOENT) + "\n"),
      Line("ZOL9843I", "QM1",
           "Lines go to the system log while log file " + defaultLog +
               " cannot be written; it is tried again at the next channel start and at most once a minute\n"),
      BannerLine("QM1"),
      VersionLine("QM1"),
      Line("ZOL9805E", "QM1",
           "Environment variable ZOLTA_LOGFILEPATH does not end in a path separator; file names are joined to it as "
           "they are\n")};
  EXPECT_EQ(WithoutTimestamps(listener.Lines()), setUp);
  const std::string path = prefix + "QM1.KARVELIN.LOG";
  EXPECT_EQ(GetExitState().logPath, path);
  std::vector<std::string> expected = setUp;
  expected.push_back(Line("ZOL9840I", "QM1",
                          "Log file " + path +
                              " is written again; 6 lines of this process went meanwhile to the "
                              "system log (6)\n"));
  expected.push_back(Line("ZOL9001E", "QM1", "Channel message exit will not be handled here\n"));
  EXPECT_EQ(LogLines(path), expected);
  // Standard output has a copy of what went to the system log, with its own banner.
  EXPECT_EQ(WithoutTimestamps(SplitLines(out)).size(), setUp.size());
}
#endif

TEST_F(ExitFixture, ConcurrentFirstCallsSetUpOnceFromOneDefinition) {
  constexpr int kThreads = 16;
  std::vector<MQCD> definitions;
  for (int i = 0; i < kThreads; ++i) {
    definitions.push_back(agent::MakeChannelDefinition(
        Settings("CH" + std::to_string(i), "QM" + std::to_string(i), "", i % 2 == 0 ? "DEBUG" : "")));
  }
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      Call(MQXT_CHANNEL_MSG_EXIT, MQXR_MSG, definitions[static_cast<std::size_t>(i)]);
    });
  }
  for (auto& thread : threads) thread.join();

  const ExitState& state = GetExitState();
  const std::string channel = state.channelName;
  ASSERT_EQ(channel.rfind("CH", 0), 0u);
  const int winner = std::stoi(channel.substr(2));
  EXPECT_EQ(state.queueManagerName, "QM" + std::to_string(winner));
  EXPECT_EQ(state.debug, winner % 2 == 0);

  // Every thread logged its line, whole, with the first call's names, after the banner and the
  // version line.
  const auto lines = ReadLines(QueueManagerLog(state.queueManagerName));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads + 2));
  EXPECT_EQ(WithoutTimestamp(lines[1]), VersionLine(state.queueManagerName));
  for (std::size_t i = 2; i < lines.size(); ++i) {
    EXPECT_TRUE(HasTimestamp(lines[i])) << lines[i];
    EXPECT_EQ(WithoutTimestamp(lines[i]),
              Line("ZOL9001E", state.queueManagerName, "Channel message exit will not be handled here\n"));
  }
}

TEST(CopyBlankTrimmedTest, CopiesUpToBlankNulOrMaximum) {
  struct Row {
    const char* source;
    std::size_t max;
    const char* expected;
  };
  // clang-format off
  const Row rows[] = {
      {.source = "ABC DEF", .max = 20, .expected = "ABC"},  {.source = " ABC", .max = 20, .expected = ""},
      {.source = "ABCDEFGH", .max = 4, .expected = "ABCD"}, {.source = "AB\0CD", .max = 20, .expected = "AB"},
      {.source = "ABCD", .max = 4, .expected = "ABCD"},     {.source = "    ", .max = 4, .expected = ""},
      {.source = "A", .max = 0, .expected = ""},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    char destination[32];
    std::memset(destination, '#', sizeof destination);
    CopyBlankTrimmed(destination, row.source, row.max);
    EXPECT_STREQ(destination, row.expected);
  }
}

}  // namespace
}  // namespace karvelin::test
