// The test host: loading an exit as a channel definition names it, keeping each exit instance's
// MQCXP across calls, applying the exit's answer, and two independent copies of the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "agent/agent.h"
#include "base/exit_state.h"
#include "platform/platform.h"
#include "support/channel_pairs.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

const std::string kLibrary = KARVELIN_LIBRARY_PATH;

TEST(ParseExitNameTest, SplitsLibraryAndFunction) {
  struct Row {
    const char* text;
    bool ok;
    const char* library;
    const char* function;
  };
  const Row rows[] = {
      {"/var/mqm/exits64/libkarvelin.so(ChannelExit)", true, "/var/mqm/exits64/libkarvelin.so", "ChannelExit"},
      {"libkarvelin.so(ChannelExit)", true, "libkarvelin.so", "ChannelExit"},
      {"karvelin.dll(ChannelExit)", true, "karvelin.dll", "ChannelExit"},
      {"C:\\ProgramData\\IBM\\MQ\\exits64\\karvelin.dll(ChannelExit)", true,
       "C:\\ProgramData\\IBM\\MQ\\exits64\\karvelin.dll", "ChannelExit"},
      {"karvelin(ChannelExit)      ", true, "karvelin", "ChannelExit"},
      {"d:\\mqm\\exits\\karvelin(ChannelExit)", true, "d:\\mqm\\exits\\karvelin", "ChannelExit"},
      {"dir(x)/lib(fn)", true, "dir(x)/lib", "fn"},
      {"libkarvelin.so", false, "", ""},
      {"(ChannelExit)", false, "", ""},
      {"lib()", false, "", ""},
      {"lib(ChannelExit", false, "", ""},
      {"'libkarvelin.so(ChannelExit)'", false, "", ""},
      {"", false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    agent::ExitName name;
    ASSERT_EQ(agent::ParseExitName(row.text, &name), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(name.library, row.library);
    EXPECT_EQ(name.function, row.function);
  }
}

TEST(ExitLibraryTest, LoadsTheExitAndRefusesWhatIsNotThere) {
  std::string error;
  auto library = agent::ExitLibrary::Load(kLibrary + "(ChannelExit)", &error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_NE(library->entry(), nullptr);
  EXPECT_NE(library->Symbol("MQStart"), nullptr);
  EXPECT_EQ(library->Symbol("_ZN8karvelin11GetExitStateEv"), nullptr);

  EXPECT_EQ(agent::ExitLibrary::Load(kLibrary + "(NoSuchExit)", &error), nullptr);
  EXPECT_NE(error.find("NoSuchExit"), std::string::npos) << error;
  EXPECT_EQ(agent::ExitLibrary::Load("/no/such/library.so(ChannelExit)", &error), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(agent::ExitLibrary::Load(kLibrary, &error), nullptr);
}

// The name without the file's suffix loads the library only where the system's loader adds the
// suffix (Windows); elsewhere it names a file that is not there, and the error says how to name it.
TEST(ExitLibraryTest, NameWithoutTheSuffixLoadsOnlyWhereTheLoaderAddsIt) {
  const std::string suffix = tools::platform::SharedLibrarySuffix();
  ASSERT_TRUE(kLibrary.ends_with(suffix)) << kLibrary;
  const std::string withoutSuffix = kLibrary.substr(0, kLibrary.size() - suffix.size());
  std::string error;
  auto library = agent::ExitLibrary::Load(withoutSuffix + "(ChannelExit)", &error);
  if (tools::platform::LoaderAddsSuffix()) {
    EXPECT_NE(library, nullptr) << error;
  } else {
    EXPECT_EQ(library, nullptr);
    EXPECT_NE(error.find("as it is installed, suffix and all, as in '" + kLibrary + "(ChannelExit)'"),
              std::string::npos)
        << error;
  }
}

// An exit of the test's own that shows what the host keeps and applies: it counts its calls in
// ExitUserArea and, from the second call on, answers with a buffer of its own holding the count.
struct ProbeRecord {
  MQLONG reasons[8];
  MQLONG dataLengths[8];
  MQPTR buffersSeen[8];
  int calls;
};
ProbeRecord probe;

void MQENTRY ProbeExit(PMQCXP parms, PMQCD definition, PMQLONG dataLength, PMQLONG agentBufferLength,
                       PMQVOID agentBuffer, PMQLONG exitBufferLength, PMQPTR exitBufferAddr) {
  (void)definition;
  (void)agentBufferLength;
  const int call = probe.calls++;
  probe.reasons[call] = parms->ExitReason;
  probe.dataLengths[call] = *dataLength;
  probe.buffersSeen[call] = *exitBufferAddr;
  std::free(*exitBufferAddr);
  *exitBufferAddr = nullptr;
  *exitBufferLength = 0;
  parms->ExitUserArea[0] = static_cast<MQBYTE>(parms->ExitUserArea[0] + 1);
  if (parms->ExitReason == MQXR_TERM) return;
  if (call == 0) {
    static_cast<unsigned char*>(agentBuffer)[0] = 'Z';
    return;
  }
  auto* buffer = static_cast<unsigned char*>(std::malloc(16));
  std::memset(buffer, 'a' + call, 16);
  *exitBufferAddr = buffer;
  *exitBufferLength = 16;
  *dataLength = 5;
  parms->ExitResponse = MQXCC_SEND_SEC_MSG;
  parms->ExitResponse2 = MQXR2_USE_EXIT_BUFFER;
}

TEST(ExitInstanceTest, KeepsItsParameterBlockAndAppliesTheAnswer) {
  probe = {};
  agent::ChannelSettings settings;
  settings.channelName = "TO.QM2";
  settings.queueManagerName = "QM1";
  settings.securityUserData = "DEBUG";
  MQCD definition = agent::MakeChannelDefinition(settings);
  agent::ExitInstance instance(&ProbeExit, MQXT_CHANNEL_SEC_EXIT, &definition, 4096);

  EXPECT_EQ(std::memcmp(instance.parms().StrucId, "CXP ", 4), 0);
  EXPECT_EQ(instance.parms().ExitUserArea[0], 0);
  EXPECT_EQ(std::memcmp(instance.parms().ExitData, "DEBUG   ", 8), 0);

  const auto first = instance.Call(MQXR_INIT, {'x', 'y'});
  EXPECT_FALSE(first.usedExitBuffer);
  EXPECT_EQ(first.data, (std::vector<std::uint8_t>{'Z', 'y'}));  // the agent buffer, as the exit left it
  EXPECT_EQ(first.agentBuffer.size(), 4096u);

  const auto second = instance.Call(MQXR_SEC_MSG, {1, 2, 3});
  EXPECT_TRUE(second.usedExitBuffer);
  EXPECT_EQ(second.exitResponse, MQXCC_SEND_SEC_MSG);
  EXPECT_EQ(second.data, std::vector<std::uint8_t>(5, 'b'));  // DataLength bytes of the exit buffer
  EXPECT_NE(instance.exitBuffer(), nullptr);
  EXPECT_EQ(instance.exitBufferLength(), 16);

  // ExitResponse2 is reset for every call, ExitResponse is not: an exit that answers nothing
  // answers what it answered last. The buffer the exit left comes back to it.
  const MQPTR left = instance.exitBuffer();
  const auto third = instance.Call(MQXR_TERM);
  EXPECT_EQ(third.exitResponse, MQXCC_SEND_SEC_MSG);
  EXPECT_EQ(third.exitResponse2, MQXR2_USE_AGENT_BUFFER);
  EXPECT_FALSE(third.usedExitBuffer);
  EXPECT_EQ(probe.buffersSeen[0], nullptr);
  EXPECT_EQ(probe.buffersSeen[2], left);
  EXPECT_EQ(instance.exitBuffer(), nullptr);
  EXPECT_EQ(instance.parms().ExitUserArea[0], 3);
  EXPECT_EQ(probe.dataLengths[0], 2);
  EXPECT_EQ(probe.dataLengths[1], 3);
  EXPECT_EQ(probe.reasons[2], MQXR_TERM);

  // An agent buffer of a length of the test's own, never shorter than the data.
  instance.SetAgentBufferLength(3);
  EXPECT_EQ(instance.Call(MQXR_INIT, {1, 2}).agentBuffer.size(), 3u);
  EXPECT_EQ(instance.Call(MQXR_INIT, {1, 2, 3, 4}).agentBuffer.size(), 4u);
  instance.SetAgentBufferLength(0);
  EXPECT_EQ(instance.Call(MQXR_TERM).agentBuffer.size(), 4096u);
}

TEST(ChannelDefinitionTest, FieldsAreBlankPaddedAndCut) {
  agent::ChannelSettings settings;
  settings.channelName = std::string(25, 'C');
  settings.queueManagerName = "QM1";
  settings.channelType = MQCHT_SVRCONN;
  settings.sendUserData = "QMSEND";
  MQCD definition = agent::MakeChannelDefinition(settings);
  EXPECT_EQ(std::string(definition.ChannelName, 20), std::string(20, 'C'));
  EXPECT_EQ(std::string(definition.QMgrName, 48), "QM1" + std::string(45, ' '));
  EXPECT_EQ(std::string(definition.SendUserData, 32), "QMSEND" + std::string(26, ' '));
  EXPECT_EQ(std::string(definition.SecurityUserData, 32), std::string(32, ' '));
  EXPECT_EQ(definition.ChannelType, MQCHT_SVRCONN);
  EXPECT_EQ(definition.Version, MQCD_VERSION_1);
}

// The test host's channel types and pairs against MQ's: every two types, in either order, make the
// pair MQ forms with its sending and receiving ends, the end MQ asks first and the client
// connection's rules, or none.
TEST(ChannelDefinitionTest, TypesPairAsMqPairsThem) {
  EXPECT_EQ(agent::ChannelTypes().size(), ExpectedChannelTypes().size());
  EXPECT_EQ(agent::ChannelPairs().size(), ExpectedChannelPairs().size());
  for (const ExpectedType& one : ExpectedChannelTypes()) {
    EXPECT_TRUE(agent::FindChannelType(one.type).has_value()) << one.constant;
    EXPECT_EQ(agent::IsSendingType(one.type), SendsMessages(one.type)) << one.constant;
    for (const ExpectedType& other : ExpectedChannelTypes()) {
      SCOPED_TRACE(std::string(one.constant) + " with " + other.constant);
      const ExpectedPair* expected = ExpectedPairOf(one.type, other.type);
      const std::optional<agent::ChannelPair> pair = agent::FindChannelPair(one.type, other.type);
      ASSERT_EQ(pair.has_value(), expected != nullptr);
      if (expected == nullptr) continue;
      EXPECT_EQ(pair->sending, expected->sending.type);
      EXPECT_EQ(pair->receiving, expected->receiving.type);
      EXPECT_EQ(agent::AskedFirst(*pair), expected->askedToStart);
      EXPECT_EQ(agent::IsClientPair(*pair), expected->clientConnection);
    }
  }
}

// Two queue managers' channel processes in one test process: each copy of the library keeps its
// own process state, banner and log.
TEST(TwoCopiesTest, EachCopyHasItsOwnState) {
  ScratchDir dir;
  const auto logs = dir.Make("logs");
  SetEnv(kLogDirectoryVariable, (logs / "").string());
  SetEnv(kKeyDirectoryVariable, (dir.path() / "").string());
  const std::string suffix = tools::platform::SharedLibrarySuffix();
  std::string error;
  auto first =
      agent::ExitLibrary::LoadCopy(kLibrary, (dir.path() / ("karvelin-qm1" + suffix)).string(), "ChannelExit", &error);
  ASSERT_NE(first, nullptr) << error;
  auto second =
      agent::ExitLibrary::LoadCopy(kLibrary, (dir.path() / ("karvelin-qm2" + suffix)).string(), "ChannelExit", &error);
  ASSERT_NE(second, nullptr) << error;
  ASSERT_NE(first->entry(), second->entry());

  agent::ChannelSettings sender;
  sender.channelName = "QM1.TO.QM2";
  sender.channelType = MQCHT_SENDER;
  sender.queueManagerName = "QM1";
  agent::ChannelSettings receiver = sender;
  receiver.channelType = MQCHT_RECEIVER;
  receiver.queueManagerName = "QM2";
  MQCD senderDefinition = agent::MakeChannelDefinition(sender);
  MQCD receiverDefinition = agent::MakeChannelDefinition(receiver);

  ::testing::internal::CaptureStdout();
  agent::ExitInstance senderEnd(first->entry(), MQXT_CHANNEL_MSG_EXIT, &senderDefinition);
  agent::ExitInstance receiverEnd(second->entry(), MQXT_CHANNEL_MSG_EXIT, &receiverDefinition);
  for (agent::ExitInstance* exit : {&senderEnd, &receiverEnd, &senderEnd}) {
    const auto result = exit->Call(MQXR_MSG, std::vector<std::uint8_t>(400, 0x5A));
    EXPECT_EQ(result.exitResponse, MQXCC_OK);
    EXPECT_FALSE(result.usedExitBuffer);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string stdoutBanner = "ZOL9400I " + LocalHostName() + " RK38061V KARVELIN ChannelExit started\n";
  EXPECT_EQ(out, stdoutBanner + stdoutBanner);

  const std::string refused = "Channel message exit will not be handled here\n";
  EXPECT_EQ(WithoutTimestamps(ReadLines(logs / "QM1.KARVELIN.LOG")),
            (std::vector<std::string>{BannerLine("QM1"), VersionLine("QM1"), Line("ZOL9001E", "QM1", refused),
                                      Line("ZOL9001E", "QM1", refused)}));
  EXPECT_EQ(WithoutTimestamps(ReadLines(logs / "QM2.KARVELIN.LOG")),
            (std::vector<std::string>{BannerLine("QM2"), VersionLine("QM2"), Line("ZOL9001E", "QM2", refused)}));
}

TEST(TwoCopiesTest, MessageExitCallIsRefusedWithItsLine) {
  ScratchDir dir;
  SetEnv(kLogDirectoryVariable, dir.prefix());
  SetEnv(kKeyDirectoryVariable, dir.prefix());
  std::string error;
  auto library = agent::ExitLibrary::LoadCopy(
      kLibrary, (dir.path() / ("karvelin-msg" + std::string(tools::platform::SharedLibrarySuffix()))).string(),
      "ChannelExit", &error);
  ASSERT_NE(library, nullptr) << error;
  agent::ChannelSettings settings;
  settings.channelName = "C";
  settings.queueManagerName = "QMX";
  MQCD definition = agent::MakeChannelDefinition(settings);
  agent::ExitInstance messageExit(library->entry(), MQXT_CHANNEL_MSG_EXIT, &definition);
  messageExit.parms().ExitResponse = 99;
  ::testing::internal::CaptureStdout();
  const auto result = messageExit.Call(MQXR_MSG, {1, 2, 3});
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result.exitResponse, 99);  // the exit answers nothing, and the host presets no ExitResponse
  EXPECT_EQ(result.data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(WithoutTimestamps(ReadLines(dir.path() / "QMX.KARVELIN.LOG")),
            (std::vector<std::string>{BannerLine("QMX"), VersionLine("QMX"),
                                      Line("ZOL9001E", "QMX", "Channel message exit will not be handled here\n")}));
}

}  // namespace
}  // namespace karvelin::test
