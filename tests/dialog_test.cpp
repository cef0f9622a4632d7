// Security exchanges through the test host: refused ones between two queue managers, exchanges
// with exits of the test's own that an agent easier than MQ's would let pass, and one end's
// exchange step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <span>

#include "support/channel_fixture.h"

namespace karvelin::test {
namespace {

// A channel that must not pass: which end closes it, and with which line.
struct Refusal {
  const char* label;
  std::function<void(TwoQueueManagers&)> prepare;  // changes the keys before the channel starts
  MQLONG tamperFrom;                               // the end whose message is changed in transit
  std::function<void(std::vector<std::uint8_t>&)> tamper;
  bool senderHasExit = true;
  bool receiverHasExit = true;
  MQLONG closedBy;
  const char* identifier;  // the line the closing end writes
  const char* text;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.label; }

class RefusedExchange : public TwoQueueManagers, public ::testing::WithParamInterface<Refusal> {
 public:
  using TwoQueueManagers::WriteKeys;
};

TEST_P(RefusedExchange, ClosesAtTheRightEnd) {
  const Refusal& r = GetParam();
  if (r.prepare) r.prepare(*this);
  MQCD sender = Definition("QM1", MQCHT_SENDER);
  MQCD receiver = Definition("QM2", MQCHT_RECEIVER);
  auto senderSecurity = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
  auto receiverSecurity = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
  const agent::DialogResult result = agent::RunSecurityDialog(
      {.channelType = MQCHT_RECEIVER, .security = r.receiverHasExit ? receiverSecurity.get() : nullptr},
      {.channelType = MQCHT_SENDER, .security = r.senderHasExit ? senderSecurity.get() : nullptr},
      [&](MQLONG from, std::vector<std::uint8_t>& message) {
        if (r.tamper && from == r.tamperFrom) r.tamper(message);
      });
  EXPECT_FALSE(result.completed) << result.Describe();
  ASSERT_TRUE(result.closed) << result.Describe();
  EXPECT_EQ(result.closedBy, r.closedBy) << result.Describe();
  const std::string closer = r.closedBy == MQCHT_SENDER ? "QM1" : "QM2";
  EXPECT_TRUE(Logged(closer, r.identifier, r.text)) << ::testing::PrintToString(LogOf(closer));
}

auto FlipByte(std::size_t offset) {
  return [offset](std::vector<std::uint8_t>& message) { message.at(offset) ^= 0x01; };
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedExchange,
    ::testing::Values(
        Refusal{"WrongPartnerKeyAtSender",
                [](TwoQueueManagers& t) {
                  static_cast<RefusedExchange&>(t).WriteKeys(CachedKey("qm1"), CachedKey("rogue"),
                                                             CachedKey("authority"), CachedKey("authority"));
                },
                MQCHT_RECEIVER, nullptr, true, true, MQCHT_SENDER, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x040A\n"},
        Refusal{"WrongPartnerKeyAtReceiver",
                [](TwoQueueManagers& t) {
                  static_cast<RefusedExchange&>(t).WriteKeys(CachedKey("rogue"), CachedKey("qm2"),
                                                             CachedKey("authority"), CachedKey("authority"));
                },
                MQCHT_RECEIVER, nullptr, true, true, MQCHT_SENDER, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x0409\n"},
        Refusal{"ForeignAuthority",
                [](TwoQueueManagers& t) {
                  static_cast<RefusedExchange&>(t).WriteKeys(CachedKey("qm1"), CachedKey("qm2"), CachedKey("authority"),
                                                             CachedKey("rogue"));
                },
                MQCHT_RECEIVER, nullptr, true, true, MQCHT_RECEIVER, "ZOL9012E",
                "Reading keys from file unsuccessful. Error code: 0x040A\n"},
        Refusal{"ChallengeMarker", nullptr, MQCHT_RECEIVER, FlipByte(5), true, true, MQCHT_SENDER, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x0064\n"},
        Refusal{"ChallengeIv", nullptr, MQCHT_RECEIVER, FlipByte(6), true, true, MQCHT_SENDER, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x040B\n"},
        Refusal{"ChallengeWrappedKey", nullptr, MQCHT_RECEIVER, FlipByte(60), true, true, MQCHT_SENDER, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x0409\n"},
        Refusal{"ChallengeSignature", nullptr, MQCHT_RECEIVER, FlipByte(200), true, true, MQCHT_SENDER, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x040A\n"},
        Refusal{"ChallengeLength", nullptr, MQCHT_RECEIVER, FlipByte(278), true, true, MQCHT_SENDER, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x0065\n"},
        Refusal{"ChallengePadding", nullptr, MQCHT_RECEIVER, FlipByte(297), true, true, MQCHT_SENDER, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x0404\n"},
        Refusal{"AnswerIv", nullptr, MQCHT_SENDER, FlipByte(13), true, true, MQCHT_RECEIVER, "ZOL9032E",
                "Sending channel exit failed to pass security check. Error code: 0x040B\n"},
        Refusal{"AnswerSignatureLength", nullptr, MQCHT_SENDER, FlipByte(268 + 6), true, true, MQCHT_RECEIVER,
                "ZOL9032E", "Sending channel exit failed to pass security check. Error code: 0x0406\n"},
        Refusal{"AnswerCiphertext", nullptr, MQCHT_SENDER, FlipByte(284), true, true, MQCHT_RECEIVER, "ZOL9032E",
                "Sending channel exit failed to pass security check. Error code: 0x040B\n"},
        Refusal{"EmptyAnswer", nullptr, MQCHT_SENDER, [](std::vector<std::uint8_t>& m) { m.clear(); }, true, true,
                MQCHT_RECEIVER, "ZOL9032E", "Sending channel exit failed to pass security check. Error code: 0x0064\n"},
        Refusal{"NullReplyFromPartnerWithoutExit", nullptr, MQCHT_RECEIVER, nullptr, false, true, MQCHT_RECEIVER,
                "ZOL9032E", "Sending channel exit failed to pass security check. Error code: 0x0064\n"},
        // The sender, asked to start, challenges; the null reply fails its check, in its own name.
        Refusal{"PartnerWithoutExit", nullptr, MQCHT_RECEIVER, nullptr, true, false, MQCHT_SENDER, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x0064\n"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

TEST_F(TwoQueueManagers, ReplayedAnswerIsRefused) {
  MQCD sender = Definition("QM1", MQCHT_SENDER);
  MQCD receiver = Definition("QM2", MQCHT_RECEIVER);
  std::vector<std::uint8_t> earlierAnswer;
  {
    auto senderSecurity = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
    auto receiverSecurity = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
    const auto first = agent::RunSecurityDialog({.channelType = MQCHT_SENDER, .security = senderSecurity.get()},
                                                {.channelType = MQCHT_RECEIVER, .security = receiverSecurity.get()},
                                                [&](MQLONG from, std::vector<std::uint8_t>& message) {
                                                  if (from == MQCHT_SENDER) earlierAnswer = message;
                                                });
    ASSERT_TRUE(first.completed) << first.Describe();
    senderSecurity->Call(MQXR_TERM);
    receiverSecurity->Call(MQXR_TERM);
  }
  auto senderSecurity = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
  auto receiverSecurity = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
  const auto second = agent::RunSecurityDialog({.channelType = MQCHT_SENDER, .security = senderSecurity.get()},
                                               {.channelType = MQCHT_RECEIVER, .security = receiverSecurity.get()},
                                               [&](MQLONG from, std::vector<std::uint8_t>& message) {
                                                 if (from == MQCHT_SENDER) message = earlierAnswer;
                                               });
  ASSERT_TRUE(second.closed) << second.Describe();
  EXPECT_EQ(second.closedBy, MQCHT_RECEIVER);
  EXPECT_TRUE(Logged("QM2", "ZOL9032E", "Sending channel exit failed to pass security check. Error code: 0x0902\n"));
}

// Two receiving channels of one queue manager whose exchanges interleave: each instance compares
// its answer with its own challenge.
TEST_F(TwoQueueManagers, InterleavedExchangesBothComplete) {
  MQCD sender = Definition("QM1", MQCHT_SENDER);
  MQCD receiver = Definition("QM2", MQCHT_RECEIVER);
  auto senderA = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
  auto senderB = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
  auto receiverA = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
  auto receiverB = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
  for (agent::ExitInstance* exit : {senderA.get(), senderB.get(), receiverA.get(), receiverB.get()}) {
    ASSERT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
  }
  const auto challengeA = receiverA->Call(MQXR_INIT_SEC);
  const auto challengeB = receiverB->Call(MQXR_INIT_SEC);
  ASSERT_EQ(challengeA.exitResponse, MQXCC_SEND_AND_REQUEST_SEC_MSG);
  ASSERT_EQ(challengeB.exitResponse, MQXCC_SEND_AND_REQUEST_SEC_MSG);
  const auto answerA = senderA->Call(MQXR_SEC_MSG, challengeA.data);
  const auto answerB = senderB->Call(MQXR_SEC_MSG, challengeB.data);
  ASSERT_EQ(answerA.exitResponse, MQXCC_SEND_SEC_MSG);
  ASSERT_EQ(answerB.exitResponse, MQXCC_SEND_SEC_MSG);
  EXPECT_EQ(receiverA->Call(MQXR_SEC_MSG, answerA.data).exitResponse, MQXCC_OK);
  EXPECT_EQ(receiverB->Call(MQXR_SEC_MSG, answerB.data).exitResponse, MQXCC_OK);
  // Crossed answers are refused.
  EXPECT_EQ(receiverA->Call(MQXR_SEC_MSG, answerB.data).exitResponse, MQXCC_CLOSE_CHANNEL);
}

// Security exits of the test's own, one per channel type: each call goes to the test's function
// for the channel type of the definition it comes with. A function may set the answer or, as an
// exit may, leave ExitResponse as its last call left it. MQXR_TERM is answered by nothing.
struct ScriptedCall {
  MQCXP& parms;
  std::span<std::uint8_t> agentBuffer;
  MQLONG& dataLength;
  std::vector<std::uint8_t> Data() const {
    return {agentBuffer.begin(), agentBuffer.begin() + std::max<MQLONG>(dataLength, 0)};
  }
  // Answers `response` with `message` in the agent buffer.
  void Send(MQLONG response, const std::string& message) const {
    std::memcpy(agentBuffer.data(), message.data(), message.size());
    dataLength = static_cast<MQLONG>(message.size());
    parms.ExitResponse = response;
  }
};
std::map<MQLONG, std::function<void(const ScriptedCall&)>> scripts;

void MQENTRY ScriptedExit(PMQCXP parms, PMQCD definition, PMQLONG dataLength, PMQLONG agentBufferLength,
                          PMQVOID agentBuffer, PMQLONG exitBufferLength, PMQPTR exitBufferAddr) {
  (void)exitBufferLength;
  (void)exitBufferAddr;
  const auto script = scripts.find(definition->ChannelType);
  if (parms->ExitReason == MQXR_TERM || script == scripts.end()) return;
  script->second(ScriptedCall{
      *parms, {static_cast<std::uint8_t*>(agentBuffer), static_cast<std::size_t>(*agentBufferLength)}, *dataLength});
}

// One end of a channel whose security exit is ScriptedExit.
struct ScriptedEnd {
  explicit ScriptedEnd(MQLONG type)
      : definition(agent::MakeChannelDefinition(agent::ChannelOfType(type, "TO.QM2", "QM1"))),
        exit(&ScriptedExit, MQXT_CHANNEL_SEC_EXIT, &definition) {}
  agent::ChannelEnd End() { return {.channelType = definition.ChannelType, .security = &exit}; }
  MQCD definition;
  agent::ExitInstance exit;
};

class ScriptedExchange : public ::testing::Test {
 protected:
  void TearDown() override { scripts.clear(); }
};

// The steps' ends, reasons, data in, answers and data out, as Describe lists them.
std::string Steps(const agent::DialogResult& result) {
  agent::DialogResult steps = result;
  steps.completed = steps.closed = false;
  return steps.Describe();
}

std::string StepsOf(std::vector<agent::DialogStep> steps) { return Steps({.steps = std::move(steps)}); }

// An exit that counts on ExitResponse being reset to MQXCC_OK for every call: at MQXR_SEC_MSG it
// sets nothing, so it answers again what it answered last, and the exchange does not end there.
TEST_F(ScriptedExchange, AnExitThatSetsNoResponseAnswersWhatItAnsweredLast) {
  int answers = 0;
  scripts[MQCHT_RECEIVER] = [](const ScriptedCall& call) {
    if (call.parms.ExitReason == MQXR_INIT_SEC) call.Send(MQXCC_SEND_AND_REQUEST_SEC_MSG, "CHAL");
  };
  scripts[MQCHT_SENDER] = [&](const ScriptedCall& call) {
    if (call.parms.ExitReason != MQXR_SEC_MSG) return;
    if (answers++ == 0) {
      call.Send(MQXCC_SEND_SEC_MSG, "ANSW");
    } else {
      call.parms.ExitResponse = MQXCC_CLOSE_CHANNEL;  // it sent its last message already
    }
  };
  ScriptedEnd receiver(MQCHT_RECEIVER);
  ScriptedEnd sender(MQCHT_SENDER);
  const agent::DialogResult result = agent::RunSecurityDialog(receiver.End(), sender.End());
  EXPECT_FALSE(result.completed);
  EXPECT_TRUE(result.closed);
  EXPECT_EQ(result.closedBy, MQCHT_SENDER);
  // The receiver's exit left MQXCC_SEND_AND_REQUEST_SEC_MSG and DataLength as they were: the answer
  // in the agent buffer went back as its next message.
  EXPECT_EQ(Steps(result), StepsOf({{MQCHT_RECEIVER, MQXR_INIT, 0, MQXCC_OK, 0, 0},
                                    {MQCHT_SENDER, MQXR_INIT, 0, MQXCC_OK, 0, 0},
                                    {MQCHT_RECEIVER, MQXR_INIT_SEC, 0, MQXCC_SEND_AND_REQUEST_SEC_MSG, 0, 4},
                                    {MQCHT_SENDER, MQXR_SEC_MSG, 4, MQXCC_SEND_SEC_MSG, 0, 4},
                                    {MQCHT_RECEIVER, MQXR_SEC_MSG, 4, MQXCC_SEND_AND_REQUEST_SEC_MSG, 0, 4},
                                    {MQCHT_SENDER, MQXR_SEC_MSG, 4, MQXCC_CLOSE_CHANNEL, 0, 0}}));
}

// Exits that send their messages in the agent buffer (MQXR2_USE_AGENT_BUFFER, DataLength > 0):
// the end asked first challenges, the other answers, the first checks; the ends' parts come from
// their channel types, whichever order they are given in.
struct AgentBufferPair {
  const char* label;
  MQLONG challenger;
  MQLONG answerer;
  std::vector<MQLONG> secParms;  // the ends that get MQXR_SEC_PARMS, in order
};

void PrintTo(const AgentBufferPair& pair, std::ostream* out) { *out << pair.label; }

class AgentBufferMessages : public ScriptedExchange, public ::testing::WithParamInterface<AgentBufferPair> {};

TEST_P(AgentBufferMessages, ReachThePartner) {
  const AgentBufferPair& p = GetParam();
  std::vector<std::string> seen;
  scripts[p.challenger] = [&](const ScriptedCall& call) {
    switch (call.parms.ExitReason) {
      case MQXR_INIT_SEC:
        call.Send(MQXCC_SEND_AND_REQUEST_SEC_MSG, "challenge");
        break;
      case MQXR_SEC_MSG: {
        const auto data = call.Data();
        seen.push_back("challenger got " + std::string(data.begin(), data.end()));
        call.parms.ExitResponse = std::string(data.begin(), data.end()) == "egnellahc" ? MQXCC_OK : MQXCC_CLOSE_CHANNEL;
        break;
      }
      case MQXR_SEC_PARMS:
        seen.push_back("challenger parms");
        call.parms.ExitResponse = MQXCC_OK;
        break;
    }
  };
  scripts[p.answerer] = [&](const ScriptedCall& call) {
    if (call.parms.ExitReason == MQXR_SEC_MSG) {
      const auto data = call.Data();
      seen.push_back("answerer got " + std::string(data.begin(), data.end()));
      call.Send(MQXCC_SEND_SEC_MSG, std::string(data.rbegin(), data.rend()));
    }
    if (call.parms.ExitReason == MQXR_SEC_PARMS) {
      seen.push_back("answerer parms");
      call.parms.ExitResponse = MQXCC_OK;  // it answered MQXCC_SEND_SEC_MSG last
    }
  };
  for (const bool challengerFirst : {true, false}) {
    SCOPED_TRACE(challengerFirst ? "challenger given first" : "answerer given first");
    seen.clear();
    ScriptedEnd challenger(p.challenger);
    ScriptedEnd answerer(p.answerer);
    const agent::DialogResult result = challengerFirst ? agent::RunSecurityDialog(challenger.End(), answerer.End())
                                                       : agent::RunSecurityDialog(answerer.End(), challenger.End());
    EXPECT_TRUE(result.completed) << result.Describe();
    std::vector<std::string> expected = {"answerer got challenge", "challenger got egnellahc"};
    for (const MQLONG end : p.secParms) expected.push_back(end == p.challenger ? "challenger parms" : "answerer parms");
    EXPECT_EQ(seen, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, AgentBufferMessages,
    ::testing::Values(AgentBufferPair{"SenderReceiver", MQCHT_RECEIVER, MQCHT_SENDER, {}},
                      AgentBufferPair{"ServerRequester", MQCHT_SERVER, MQCHT_REQUESTER, {}},
                      AgentBufferPair{
                          "ClientServerConnection", MQCHT_SVRCONN, MQCHT_CLNTCONN, {MQCHT_CLNTCONN, MQCHT_SVRCONN}}),
    [](const auto& info) { return std::string(info.param.label); });

// MQXCC_OK in answer to MQXCC_SEND_AND_REQUEST_SEC_MSG: a client connection ends, any other pair
// takes it as a null reply and calls the challenger again with no data.
struct OkToARequest {
  const char* label;
  MQLONG challenger;
  MQLONG answerer;
  bool completes;
  std::vector<agent::DialogStep> stepsAfterInit;
};

void PrintTo(const OkToARequest& row, std::ostream* out) { *out << row.label; }

class OkAnswersARequest : public ScriptedExchange, public ::testing::WithParamInterface<OkToARequest> {};

TEST_P(OkAnswersARequest, EndsOnlyAClientConnection) {
  const OkToARequest& row = GetParam();
  scripts[row.challenger] = [](const ScriptedCall& call) {
    if (call.parms.ExitReason == MQXR_INIT_SEC) call.Send(MQXCC_SEND_AND_REQUEST_SEC_MSG, "challenge");
    if (call.parms.ExitReason == MQXR_SEC_MSG) call.parms.ExitResponse = MQXCC_OK;
  };
  scripts[row.answerer] = [](const ScriptedCall& call) {
    if (call.parms.ExitReason == MQXR_SEC_MSG) call.parms.ExitResponse = MQXCC_OK;
  };
  ScriptedEnd challenger(row.challenger);
  ScriptedEnd answerer(row.answerer);
  const agent::DialogResult result = agent::RunSecurityDialog(answerer.End(), challenger.End());
  EXPECT_EQ(result.completed, row.completes) << result.Describe();
  EXPECT_EQ(result.closed, !row.completes) << result.Describe();
  if (!row.completes) {
    EXPECT_EQ(result.closedBy, row.answerer);
  }
  std::vector<agent::DialogStep> expected = {{row.challenger, MQXR_INIT, 0, MQXCC_OK, 0, 0},
                                             {row.answerer, MQXR_INIT, 0, MQXCC_OK, 0, 0},
                                             {row.challenger, MQXR_INIT_SEC, 0, MQXCC_SEND_AND_REQUEST_SEC_MSG, 0, 9},
                                             {row.answerer, MQXR_SEC_MSG, 9, MQXCC_OK, 0, 0}};
  expected.insert(expected.end(), row.stepsAfterInit.begin(), row.stepsAfterInit.end());
  EXPECT_EQ(Steps(result), StepsOf(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, OkAnswersARequest,
    ::testing::Values(
        OkToARequest{"ClientServerConnection", MQCHT_SVRCONN, MQCHT_CLNTCONN, false, {}},
        OkToARequest{
            "SenderReceiver", MQCHT_RECEIVER, MQCHT_SENDER, true, {{MQCHT_RECEIVER, MQXR_SEC_MSG, 0, MQXCC_OK, 0, 0}}},
        OkToARequest{"ClusterSenderClusterReceiver",
                     MQCHT_CLUSRCVR,
                     MQCHT_CLUSSDR,
                     true,
                     {{MQCHT_CLUSRCVR, MQXR_SEC_MSG, 0, MQXCC_OK, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Two channel types that make no channel are refused before any exit is called.
TEST(DialogPairTest, TypesThatMakeNoChannelAreRefused) {
  const std::pair<MQLONG, MQLONG> pairs[] = {{MQCHT_SENDER, MQCHT_SENDER},
                                             {MQCHT_SENDER, MQCHT_SVRCONN},
                                             {MQCHT_REQUESTER, MQCHT_RECEIVER},
                                             {MQCHT_CLUSSDR, MQCHT_RECEIVER},
                                             {MQCHT_CLNTCONN, 0}};
  for (const auto& [own, partner] : pairs) {
    SCOPED_TRACE(std::to_string(own) + " with " + std::to_string(partner));
    agent::SecurityDialog dialog(own, partner);
    EXPECT_FALSE(dialog.asksFirst());
    const agent::DialogMove move = dialog.Begin();
    EXPECT_EQ(move.outcome, agent::DialogOutcome::kRefused);
    EXPECT_FALSE(move.call.has_value());
    const agent::DialogResult result = agent::RunSecurityDialog({.channelType = own}, {.channelType = partner});
    EXPECT_TRUE(result.closed);
    EXPECT_TRUE(result.steps.empty());
  }
}

// One end's exchange step by step, with the exit's answers and the partner's words scripted: where
// the end stands after each, what it sends and how it calls its exit next.
struct Beat {
  bool fromPartner;        // the partner's word, or else the exit's answer to the call asked for
  agent::DialogNote note;  // the partner's word
  MQLONG response;         // the exit's answer, with a message of its own
  MQLONG expectedCall;     // the exit's next call that the end asks for; 0: none
  agent::DialogNote expectedSend;
  agent::DialogOutcome expectedOutcome;
};

struct Script {
  const char* label;
  MQLONG own;
  MQLONG partner;
  std::vector<Beat> beats;  // after the exit's MQXR_INIT; the end asked first is asked to start first
};

void PrintTo(const Script& script, std::ostream* out) { *out << script.label; }

Beat Answer(MQLONG response, agent::DialogNote send, agent::DialogOutcome outcome = agent::DialogOutcome::kGoesOn,
            MQLONG call = 0) {
  return {false, agent::DialogNote::kNothing, response, call, send, outcome};
}

Beat Partner(agent::DialogNote note, MQLONG call, agent::DialogNote send = agent::DialogNote::kNothing,
             agent::DialogOutcome outcome = agent::DialogOutcome::kGoesOn) {
  return {true, note, 0, call, send, outcome};
}

class DialogScript : public ::testing::TestWithParam<Script> {};

TEST_P(DialogScript, EachStepFollowsTheExchangesOrder) {
  using agent::DialogNote;
  const Script& script = GetParam();
  agent::SecurityDialog dialog(script.own, script.partner);
  agent::DialogMove move = dialog.Begin();
  ASSERT_EQ(move.call, MQXR_INIT);
  agent::CallResult ok;
  ok.exitResponse = MQXCC_OK;
  move = dialog.Answer(ok);
  ASSERT_EQ(move.outcome, agent::DialogOutcome::kGoesOn);
  ASSERT_FALSE(move.call.has_value());
  if (dialog.asksFirst()) {
    move = dialog.Start();
    ASSERT_EQ(move.call, MQXR_INIT_SEC);
  }
  for (std::size_t i = 0; i < script.beats.size(); ++i) {
    SCOPED_TRACE("beat " + std::to_string(i));
    const Beat& beat = script.beats[i];
    if (beat.fromPartner) {
      const bool message = beat.note == DialogNote::kMessage || beat.note == DialogNote::kRequest;
      move = dialog.Receive(beat.note, message ? std::vector<std::uint8_t>{7, 7} : std::vector<std::uint8_t>{});
    } else {
      ASSERT_TRUE(move.call.has_value());
      // Messages alternate between the exit's buffer and the agent's: either way they are the data.
      agent::CallResult answer;
      answer.exitResponse = beat.response;
      answer.usedExitBuffer = i % 2 == 0;
      answer.data = {1, 2, 3};
      move = dialog.Answer(answer);
    }
    EXPECT_EQ(move.call.value_or(0), beat.expectedCall);
    EXPECT_EQ(move.send, beat.expectedSend);
    EXPECT_EQ(move.outcome, beat.expectedOutcome);
    if (move.send == DialogNote::kMessage || move.send == DialogNote::kRequest) {
      EXPECT_EQ(move.message, (std::vector<std::uint8_t>{1, 2, 3}));
    }
    if (beat.expectedCall == MQXR_SEC_MSG) {
      const bool message = beat.note == DialogNote::kMessage || beat.note == DialogNote::kRequest;
      EXPECT_EQ(move.data, (message ? std::vector<std::uint8_t>{7, 7} : std::vector<std::uint8_t>{}));
    }
  }
}

using agent::DialogNote;
using agent::DialogOutcome;
constexpr auto kRequest = MQXCC_SEND_AND_REQUEST_SEC_MSG;
constexpr auto kSend = MQXCC_SEND_SEC_MSG;

INSTANTIATE_TEST_SUITE_P(
    Table, DialogScript,
    ::testing::Values(
        // Message channels: the receiving end is asked first and is the initiator once its exit sends.
        Script{"ReceiverCompletesWhenItsExitAccepts",
               MQCHT_RECEIVER,
               MQCHT_SENDER,
               {Answer(kRequest, DialogNote::kRequest), Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{"ReceiverRefusesDoneBeforeItsExitAccepted",
               MQCHT_RECEIVER,
               MQCHT_SENDER,
               {Answer(kRequest, DialogNote::kRequest),
                Partner(DialogNote::kDone, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"ReceiverAsksAgainAfterANullReply",
               MQCHT_RECEIVER,
               MQCHT_SENDER,
               {Answer(kRequest, DialogNote::kRequest), Partner(DialogNote::kNullReply, MQXR_SEC_MSG),
                Answer(kRequest, DialogNote::kRequest), Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{"InitiatorsOkToARequestIsANullReply",
               MQCHT_RECEIVER,
               MQCHT_SENDER,
               {Answer(kSend, DialogNote::kMessage), Partner(DialogNote::kRequest, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kNullReply), Partner(DialogNote::kNullReply, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{"ReceiverThatLeavesTheStartTakesDone",
               MQCHT_RECEIVER,
               MQCHT_SENDER,
               {Answer(MQXCC_OK, DialogNote::kStart),
                Partner(DialogNote::kDone, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"ReceiverThatLeavesTheStartAnswersTheSender",
               MQCHT_RECEIVER,
               MQCHT_SENDER,
               {Answer(MQXCC_OK, DialogNote::kStart), Partner(DialogNote::kRequest, MQXR_SEC_MSG),
                Answer(kSend, DialogNote::kMessage),
                Partner(DialogNote::kDone, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"ReceiverThatLeavesTheStartRefusesANullReply",
               MQCHT_RECEIVER,
               MQCHT_SENDER,
               {Answer(MQXCC_OK, DialogNote::kStart),
                Partner(DialogNote::kNullReply, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"ReceiverRefusesAStartFromThePartner",
               MQCHT_RECEIVER,
               MQCHT_SENDER,
               {Answer(kRequest, DialogNote::kRequest),
                Partner(DialogNote::kStart, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"ReceiverExitCloses",
               MQCHT_RECEIVER,
               MQCHT_SENDER,
               {Answer(MQXCC_CLOSE_CHANNEL, DialogNote::kClosed, DialogOutcome::kClosedByExit)}},
        Script{"AnAnswerNoSecurityExitGivesCloses",
               MQCHT_RECEIVER,
               MQCHT_SENDER,
               {Answer(MQXCC_SUPPRESS_EXIT, DialogNote::kClosed, DialogOutcome::kClosedByExit)}},
        Script{"SenderDoneAfterItsLastMessage",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kRequest, MQXR_SEC_MSG), Answer(kSend, DialogNote::kMessage),
                Partner(DialogNote::kDone, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"SenderRefusesDoneWhileItsExitAwaitsAReply",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(kRequest, DialogNote::kRequest),
                Partner(DialogNote::kDone, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"SenderRefusesDoneBeforeAnyExchange",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kDone, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"SenderNullReplyThenDone",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kRequest, MQXR_SEC_MSG), Answer(MQXCC_OK, DialogNote::kNullReply),
                Partner(DialogNote::kDone, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"SenderGoesOnWhenThePartnerAsksAgain",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(kSend, DialogNote::kMessage),
                Partner(DialogNote::kRequest, MQXR_SEC_MSG)}},
        Script{"SenderNeedsNoExchange",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kStart, MQXR_INIT_SEC),
                Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{"SenderStartsAndCompletes",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kStart, MQXR_INIT_SEC), Answer(kRequest, DialogNote::kRequest),
                Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{"StarterRefusesDoneFromThePartner",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kStart, MQXR_INIT_SEC), Answer(kRequest, DialogNote::kRequest),
                Partner(DialogNote::kDone, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"SenderRefusesASecondStart",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(kSend, DialogNote::kMessage),
                Partner(DialogNote::kStart, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"SenderExitSuppresses",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_SUPPRESS_FUNCTION, DialogNote::kClosed, DialogOutcome::kClosedByExit)}},
        Script{"PartnerCloses",
               MQCHT_SENDER,
               MQCHT_RECEIVER,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(kSend, DialogNote::kMessage),
                Partner(DialogNote::kClosed, 0, DialogNote::kNothing, DialogOutcome::kClosedByPartner)}},
        // A requester is never asked to start: the other end is asked first, and when it declines
        // no exchange is made.
        Script{"ServerIsAskedFirstByARequester",
               MQCHT_SERVER,
               MQCHT_REQUESTER,
               {Answer(kRequest, DialogNote::kRequest), Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{"SenderThatDeclinesLeavesARequesterWithoutAnExchange",
               MQCHT_SENDER,
               MQCHT_REQUESTER,
               {Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{"RequesterAnswersTheServer",
               MQCHT_REQUESTER,
               MQCHT_SERVER,
               {Partner(DialogNote::kRequest, MQXR_SEC_MSG), Answer(kSend, DialogNote::kMessage),
                Partner(DialogNote::kDone, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"RequesterGoesOnWhenNoExitStarts",
               MQCHT_REQUESTER,
               MQCHT_SENDER,
               {Partner(DialogNote::kDone, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"RequesterIsNeverAskedToStart",
               MQCHT_REQUESTER,
               MQCHT_SERVER,
               {Partner(DialogNote::kStart, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"ClusterReceiverIsAskedFirst",
               MQCHT_CLUSRCVR,
               MQCHT_CLUSSDR,
               {Answer(kRequest, DialogNote::kRequest), Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        // Client connections: only the SVRCONN exit's MQXCC_OK completes the exchange, an OK where
        // a message was asked for ends the channel, and MQXR_SEC_PARMS follows at both ends.
        Script{"ServerConnectionCompletesThenSecParms",
               MQCHT_SVRCONN,
               MQCHT_CLNTCONN,
               {Answer(kRequest, DialogNote::kRequest), Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kDone), Partner(DialogNote::kParms, MQXR_SEC_PARMS),
                Answer(MQXCC_OK, DialogNote::kParms, DialogOutcome::kCompleted)}},
        Script{"ServerConnectionRefusesANullReplyToItsRequest",
               MQCHT_SVRCONN,
               MQCHT_CLNTCONN,
               {Answer(kRequest, DialogNote::kRequest),
                Partner(DialogNote::kNullReply, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"ServerConnectionTakesANullReplyToAMessage",
               MQCHT_SVRCONN,
               MQCHT_CLNTCONN,
               {Answer(kSend, DialogNote::kMessage), Partner(DialogNote::kNullReply, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kDone)}},
        Script{"ServerConnectionThatAnswersOkToARequestCloses",
               MQCHT_SVRCONN,
               MQCHT_CLNTCONN,
               {Answer(MQXCC_OK, DialogNote::kStart), Partner(DialogNote::kRequest, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kClosed, DialogOutcome::kClosedByExit)}},
        Script{"ServerConnectionCompletesAfterTheClientsMessage",
               MQCHT_SVRCONN,
               MQCHT_CLNTCONN,
               {Answer(MQXCC_OK, DialogNote::kStart), Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kDone), Partner(DialogNote::kParms, MQXR_SEC_PARMS),
                Answer(MQXCC_OK, DialogNote::kParms, DialogOutcome::kCompleted)}},
        Script{"ServerConnectionRefusesSecParmsBeforeTheExchangeEnded",
               MQCHT_SVRCONN,
               MQCHT_CLNTCONN,
               {Answer(kRequest, DialogNote::kRequest),
                Partner(DialogNote::kParms, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"SecParmsAnsweredOtherThanOkCloses",
               MQCHT_SVRCONN,
               MQCHT_CLNTCONN,
               {Answer(kRequest, DialogNote::kRequest), Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kDone), Partner(DialogNote::kParms, MQXR_SEC_PARMS),
                Answer(kSend, DialogNote::kClosed, DialogOutcome::kClosedByExit)}},
        Script{"ServerConnectionWithoutAnExchange",
               MQCHT_SVRCONN,
               MQCHT_CLNTCONN,
               {Answer(MQXCC_OK, DialogNote::kStart), Partner(DialogNote::kParms, MQXR_SEC_PARMS),
                Answer(MQXCC_OK, DialogNote::kParms, DialogOutcome::kCompleted)}},
        Script{"ClientConnectionAnswersThenSecParms",
               MQCHT_CLNTCONN,
               MQCHT_SVRCONN,
               {Partner(DialogNote::kRequest, MQXR_SEC_MSG), Answer(kSend, DialogNote::kMessage),
                Partner(DialogNote::kDone, MQXR_SEC_PARMS), Answer(MQXCC_OK, DialogNote::kParms),
                Partner(DialogNote::kParms, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"ClientConnectionThatAnswersOkToARequestCloses",
               MQCHT_CLNTCONN,
               MQCHT_SVRCONN,
               {Partner(DialogNote::kRequest, MQXR_SEC_MSG),
                Answer(MQXCC_OK, DialogNote::kClosed, DialogOutcome::kClosedByExit)}},
        Script{"ClientConnectionNullReplyToAMessage",
               MQCHT_CLNTCONN,
               MQCHT_SVRCONN,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(MQXCC_OK, DialogNote::kNullReply),
                Partner(DialogNote::kDone, MQXR_SEC_PARMS), Answer(MQXCC_OK, DialogNote::kParms),
                Partner(DialogNote::kParms, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"ClientConnectionRefusesDoneWhileItsRequestIsOpen",
               MQCHT_CLNTCONN,
               MQCHT_SVRCONN,
               {Partner(DialogNote::kStart, MQXR_INIT_SEC), Answer(kRequest, DialogNote::kRequest),
                Partner(DialogNote::kDone, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"ClientConnectionThatDeclinesGoesToSecParms",
               MQCHT_CLNTCONN,
               MQCHT_SVRCONN,
               {Partner(DialogNote::kStart, MQXR_INIT_SEC),
                Answer(MQXCC_OK, DialogNote::kNothing, DialogOutcome::kGoesOn, MQXR_SEC_PARMS),
                Answer(MQXCC_OK, DialogNote::kParms),
                Partner(DialogNote::kParms, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"ClientConnectionRefusesParmsBeforeItsOwn",
               MQCHT_CLNTCONN,
               MQCHT_SVRCONN,
               {Partner(DialogNote::kRequest, MQXR_SEC_MSG), Answer(kSend, DialogNote::kMessage),
                Partner(DialogNote::kParms, 0, DialogNote::kClosed, DialogOutcome::kRefused)}}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.label); });

// MQXR_INIT must pass before anything else: any other answer closes the channel at that end.
TEST(DialogStartTest, AnAnswerButOkToInitCloses) {
  for (const MQLONG response : {MQXCC_CLOSE_CHANNEL, MQXCC_SUPPRESS_FUNCTION, MQXCC_SEND_SEC_MSG}) {
    SCOPED_TRACE(response);
    agent::SecurityDialog dialog(MQCHT_SENDER, MQCHT_RECEIVER);
    ASSERT_EQ(dialog.Begin().call, MQXR_INIT);
    agent::CallResult answer;
    answer.exitResponse = response;
    const agent::DialogMove move = dialog.Answer(answer);
    EXPECT_EQ(move.outcome, agent::DialogOutcome::kClosedByExit);
    EXPECT_EQ(move.send, agent::DialogNote::kClosed);
  }
}

}  // namespace
}  // namespace karvelin::test
