// Whole security exchanges between two queue managers, driven through the test host as MQ's
// channel agents would drive them.
#include <gtest/gtest.h>

#include <functional>

#include "support/channel_fixture.h"

namespace karvelin::test {
namespace {

using agent::DialogEnd;

struct ChannelPair {
  const char* label;
  MQLONG sending;
  MQLONG receiving;
};

class CompleteExchange : public TwoQueueManagers, public ::testing::WithParamInterface<ChannelPair> {};

TEST_P(CompleteExchange, BothEndsPassEachOther) {
  const MQCD sender = Definition("QM1", GetParam().sending);
  const MQCD receiver = Definition("QM2", GetParam().receiving);
  auto initiator = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
  auto responder = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
  const agent::DialogResult result = agent::RunSecurityDialog(responder.get(), initiator.get());
  ASSERT_TRUE(result.completed) << result.Describe();
  ASSERT_EQ(result.steps.size(), 5u) << result.Describe();
  // INIT, INIT; the challenge goes out, the answer comes back, the receiving end accepts it.
  EXPECT_EQ(result.steps[2].response, MQXCC_SEND_AND_REQUEST_SEC_MSG);
  EXPECT_EQ(result.steps[2].bytesOut, 306u);
  EXPECT_EQ(result.steps[3].end, DialogEnd::kInitiator);
  EXPECT_EQ(result.steps[3].response, MQXCC_SEND_SEC_MSG);
  EXPECT_EQ(result.steps[3].bytesOut, 306u);
  EXPECT_EQ(result.steps[4].end, DialogEnd::kResponder);
  EXPECT_EQ(result.steps[4].response, MQXCC_OK);
  EXPECT_TRUE(Logged("QM2", "ZOL9420I", "Sending channel exit passed security check successfully\n"));
  EXPECT_TRUE(Logged("QM1", "ZOL9421I", "Receiving channel exit passed security check successfully\n"));

  // At the end of the channel every exit releases what it holds.
  for (agent::ExitInstance* exit : {initiator.get(), responder.get()}) {
    EXPECT_EQ(exit->Call(MQXR_TERM).exitResponse, MQXCC_OK);
    EXPECT_EQ(exit->exitBuffer(), nullptr);
    EXPECT_EQ(exit->exitBufferLength(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, CompleteExchange,
                         ::testing::Values(ChannelPair{"SenderReceiver", MQCHT_SENDER, MQCHT_RECEIVER},
                                           ChannelPair{"ClientServerConnection", MQCHT_CLNTCONN, MQCHT_SVRCONN}),
                         [](const ::testing::TestParamInfo<ChannelPair>& info) {
                           return std::string(info.param.label);
                         });

// A channel that must not pass: which end closes it, and with which line.
struct Refusal {
  const char* label;
  std::function<void(TwoQueueManagers&)> prepare;  // changes the keys before the channel starts
  DialogEnd tamperFrom;                            // whose message is changed in transit
  std::function<void(std::vector<std::uint8_t>&)> tamper;
  bool initiatorHasExit = true;
  bool responderHasExit = true;
  DialogEnd closedBy;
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
  const MQCD sender = Definition("QM1", MQCHT_SENDER);
  const MQCD receiver = Definition("QM2", MQCHT_RECEIVER);
  auto initiator = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
  auto responder = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
  const agent::DialogResult result = agent::RunSecurityDialog(r.responderHasExit ? responder.get() : nullptr,
                                                              r.initiatorHasExit ? initiator.get() : nullptr,
                                                              [&](DialogEnd from, std::vector<std::uint8_t>& message) {
                                                                if (r.tamper && from == r.tamperFrom) r.tamper(message);
                                                              });
  EXPECT_FALSE(result.completed) << result.Describe();
  ASSERT_TRUE(result.closed) << result.Describe();
  EXPECT_EQ(result.closedBy, r.closedBy) << result.Describe();
  const std::string closer = r.closedBy == DialogEnd::kInitiator ? "QM1" : "QM2";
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
                DialogEnd::kResponder, nullptr, true, true, DialogEnd::kInitiator, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x040A\n"},
        Refusal{"WrongPartnerKeyAtReceiver",
                [](TwoQueueManagers& t) {
                  static_cast<RefusedExchange&>(t).WriteKeys(CachedKey("rogue"), CachedKey("qm2"),
                                                             CachedKey("authority"), CachedKey("authority"));
                },
                DialogEnd::kResponder, nullptr, true, true, DialogEnd::kInitiator, "ZOL9033E",
                "Receiving channel exit failed to pass security check. Error code: 0x0409\n"},
        Refusal{"ForeignAuthority",
                [](TwoQueueManagers& t) {
                  static_cast<RefusedExchange&>(t).WriteKeys(CachedKey("qm1"), CachedKey("qm2"), CachedKey("authority"),
                                                             CachedKey("rogue"));
                },
                DialogEnd::kResponder, nullptr, true, true, DialogEnd::kResponder, "ZOL9012E",
                "Reading keys from file unsuccessful. Error code: 0x040A\n"},
        Refusal{"ChallengeMarker", nullptr, DialogEnd::kResponder, FlipByte(5), true, true, DialogEnd::kInitiator,
                "ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x0064\n"},
        Refusal{"ChallengeIv", nullptr, DialogEnd::kResponder, FlipByte(6), true, true, DialogEnd::kInitiator,
                "ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x040B\n"},
        Refusal{"ChallengeWrappedKey", nullptr, DialogEnd::kResponder, FlipByte(60), true, true, DialogEnd::kInitiator,
                "ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x0409\n"},
        Refusal{"ChallengeSignature", nullptr, DialogEnd::kResponder, FlipByte(200), true, true, DialogEnd::kInitiator,
                "ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x040A\n"},
        Refusal{"ChallengeLength", nullptr, DialogEnd::kResponder, FlipByte(278), true, true, DialogEnd::kInitiator,
                "ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x0065\n"},
        Refusal{"ChallengePadding", nullptr, DialogEnd::kResponder, FlipByte(297), true, true, DialogEnd::kInitiator,
                "ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x0404\n"},
        Refusal{"AnswerIv", nullptr, DialogEnd::kInitiator, FlipByte(13), true, true, DialogEnd::kResponder, "ZOL9032E",
                "Sending channel exit failed to pass security check. Error code: 0x040B\n"},
        Refusal{"AnswerSignatureLength", nullptr, DialogEnd::kInitiator, FlipByte(268 + 6), true, true,
                DialogEnd::kResponder, "ZOL9032E",
                "Sending channel exit failed to pass security check. Error code: 0x0406\n"},
        Refusal{"AnswerCiphertext", nullptr, DialogEnd::kInitiator, FlipByte(284), true, true, DialogEnd::kResponder,
                "ZOL9032E", "Sending channel exit failed to pass security check. Error code: 0x040B\n"},
        Refusal{"EmptyAnswer", nullptr, DialogEnd::kInitiator, [](std::vector<std::uint8_t>& m) { m.clear(); }, true,
                true, DialogEnd::kResponder, "ZOL9032E",
                "Sending channel exit failed to pass security check. Error code: 0x0064\n"},
        Refusal{"NullReplyFromPartnerWithoutExit", nullptr, DialogEnd::kResponder, nullptr, false, true,
                DialogEnd::kResponder, "ZOL9032E",
                "Sending channel exit failed to pass security check. Error code: 0x0064\n"},
        // The sender, asked to start, challenges; the null reply fails its check, in its own name.
        Refusal{"PartnerWithoutExit", nullptr, DialogEnd::kResponder, nullptr, true, false, DialogEnd::kInitiator,
                "ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x0064\n"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.label); });

TEST_F(TwoQueueManagers, ReplayedAnswerIsRefused) {
  const MQCD sender = Definition("QM1", MQCHT_SENDER);
  const MQCD receiver = Definition("QM2", MQCHT_RECEIVER);
  std::vector<std::uint8_t> earlierAnswer;
  {
    auto initiator = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
    auto responder = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
    const auto first = agent::RunSecurityDialog(responder.get(), initiator.get(),
                                                [&](DialogEnd from, std::vector<std::uint8_t>& message) {
                                                  if (from == DialogEnd::kInitiator) earlierAnswer = message;
                                                });
    ASSERT_TRUE(first.completed) << first.Describe();
    initiator->Call(MQXR_TERM);
    responder->Call(MQXR_TERM);
  }
  auto initiator = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
  auto responder = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
  const auto second = agent::RunSecurityDialog(responder.get(), initiator.get(),
                                               [&](DialogEnd from, std::vector<std::uint8_t>& message) {
                                                 if (from == DialogEnd::kInitiator) message = earlierAnswer;
                                               });
  ASSERT_TRUE(second.closed) << second.Describe();
  EXPECT_EQ(second.closedBy, DialogEnd::kResponder);
  EXPECT_TRUE(Logged("QM2", "ZOL9032E", "Sending channel exit failed to pass security check. Error code: 0x0902\n"));
}

// Two receiving channels of one queue manager whose exchanges interleave: each instance compares
// its answer with its own challenge.
TEST_F(TwoQueueManagers, InterleavedExchangesBothComplete) {
  const MQCD sender = Definition("QM1", MQCHT_SENDER);
  const MQCD receiver = Definition("QM2", MQCHT_RECEIVER);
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

// One end's exchange step by step, with the exit's answers and the partner's words scripted: where
// the end stands after each, what it sends and how it calls its exit next.
struct Beat {
  bool fromPartner;        // the partner's word, or else the exit's answer to the call asked for
  agent::DialogNote note;  // the partner's word
  MQLONG response;         // the exit's answer, with a message in its own buffer
  MQLONG expectedCall;     // the exit's next call that the end asks for; 0: none
  agent::DialogNote expectedSend;
  agent::DialogOutcome expectedOutcome;
};

struct Script {
  const char* label;
  DialogEnd end;
  std::vector<Beat> beats;  // after the exit's MQXR_INIT; the responder is asked to start first
};

void PrintTo(const Script& script, std::ostream* out) { *out << script.label; }

Beat Answer(MQLONG response, agent::DialogNote send, agent::DialogOutcome outcome = agent::DialogOutcome::kGoesOn) {
  return {false, agent::DialogNote::kNothing, response, 0, send, outcome};
}

Beat Partner(agent::DialogNote note, MQLONG call, agent::DialogNote send = agent::DialogNote::kNothing,
             agent::DialogOutcome outcome = agent::DialogOutcome::kGoesOn) {
  return {true, note, 0, call, send, outcome};
}

class DialogScript : public ::testing::TestWithParam<Script> {};

TEST_P(DialogScript, EachStepFollowsTheExchangesOrder) {
  using agent::DialogNote;
  const Script& script = GetParam();
  agent::SecurityDialog dialog(script.end);
  agent::DialogMove move = dialog.Begin();
  ASSERT_EQ(move.call, MQXR_INIT);
  agent::CallResult ok;
  ok.exitResponse = MQXCC_OK;
  move = dialog.Answer(ok);
  ASSERT_EQ(move.outcome, agent::DialogOutcome::kGoesOn);
  ASSERT_FALSE(move.call.has_value());
  if (script.end == DialogEnd::kResponder) {
    move = dialog.Start();
    ASSERT_EQ(move.call, MQXR_INIT_SEC);
  }
  for (std::size_t i = 0; i < script.beats.size(); ++i) {
    SCOPED_TRACE("beat " + std::to_string(i));
    const Beat& beat = script.beats[i];
    if (beat.fromPartner) {
      move = dialog.Receive(
          beat.note, beat.note == DialogNote::kMessage ? std::vector<std::uint8_t>{7, 7} : std::vector<std::uint8_t>{});
    } else {
      ASSERT_TRUE(move.call.has_value());
      agent::CallResult answer;
      answer.exitResponse = beat.response;
      answer.usedExitBuffer = true;
      answer.data = {1, 2, 3};
      move = dialog.Answer(answer);
    }
    EXPECT_EQ(move.call.value_or(0), beat.expectedCall);
    EXPECT_EQ(move.send, beat.expectedSend);
    EXPECT_EQ(move.outcome, beat.expectedOutcome);
    if (move.send == DialogNote::kMessage) {
      EXPECT_EQ(move.message, (std::vector<std::uint8_t>{1, 2, 3}));
    }
    if (beat.expectedCall == MQXR_SEC_MSG && beat.note == DialogNote::kMessage) {
      EXPECT_EQ(move.data, (std::vector<std::uint8_t>{7, 7}));
    }
  }
}

using agent::DialogNote;
using agent::DialogOutcome;

INSTANTIATE_TEST_SUITE_P(
    Table, DialogScript,
    ::testing::Values(
        Script{
            "ResponderCompletesWhenItsExitAccepts",
            DialogEnd::kResponder,
            {Answer(MQXCC_SEND_AND_REQUEST_SEC_MSG, DialogNote::kMessage), Partner(DialogNote::kMessage, MQXR_SEC_MSG),
             Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{"ResponderRefusesDoneBeforeItsExitAccepted",
               DialogEnd::kResponder,
               {Answer(MQXCC_SEND_AND_REQUEST_SEC_MSG, DialogNote::kMessage),
                Partner(DialogNote::kDone, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{
            "ResponderAsksAgainAfterANullReply",
            DialogEnd::kResponder,
            {Answer(MQXCC_SEND_AND_REQUEST_SEC_MSG, DialogNote::kMessage),
             Partner(DialogNote::kNullReply, MQXR_SEC_MSG),
             Answer(MQXCC_SEND_AND_REQUEST_SEC_MSG, DialogNote::kMessage), Partner(DialogNote::kMessage, MQXR_SEC_MSG),
             Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{"ResponderThatLeavesTheStartTakesDone",
               DialogEnd::kResponder,
               {Answer(MQXCC_OK, DialogNote::kStart),
                Partner(DialogNote::kDone, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"ResponderThatLeavesTheStartAnswersTheInitiator",
               DialogEnd::kResponder,
               {Answer(MQXCC_OK, DialogNote::kStart), Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_SEND_SEC_MSG, DialogNote::kMessage),
                Partner(DialogNote::kDone, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"ResponderRefusesAStartFromThePartner",
               DialogEnd::kResponder,
               {Answer(MQXCC_SEND_AND_REQUEST_SEC_MSG, DialogNote::kMessage),
                Partner(DialogNote::kStart, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"ResponderExitCloses",
               DialogEnd::kResponder,
               {Answer(MQXCC_CLOSE_CHANNEL, DialogNote::kClosed, DialogOutcome::kClosedByExit)}},
        Script{"InitiatorDoneAfterItsLastMessage",
               DialogEnd::kInitiator,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(MQXCC_SEND_SEC_MSG, DialogNote::kMessage),
                Partner(DialogNote::kDone, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{
            "InitiatorRefusesDoneWhileItsExitAwaitsAReply",
            DialogEnd::kInitiator,
            {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(MQXCC_SEND_AND_REQUEST_SEC_MSG, DialogNote::kMessage),
             Partner(DialogNote::kDone, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"InitiatorRefusesDoneBeforeAnyExchange",
               DialogEnd::kInitiator,
               {Partner(DialogNote::kDone, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"InitiatorNullReplyThenDone",
               DialogEnd::kInitiator,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(MQXCC_OK, DialogNote::kNullReply),
                Partner(DialogNote::kDone, 0, DialogNote::kNothing, DialogOutcome::kCompleted)}},
        Script{"InitiatorGoesOnWhenThePartnerAsksAgain",
               DialogEnd::kInitiator,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(MQXCC_SEND_SEC_MSG, DialogNote::kMessage),
                Partner(DialogNote::kMessage, MQXR_SEC_MSG)}},
        Script{"InitiatorNeedsNoExchange",
               DialogEnd::kInitiator,
               {Partner(DialogNote::kStart, MQXR_INIT_SEC),
                Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{
            "InitiatorStartsAndCompletes",
            DialogEnd::kInitiator,
            {Partner(DialogNote::kStart, MQXR_INIT_SEC), Answer(MQXCC_SEND_AND_REQUEST_SEC_MSG, DialogNote::kMessage),
             Partner(DialogNote::kMessage, MQXR_SEC_MSG),
             Answer(MQXCC_OK, DialogNote::kDone, DialogOutcome::kCompleted)}},
        Script{
            "StarterRefusesDoneFromThePartner",
            DialogEnd::kInitiator,
            {Partner(DialogNote::kStart, MQXR_INIT_SEC), Answer(MQXCC_SEND_AND_REQUEST_SEC_MSG, DialogNote::kMessage),
             Partner(DialogNote::kDone, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"InitiatorRefusesASecondStart",
               DialogEnd::kInitiator,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(MQXCC_SEND_SEC_MSG, DialogNote::kMessage),
                Partner(DialogNote::kStart, 0, DialogNote::kClosed, DialogOutcome::kRefused)}},
        Script{"InitiatorExitSuppresses",
               DialogEnd::kInitiator,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG),
                Answer(MQXCC_SUPPRESS_FUNCTION, DialogNote::kClosed, DialogOutcome::kClosedByExit)}},
        Script{"PartnerCloses",
               DialogEnd::kInitiator,
               {Partner(DialogNote::kMessage, MQXR_SEC_MSG), Answer(MQXCC_SEND_SEC_MSG, DialogNote::kMessage),
                Partner(DialogNote::kClosed, 0, DialogNote::kNothing, DialogOutcome::kClosedByPartner)}}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.label); });

// MQXR_INIT must pass before anything else: any other answer closes the channel at that end.
TEST(DialogStartTest, AnAnswerButOkToInitCloses) {
  for (const MQLONG response : {MQXCC_CLOSE_CHANNEL, MQXCC_SUPPRESS_FUNCTION, MQXCC_SEND_SEC_MSG}) {
    SCOPED_TRACE(response);
    agent::SecurityDialog dialog(DialogEnd::kInitiator);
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
