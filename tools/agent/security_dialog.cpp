#include "agent/security_dialog.h"

#include <utility>

namespace karvelin::agent {

namespace {

DialogEnd Other(DialogEnd end) { return end == DialogEnd::kResponder ? DialogEnd::kInitiator : DialogEnd::kResponder; }

const char* Name(DialogEnd end) { return end == DialogEnd::kResponder ? "responder" : "initiator"; }

}  // namespace

DialogMove SecurityDialog::Call(MQLONG reason, std::vector<std::uint8_t> data) {
  state_ = State::kCalled;
  called_ = reason;
  DialogMove move;
  move.call = reason;
  move.data = std::move(data);
  return move;
}

DialogMove SecurityDialog::Close(DialogOutcome outcome, std::string_view why) {
  state_ = State::kOver;
  DialogMove move;
  if (outcome != DialogOutcome::kClosedByPartner) move.send = DialogNote::kClosed;
  move.outcome = outcome;
  move.why = why;
  return move;
}

DialogMove SecurityDialog::Begin() {
  if (state_ != State::kNew) return Close(DialogOutcome::kRefused, "the exchange began twice");
  return Call(MQXR_INIT, {});
}

DialogMove SecurityDialog::Start() {
  if (end_ != DialogEnd::kResponder || state_ != State::kReady) {
    return Close(DialogOutcome::kRefused, "only the responder starts the exchange, once");
  }
  return Call(MQXR_INIT_SEC, {});
}

DialogMove SecurityDialog::Answer(const CallResult& answer) {
  if (state_ != State::kCalled) return Close(DialogOutcome::kRefused, "the exit answered no call");
  const MQLONG response = answer.exitResponse;
  if (called_ == MQXR_INIT) {
    if (response != MQXCC_OK) return Close(DialogOutcome::kClosedByExit);
    state_ = State::kReady;
    return {};
  }
  if (EndsChannel(response)) return Close(DialogOutcome::kClosedByExit);

  DialogMove move;
  if (response == MQXCC_OK) {
    if (called_ == MQXR_INIT_SEC && end_ == DialogEnd::kResponder) {
      // The responder leaves the start to the initiator; it has nothing outstanding.
      move.send = DialogNote::kStart;
    } else if (called_ == MQXR_INIT_SEC || started_) {
      // The initiator needs no exchange, or the starter accepts the partner's last message.
      state_ = State::kOver;
      move.send = DialogNote::kDone;
      move.outcome = DialogOutcome::kCompleted;
      return move;
    } else {
      move.send = DialogNote::kNullReply;
    }
    content_ = true;
    state_ = State::kWaiting;
    return move;
  }
  if (called_ == MQXR_INIT_SEC) started_ = true;
  content_ = !started_ && response == MQXCC_SEND_SEC_MSG;
  state_ = State::kWaiting;
  move.send = DialogNote::kMessage;
  if (answer.usedExitBuffer) move.message = answer.data;
  return move;
}

DialogMove SecurityDialog::Receive(DialogNote note, std::vector<std::uint8_t> message) {
  if (state_ == State::kOver || state_ == State::kCalled) {
    return Close(DialogOutcome::kRefused, "the partner's word came while none was awaited");
  }
  if (note == DialogNote::kClosed) return Close(DialogOutcome::kClosedByPartner);
  // The initiator's first word from the responder: a message, or the start handed over.
  const bool first = state_ == State::kReady && end_ == DialogEnd::kInitiator;
  const bool waiting = state_ == State::kWaiting;
  switch (note) {
    case DialogNote::kStart:
      if (first) return Call(MQXR_INIT_SEC, {});
      break;
    case DialogNote::kMessage:
    case DialogNote::kNullReply:
      if (first || waiting) return Call(MQXR_SEC_MSG, std::move(message));
      break;
    case DialogNote::kDone:
      if (waiting && !started_ && content_) {
        state_ = State::kOver;
        DialogMove move;
        move.outcome = DialogOutcome::kCompleted;
        return move;
      }
      return Close(DialogOutcome::kRefused, "the partner ended the exchange before this end's exit accepted it");
    default:
      break;
  }
  return Close(DialogOutcome::kRefused, "the partner's security frame came out of turn");
}

std::string DialogResult::Describe() const {
  std::string text = completed ? "completed" : closed ? std::string("closed by the ") + Name(closedBy) : "unfinished";
  for (const DialogStep& step : steps) {
    text += "\n  " + std::string(Name(step.end)) + " reason " + std::to_string(step.reason) + " with " +
            std::to_string(step.bytesIn) + " bytes: response " + std::to_string(step.response) + "/" +
            std::to_string(step.response2) + ", " + std::to_string(step.bytesOut) + " bytes";
  }
  return text;
}

DialogResult RunSecurityDialog(ExitInstance* responder, ExitInstance* initiator, const MessageFilter& inTransit) {
  DialogResult result;
  SecurityDialog dialogs[] = {SecurityDialog(DialogEnd::kResponder), SecurityDialog(DialogEnd::kInitiator)};
  auto dialogOf = [&](DialogEnd end) -> SecurityDialog& { return dialogs[end == DialogEnd::kResponder ? 0 : 1]; };
  // Calls the end's exit for as long as its dialog asks to; the move that follows.
  auto play = [&](DialogEnd end, DialogMove move) {
    while (move.call) {
      ExitInstance* instance = end == DialogEnd::kResponder ? responder : initiator;
      CallResult answer;
      if (instance != nullptr) {
        answer = instance->Call(*move.call, move.data);
      } else {
        answer.exitResponse = MQXCC_OK;
      }
      result.steps.push_back({end, *move.call, move.data.size(), answer.exitResponse, answer.exitResponse2,
                              answer.usedExitBuffer ? answer.data.size() : 0});
      move = dialogOf(end).Answer(answer);
    }
    if (move.outcome == DialogOutcome::kClosedByExit || move.outcome == DialogOutcome::kRefused) {
      result.closed = true;
      result.closedBy = end;
    }
    return move;
  };

  for (DialogEnd end : {DialogEnd::kResponder, DialogEnd::kInitiator}) {
    if (play(end, dialogOf(end).Begin()).outcome != DialogOutcome::kGoesOn) return result;
  }
  DialogEnd at = DialogEnd::kResponder;
  DialogMove move = play(at, dialogOf(at).Start());
  constexpr int kMaxMessages = 16;
  int messages = 0;
  for (;;) {
    if (move.outcome != DialogOutcome::kGoesOn && move.outcome != DialogOutcome::kCompleted) return result;
    if (move.send == DialogNote::kNothing) {
      // The end that took the starter's word is the last to complete.
      result.completed = move.outcome == DialogOutcome::kCompleted;
      return result;
    }
    if (move.send == DialogNote::kMessage || move.send == DialogNote::kNullReply) {
      if (++messages > kMaxMessages) return result;
      if (inTransit) inTransit(at, move.message);
    }
    at = Other(at);
    move = play(at, dialogOf(at).Receive(move.send, std::move(move.message)));
  }
}

}  // namespace karvelin::agent
