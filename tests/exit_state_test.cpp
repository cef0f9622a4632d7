// The process state filled by the first call. Every case runs in a process of its own (ctest runs
// each test case separately), as every channel process starts with the library freshly loaded.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <set>
#include <thread>

#include "exit/channel_exit.h"
#include "base/exit_state.h"
#include "mq/exit_call.h"
#include "support/exit_fixture.h"

namespace karvelin::test {
namespace {

enum class Env { kSet, kMissing, kTooLong, kPathTooLong };

struct SetupLine {
  const char* identifier;
  const char* text;
};

struct FirstCallCase {
  const char* label;
  agent::ChannelSettings settings;
  Env logEnv = Env::kSet;
  Env keyEnv = Env::kSet;
  bool queueManagerStartsWithNul = false;
  // The message exit's line is the same whatever the debug switch and the reason.
  MQLONG exitId = MQXT_CHANNEL_MSG_EXIT;
  // Expected state.
  std::string channelName;
  std::string queueManagerName;
  bool debug = false;
  // Lines the set-up itself logs (to the default log, after the banner).
  std::vector<SetupLine> setupLines;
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
  const std::string longestFitting = (dir_.path() / std::string(255 - dir_.path().string().size() - 2, 'd')).string() + "/";
  auto applyEnv = [&](const char* name, Env env, const std::string& value) {
    switch (env) {
      case Env::kSet: SetEnv(name, value); break;
      case Env::kMissing: UnsetEnv(name); break;
      case Env::kTooLong: SetEnv(name, tooLong); break;
      case Env::kPathTooLong: SetEnv(name, longestFitting); break;
    }
  };
  const std::string logPrefix = (LogFolder() / "").string();
  const std::string keyPrefix = (dir_.path() / "keys" / "").string();
  applyEnv(kLogDirectoryVariable, c.logEnv, logPrefix);
  applyEnv(kKeyDirectoryVariable, c.keyEnv, keyPrefix);
  ASSERT_EQ(longestFitting.size(), 255u);

  MQCD definition = agent::MakeChannelDefinition(c.settings);
  if (c.queueManagerStartsWithNul) definition.QMgrName[0] = '\0';
  Call(c.exitId, MQXR_INIT, definition);

  const ExitState& state = GetExitState();
  EXPECT_EQ(state.channelName, c.channelName);
  EXPECT_EQ(state.queueManagerName, c.queueManagerName);
  EXPECT_EQ(state.debug, c.debug);
  EXPECT_EQ(state.hostName, LocalHostName());
  EXPECT_FALSE(state.firstCall);

  std::string expectedLogDirectory = c.logEnv == Env::kSet ? logPrefix : "";
  if (c.logEnv == Env::kPathTooLong) expectedLogDirectory = longestFitting;
  EXPECT_EQ(state.logDirectory, expectedLogDirectory);
  EXPECT_EQ(state.keyDirectory, c.keyEnv == Env::kSet ? keyPrefix : (c.keyEnv == Env::kPathTooLong ? longestFitting : ""));

  std::filesystem::path expectedLogPath = expectedLogDirectory + c.queueManagerName + ".KARVELIN.LOG";
  if (c.logEnv == Env::kPathTooLong) expectedLogPath = DefaultLogPath();
  EXPECT_EQ(state.logPath, expectedLogPath.string());

