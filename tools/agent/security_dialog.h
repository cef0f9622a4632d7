// The security exchange at one end of a channel, as the channel agent runs it: given the exit's
// answer to a call, what goes to the partner and whether the exchange goes on, ended OK or closed
// the channel; given what the partner sent, how the exit is called next. The in-process host
// (RunSecurityDialog) and the channel program both drive the exchange through it, so an end
// decides the exchange's end from its own exit's answers and never from the partner's word alone.
//
// The rules: MQXR_INIT goes to both security exits, then MQXR_INIT_SEC to the responder. A message
// an exit answers with goes to the other end as MQXR_SEC_MSG; only the exit buffer's data is a
// message, an answer of the agent buffer sends an empty one. MQXCC_SUPPRESS_FUNCTION or
// MQXCC_CLOSE_CHANNEL ends the channel, as does any answer but MQXCC_OK to MQXR_INIT. If the
// responder answers MQXCC_OK at MQXR_INIT_SEC, the initiator gets MQXR_INIT_SEC; if it answers
// MQXCC_OK too, the channel needs no exchange. The end whose exit sent the first message (the
// exchange's starter) completes it when its exit answers MQXCC_OK to a message and tells the
// partner so; at the other end MQXCC_OK counts as a null reply (the starter's exit is called again
// with DataLength 0). The other end takes the starter's word that it is done only while its own
// exit has nothing outstanding: its last answer was MQXCC_OK or MQXCC_SEND_SEC_MSG (its last
// message, no reply asked for). Anything the partner sends out of this order closes the channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/channel_definition.h"
#include "agent/exit_instance.h"

namespace karvelin::agent {

// What one end of the exchange tells the other.
enum class DialogNote : std::uint8_t {
  kNothing,
  kMessage,    // a security message, for the partner's exit as MQXR_SEC_MSG
  kNullReply,  // this end's exit answered MQXCC_OK to a message: the partner's exit is called with no data
  kStart,      // the responder's exit did not start the exchange: the initiator's exit is asked to
  kDone,       // this end's exit accepted the exchange
  kClosed,     // this end closed the channel
};

enum class DialogOutcome {
  kGoesOn,           // the exit is called as the move says, or the partner's next word is awaited
  kCompleted,        // the exchange ended OK at this end
  kClosedByExit,     // this end's exit ended the channel
  kClosedByPartner,  // the partner closed the channel
  kRefused,          // what the partner sent breaks the exchange's order: this end closes the channel
};

// One move of an end: what it sends to the partner, how it calls its exit next, where it stands.
struct DialogMove {
  DialogNote send = DialogNote::kNothing;
  std::vector<std::uint8_t> message;  // with kMessage and kNullReply: the data for the partner's exit
  std::optional<MQLONG> call;         // the exit's next call, with `data`; none: wait for the partner
  std::vector<std::uint8_t> data;
  DialogOutcome outcome = DialogOutcome::kGoesOn;
  std::string_view why;  // with kRefused: what was wrong with the partner's word
};

class SecurityDialog {
 public:
  explicit SecurityDialog(DialogEnd end) : end_(end) {}

  DialogEnd end() const { return end_; }
  // The exit's first call, MQXR_INIT.
  DialogMove Begin();
  // The responder's exit is asked to start the exchange (MQXR_INIT_SEC), once its MQXR_INIT passed.
  DialogMove Start();
  // The exit's answer to the call the last move asked for.
  DialogMove Answer(const CallResult& answer);
  // What the partner sent: `message` with kMessage and kNullReply.
  DialogMove Receive(DialogNote note, std::vector<std::uint8_t> message = {});

  // The reason of the exit's last call.
  MQLONG lastCall() const { return called_; }

 private:
  enum class State { kNew, kCalled, kReady, kWaiting, kOver };
  DialogMove Call(MQLONG reason, std::vector<std::uint8_t> data);
  DialogMove Close(DialogOutcome outcome, std::string_view why = {});

  DialogEnd end_;
  State state_ = State::kNew;
  MQLONG called_ = 0;
  bool started_ = false;  // this end's exit sent the exchange's first message
  bool content_ = false;  // nothing outstanding at this end: the starter may end the exchange
};

// One call of an exit in an exchange, as RunSecurityDialog records it.
struct DialogStep {
  DialogEnd end;
  MQLONG reason;
  std::size_t bytesIn;
  MQLONG response;
  MQLONG response2;
  std::size_t bytesOut;
};

struct DialogResult {
  bool completed = false;  // both ends ended the exchange OK
  bool closed = false;     // an end closed the channel
  DialogEnd closedBy = DialogEnd::kResponder;
  std::vector<DialogStep> steps;
  std::string Describe() const;
};

// Changes a security message on its way from `from` to the other end (for tampering tests).
using MessageFilter = std::function<void(DialogEnd from, std::vector<std::uint8_t>& message)>;

// Runs both ends' exchange in this process, each end's exit in its SecurityDialog. A null
// instance stands for an end without a security exit, which answers MQXCC_OK to everything.
// MQXR_TERM is left to the caller.
DialogResult RunSecurityDialog(ExitInstance* responder, ExitInstance* initiator, const MessageFilter& inTransit = {});

}  // namespace karvelin::agent
