#include "agent/security_dialog.h"

#include <utility>

namespace karvelin::agent {

namespace {

std::string NameOf(MQLONG type) {
  const auto row = FindChannelType(type);
  return row ? row->option : "type " + std::to_string(type);
}

bool IsMessage(DialogNote note) { return note == DialogNote::kMessage || note == DialogNote::kRequest; }

}  // namespace

SecurityDialog::SecurityDialog(MQLONG own, MQLONG partner)
    : own_(own), partner_(partner), pair_(FindChannelPair(own, partner)) {}

DialogMove SecurityDialog::Call(MQLONG reason, std::vector<std::uint8_t> data) {
  state_ = State::kCalled;
  called_ = reason;
  DialogMove move;
  move.call = reason;
  move.data = std::move(data);
  return move;
}

DialogMove SecurityDialog::Tell(DialogNote note, std::vector<std::uint8_t> message) {
  state_ = State::kWaiting;
  sent_ = note;
  DialogMove move;
  move.send = note;
  move.message = std::move(message);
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

DialogMove SecurityDialog::Complete(DialogNote send) {
  state_ = State::kOver;
  DialogMove move;
  move.send = send;
  move.outcome = DialogOutcome::kCompleted;
  return move;
}

DialogMove SecurityDialog::ExchangeOver() {
  if (!client()) return Complete(DialogNote::kDone);
  // A client connection's exits get MQXR_SEC_PARMS, the CLNTCONN's first; the SVRCONN end waits
  // for the CLNTCONN's word that its exit accepted it.
  if (own_ == MQCHT_CLNTCONN) return Call(MQXR_SEC_PARMS, {});
  state_ = State::kParms;
  sent_ = DialogNote::kDone;
  DialogMove move;
  move.send = DialogNote::kDone;
  return move;
}

DialogMove SecurityDialog::PartnerDone() {
  const bool lastWasNoRequest = sent_ == DialogNote::kMessage || sent_ == DialogNote::kNullReply;
  // Client connections: only the SVRCONN exit's MQXCC_OK completes the exchange, and not in answer
  // to a message that asked for one back. Other pairs: the initiator's, likewise; or no exit
  // started one.
  const bool mayEnd = client() ? own_ == MQCHT_CLNTCONN && lastWasNoRequest
                               : sent_ == DialogNote::kStart || (partnerInitiated_ && lastWasNoRequest);
  if (!mayEnd) {
    return Close(DialogOutcome::kRefused, "the partner ended the exchange before this end's exit accepted it");
  }
  if (client()) return Call(MQXR_SEC_PARMS, {});
  return Complete(DialogNote::kNothing);
}

DialogMove SecurityDialog::Begin() {
  if (state_ != State::kNew) return Close(DialogOutcome::kRefused, "the exchange began twice");
  if (!pair_) return Close(DialogOutcome::kRefused, "the two channel types make no channel");
  return Call(MQXR_INIT, {});
}

DialogMove SecurityDialog::Start() {
  if (!asksFirst() || state_ != State::kReady || sent_ != DialogNote::kNothing) {
    return Close(DialogOutcome::kRefused, "only the end asked first starts the exchange, once");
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
  if (called_ == MQXR_SEC_PARMS) {
    if (response != MQXCC_OK) return Close(DialogOutcome::kClosedByExit, "the exit did not accept MQXR_SEC_PARMS");
    if (partnerParms_) return Complete(DialogNote::kParms);
    state_ = State::kParms;
    sent_ = DialogNote::kParms;
    DialogMove move;
    move.send = DialogNote::kParms;
    return move;
  }
  if (EndsChannel(response)) return Close(DialogOutcome::kClosedByExit);
  if (response == MQXCC_SEND_SEC_MSG || response == MQXCC_SEND_AND_REQUEST_SEC_MSG) {
    if (called_ == MQXR_INIT_SEC) initiator_ = true;
    exchanged_ = true;
    requested_ = false;
    // The message is DataLength bytes of whichever buffer the exit chose.
    return Tell(response == MQXCC_SEND_AND_REQUEST_SEC_MSG ? DialogNote::kRequest : DialogNote::kMessage, answer.data);
  }
  if (response != MQXCC_OK) {
    return Close(DialogOutcome::kClosedByExit, "the exit gave an answer a security exit may not give");
  }
  if (called_ == MQXR_INIT_SEC) {
    // Declined: the partner's exit is asked in turn, unless this end was asked second or the
    // partner is a requester; then no exit starts an exchange.
    if (asksFirst() && sent_ == DialogNote::kNothing && CanBeAskedToStart(partner_)) return Tell(DialogNote::kStart);
    return ExchangeOver();
  }
  // MQXCC_OK to a message, or to a null reply.
  if (client()) {
    if (requested_) {
      return Close(DialogOutcome::kClosedByExit, "the exit answered MQXCC_OK where a security message was asked for");
    }
    if (own_ == MQCHT_SVRCONN) return ExchangeOver();
    return Tell(DialogNote::kNullReply);
  }
  if (initiator_ && !requested_) return ExchangeOver();
  return Tell(DialogNote::kNullReply);
}

DialogMove SecurityDialog::Receive(DialogNote note, std::vector<std::uint8_t> message) {
  if (state_ != State::kReady && state_ != State::kWaiting && state_ != State::kParms) {
    return Close(DialogOutcome::kRefused, "the partner's word came while none was awaited");
  }
  if (note == DialogNote::kClosed) return Close(DialogOutcome::kClosedByPartner);
  auto take = [&] {
    exchanged_ = true;
    requested_ = note == DialogNote::kRequest;
    return Call(MQXR_SEC_MSG, std::move(message));
  };

  if (state_ == State::kReady) {
    // The partner's first word to the end not asked first: a message, or the start handed over.
    if (asksFirst()) return Refuse();
    if (note == DialogNote::kStart && CanBeAskedToStart(own_)) return Call(MQXR_INIT_SEC, {});
    if (IsMessage(note)) {
      partnerInitiated_ = true;
      return take();
    }
    // A requester is never asked: when the partner's exit declines, no exchange is made.
    if (note == DialogNote::kDone) {
      if (!CanBeAskedToStart(own_)) return Complete(DialogNote::kNothing);
      return Close(DialogOutcome::kRefused, "the partner ended the exchange before this end's exit accepted it");
    }
    return Refuse();
  }

  if (state_ == State::kParms) {
    if (note == DialogNote::kParms && sent_ == DialogNote::kDone) {
      partnerParms_ = true;
      return Call(MQXR_SEC_PARMS, {});
    }
    if (note == DialogNote::kParms && sent_ == DialogNote::kParms) return Complete(DialogNote::kNothing);
    return Refuse();
  }

  switch (note) {
    case DialogNote::kMessage:
    case DialogNote::kRequest:
      if (sent_ == DialogNote::kStart) partnerInitiated_ = true;
      return take();
    case DialogNote::kNullReply:
      if (sent_ == DialogNote::kStart) return Refuse();
      if (client() && sent_ == DialogNote::kRequest) {
        return Close(DialogOutcome::kRefused, "the partner sent no security message where one was asked for");
      }
      requested_ = false;
      return Call(MQXR_SEC_MSG, {});
    case DialogNote::kDone:
      return PartnerDone();
    case DialogNote::kParms:
      // The CLNTCONN's exit declined to start too: no exchange, and it accepted MQXR_SEC_PARMS.
      if (client() && own_ == MQCHT_SVRCONN && sent_ == DialogNote::kStart) {
        partnerParms_ = true;
        return Call(MQXR_SEC_PARMS, {});
      }
      return Close(DialogOutcome::kRefused, "the partner ended the exchange before this end's exit accepted it");
    default:
      return Refuse();
  }
}

std::string DialogResult::Describe() const {
  std::string text = completed ? "completed" : closed ? "closed by the " + NameOf(closedBy) : "unfinished";
  for (const DialogStep& step : steps) {
    text += "\n  " + NameOf(step.end) + " reason " + std::to_string(step.reason) + " with " +
            std::to_string(step.bytesIn) + " bytes: response " + std::to_string(step.response) + "/" +
            std::to_string(step.response2) + ", " + std::to_string(step.bytesOut) + " bytes";
  }
  return text;
}

DialogResult RunSecurityDialog(const ChannelEnd& one, const ChannelEnd& other, const MessageFilter& inTransit) {
  DialogResult result;
  const ChannelEnd* ends[] = {&one, &other};
  SecurityDialog dialogs[] = {SecurityDialog(one.channelType, other.channelType),
                              SecurityDialog(other.channelType, one.channelType)};
  bool completed[] = {false, false};
  // Calls the end's exit for as long as its dialog asks to; the move that follows.
  auto play = [&](std::size_t end, DialogMove move) {
    while (move.call) {
      ExitInstance* instance = ends[end]->security;
      CallResult answer;
      if (instance != nullptr) {
        answer = instance->Call(*move.call, move.data);
      } else {
        answer.exitResponse = MQXCC_OK;
      }
      const bool sends =
          answer.exitResponse == MQXCC_SEND_SEC_MSG || answer.exitResponse == MQXCC_SEND_AND_REQUEST_SEC_MSG;
      result.steps.push_back({ends[end]->channelType, *move.call, move.data.size(), answer.exitResponse,
                              answer.exitResponse2, sends ? answer.data.size() : 0});
      move = dialogs[end].Answer(answer);
    }
    if (move.outcome == DialogOutcome::kCompleted) completed[end] = true;
    if (move.outcome == DialogOutcome::kClosedByExit || move.outcome == DialogOutcome::kRefused) {
      result.closed = true;
      result.closedBy = ends[end]->channelType;
    }
    return move;
  };

  const std::size_t first = dialogs[0].asksFirst() ? 0 : 1;
  for (const std::size_t end : {first, 1 - first}) {
    if (play(end, dialogs[end].Begin()).outcome != DialogOutcome::kGoesOn) return result;
  }
  std::size_t at = first;
  DialogMove move = play(at, dialogs[at].Start());
  constexpr int kMaxWords = 32;
  for (int words = 0;; ++words) {
    if (move.outcome != DialogOutcome::kGoesOn && move.outcome != DialogOutcome::kCompleted) return result;
    if (move.send == DialogNote::kNothing || words == kMaxWords) {
      result.completed = completed[0] && completed[1];
      return result;
    }
    if (inTransit && IsMessage(move.send)) inTransit(ends[at]->channelType, move.message);
    at = 1 - at;
    move = play(at, dialogs[at].Receive(move.send, std::move(move.message)));
  }
}

}  // namespace karvelin::agent