  const std::string banner = Line("ZOL9400I", c.queueManagerName, "*********** ChannelExit started ***********\n");
  std::vector<std::string> expectedDefault;
  std::vector<std::string> expectedMain;
  std::vector<std::string>& afterSetup = expectedLogPath == DefaultLogPath() ? expectedDefault : expectedMain;
  if (!c.setupLines.empty()) {
    expectedDefault.push_back(banner);
    for (const auto& line : c.setupLines) expectedDefault.push_back(Line(line.identifier, c.queueManagerName, line.text));
  } else if (c.exitId == MQXT_CHANNEL_MSG_EXIT) {
    afterSetup.push_back(banner);
  }
  if (c.exitId == MQXT_CHANNEL_MSG_EXIT) {
    afterSetup.push_back(Line("ZOL9001E", c.queueManagerName, "Channel message exit will not be handled here\n"));
  }
  EXPECT_EQ(LogLines(DefaultLog()), expectedDefault);
  if (expectedLogPath != DefaultLogPath()) {
    EXPECT_EQ(LogLines(dir_.path() / expectedLogPath), expectedMain);
  }
}

const SetupLine kLogUndefined{"ZOL9043E", "Environment variable ZOLTA_LOGFILEPATH not defined\n"};
const SetupLine kKeyUndefined{"ZOL9044E", "Environment variable ZOLTA_KEYFILEPATH not defined\n"};
const SetupLine kLogTooLong{"ZOL9043E", "Environment variable ZOLTA_LOGFILEPATH too long\n"};
const SetupLine kKeyTooLong{"ZOL9044E", "Environment variable ZOLTA_KEYFILEPATH too long\n"};

FirstCallCase Case(const char* label, agent::ChannelSettings settings, std::string channel, std::string queueManager,
                   bool debug = false) {
  FirstCallCase c;
  c.label = label;
  c.settings = std::move(settings);
  c.channelName = std::move(channel);
  c.queueManagerName = std::move(queueManager);
  c.debug = debug;
  return c;
}

FirstCallCase WithEnv(FirstCallCase c, Env log, Env key, std::vector<SetupLine> lines) {
  c.logEnv = log;
  c.keyEnv = key;
  c.setupLines = std::move(lines);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstCallTest,
    ::testing::Values(
        Case("NamesCutAtFirstBlank", Settings("TO.QM2 TAIL", "QM1 X"), "TO.QM2", "QM1"),
        Case("ChannelNameOfTwentyCharacters", Settings("ABCDEFGHIJKLMNOPQRST", "QM1"), "ABCDEFGHIJKLMNOPQRST", "QM1"),
        Case("ChannelNameStartingWithBlank", Settings(" TO.QM2", "QM1"), "", "QM1"),
        Case("QueueManagerOfFortyEightCharacters", Settings("C", std::string(48, 'Q')), "C", std::string(48, 'Q')),
        Case("BlankQueueManagerTakesSendUserData", Settings("C", "", "QMSEND"), "C", "QMSEND"),
        Case("SendUserDataAtMostThirtyTwo", Settings("C", "", std::string(32, 'S')), "C", std::string(32, 'S')),
        [] {
          auto c = Case("QueueManagerStartingWithNulTakesSendUserData", Settings("C", "QM1", "QMSEND"), "C", "QMSEND");
          c.queueManagerStartsWithNul = true;
          return c;
        }(),
        Case("BothNamesBlank", Settings("C", "", ""), "C", ""),
        Case("DebugExactCase", Settings("C", "QM1", "", "DEBUG"), "C", "QM1", true),
        Case("DebugFollowedByMore", Settings("C", "QM1", "", "DEBUGGING ON"), "C", "QM1", true),
        Case("DebugLowerCaseIsOff", Settings("C", "QM1", "", "debug"), "C", "QM1", false),
        Case("DebugAfterBlankIsOff", Settings("C", "QM1", "", " DEBUG"), "C", "QM1", false),
        WithEnv(Case("LogDirectoryUndefined", Settings("C", "QM1"), "C", "QM1"), Env::kMissing, Env::kSet,
                {kLogUndefined}),
        WithEnv(Case("KeyDirectoryUndefined", Settings("C", "QM1"), "C", "QM1"), Env::kSet, Env::kMissing,
                {kKeyUndefined}),
        WithEnv(Case("BothUndefined", Settings("C", "QM1"), "C", "QM1"), Env::kMissing, Env::kMissing,
                {kLogUndefined, kKeyUndefined}),
        WithEnv(Case("LogDirectoryTooLong", Settings("C", "QM1"), "C", "QM1"), Env::kTooLong, Env::kSet,
                {kLogTooLong}),
        WithEnv(Case("KeyDirectoryTooLong", Settings("C", "QM1"), "C", "QM1"), Env::kSet, Env::kTooLong,
                {kKeyTooLong}),
        WithEnv(Case("KeyDirectoryOfTwoHundredFiftyFive", Settings("C", "QM1"), "C", "QM1"), Env::kSet,
                Env::kPathTooLong, {}),
        WithEnv(Case("LogPathTooLongKeepsDefault", Settings("C", "QM1"), "C", "QM1"), Env::kPathTooLong, Env::kSet,
                {kLogTooLong}),
        [] {
          auto c = Case("UnknownExitIdStillSetsUp", Settings("C", "QM1", "", "DEBUG"), "C", "QM1", true);
          c.exitId = 99;
          return c;
        }()),
    PrintCase);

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
  EXPECT_EQ(LogLines(QueueManagerLog("QM1")),
            (std::vector<std::string>{Line("ZOL9400I", "QM1", "*********** ChannelExit started ***********\n"),
                                      Line("ZOL9001E", "QM1", "Channel message exit will not be handled here\n"),
                                      Line("ZOL9001E", "QM1", "Channel message exit will not be handled here\n")}));
}

TEST_F(ExitFixture, LogDirectoryUndefinedLogsLaterLinesInWorkingDirectory) {
  UnsetEnv(kLogDirectoryVariable);
  const MQCD definition = agent::MakeChannelDefinition(Settings("C", "QM1"));
  Call(MQXT_CHANNEL_SEND_EXIT, MQXR_INIT, definition);
  Call(MQXT_CHANNEL_RCV_EXIT, MQXR_INIT, definition);
  EXPECT_EQ(LogLines(DefaultLog()),
            (std::vector<std::string>{Line("ZOL9400I", "QM1", "*********** ChannelExit started ***********\n"),
                                      Line("ZOL9043E", "QM1", "Environment variable ZOLTA_LOGFILEPATH not defined\n")}));
  EXPECT_EQ(LogLines(dir_.path() / "QM1.KARVELIN.LOG"),
            (std::vector<std::string>{Line("ZOL9410I", "QM1", ">>>>> Send message exit started\n"),
                                      Line("ZOL9420I", "QM1", ">>>>> Receive message exit started\n")}));
}

TEST_F(ExitFixture, SetupLineThatCannotReachDefaultSwitchesToStdout) {
  std::filesystem::remove_all(DefaultLog().parent_path());
  UnsetEnv(kKeyDirectoryVariable);
  ::testing::internal::CaptureStdout();
  Call(MQXT_CHANNEL_MSG_EXIT, MQXR_MSG, agent::MakeChannelDefinition(Settings("C", "QM1")));
  const std::string out = ::testing::internal::GetCapturedStdout();

  // The proper log path is built right after, but the process keeps to standard output.
  EXPECT_EQ(GetExitState().logPath, QueueManagerLog("QM1").string());
  EXPECT_EQ(WithoutTimestamps(SplitLines(out)),
            (std::vector<std::string>{
                Line("ZOL9040E", "QM1", "Error opening logfile " + DefaultLogPath().string() + ".\n"),
                Line("ZOL9441I", "QM1", "Using stdout for log messages\n"),
                "ZOL9400I " + LocalHostName() + " RK38061V KARVELIN ChannelExit started\n",
                Line("ZOL9044E", "QM1", "Environment variable ZOLTA_KEYFILEPATH not defined\n"),
                Line("ZOL9001E", "QM1", "Channel message exit will not be handled here\n")}));
  EXPECT_FALSE(std::filesystem::exists(QueueManagerLog("QM1")));
}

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

  // Every thread logged its line, whole, with the first call's names.
  const auto lines = ReadLines(QueueManagerLog(state.queueManagerName));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads + 1));
  for (std::size_t i = 1; i < lines.size(); ++i) {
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
  const Row rows[] = {
      {"ABC DEF", 20, "ABC"}, {" ABC", 20, ""},  {"ABCDEFGH", 4, "ABCD"}, {"AB\0CD", 20, "AB"},
      {"ABCD", 4, "ABCD"},    {"    ", 4, ""},  {"A", 0, ""},
  };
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
