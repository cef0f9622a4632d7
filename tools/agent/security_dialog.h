// The security exchange at one end of a channel, as the channel agent runs it: given the exit's
// answer to a call, what goes to the partner and whether the exchange goes on, ended OK or closed
// the channel; given what the partner sent, how the exit is called next. The in-process host
// (RunSecurityDialog) and the channel program both drive the exchange through it, so an end
// decides the exchange's end from its own exit's answers and never from the partner's word alone.
//
// Each end knows both channel types, and the pair they make decides who does what:
// - MQXR_INIT goes to both security exits; any answer but MQXCC_OK closes the channel.
// - MQXR_INIT_SEC goes to the end asked first (AskedFirst: the receiving end, or the sending end
//   where the receiving end is a requester). If its exit declines (MQXCC_OK), the other end's exit
//   is asked, unless that end is a requester, which is never asked; if no exit starts, the channel
//   goes on without an exchange.
// - A message an exit answers with (MQXCC_SEND_SEC_MSG, or MQXCC_SEND_AND_REQUEST_SEC_MSG, which
//   asks for one back) goes to the partner's exit as MQXR_SEC_MSG: DataLength bytes of the exit
//   buffer with MQXR2_USE_EXIT_BUFFER, else of the agent buffer. An MQXCC_OK to a message is a
//   null reply: the partner's exit is called with MQXR_SEC_MSG and DataLength 0.
// - The initiator is the end whose exit sent the exchange's first message. Client connections
//   (CLNTCONN-SVRCONN): the exchange completes when the SVRCONN exit answers MQXCC_OK; an
//   MQXCC_OK to a message that asked for one back ends the channel. Other pairs: it completes when
//   the initiator's exit answers MQXCC_OK, except to a message that asked for one back, where the
//   OK is a null reply.
// - On client connections both exits then get MQXR_SEC_PARMS, the CLNTCONN's first; any answer but
//   MQXCC_OK closes the channel.
// - MQXCC_SUPPRESS_FUNCTION or MQXCC_CLOSE_CHANNEL, or an answer a security exit may not give,
//   closes the channel.
// The end whose exit completed the exchange tells the partner so (kDone). The partner takes that
// word only where its own exit's answers let the exchange end there, by the rules above; anything
// the partner sends out of this order closes the channel.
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
  kMessage,    // a security message (MQXCC_SEND_SEC_MSG), for the partner's exit as MQXR_SEC_MSG
  kRequest,    // a security message that asks for one back (MQXCC_SEND_AND_REQUEST_SEC_MSG)
  kNullReply,  // this end's exit answered MQXCC_OK to a message: the partner's exit is called with no data
  kStart,      // this end's exit, asked first, did not start the exchange: the partner's exit is asked
  kDone,       // this end's exit completed the exchange
  kParms,      // client connections: this end's exit accepted MQXR_SEC_PARMS
  kClosed,     // this end closed the channel
};

enum class DialogOutcome {
  kGoesOn,           // the exit is called as the move says, or the partner's next word is awaited
  kCompleted,        // the exchange ended OK at this end
  kClosedByExit,     // this end's exit's answer ended the channel
  kClosedByPartner,  // the partner closed the channel
  kRefused,          // what the partner sent breaks the exchange's order: this end closes the channel
};

// One move of an end: what it sends to the partner, how it calls its exit next, where it stands.
struct DialogMove {
  DialogNote send = DialogNote::kNothing;
  std::vector<std::uint8_t> message;  // with kMessage and kRequest: the data for the partner's exit
  std::optional<MQLONG> call;         // the exit's next call, with `data`; none: wait for the partner
  std::vector<std::uint8_t> data;
  DialogOutcome outcome = DialogOutcome::kGoesOn;
  // With kRefused: what was wrong with the partner's word. With kClosedByExit, where the agent ends
  // the channel on an answer that does not itself ask to end it: why.
  std::string_view why;
};

class SecurityDialog {
 public:
  // The exchange at the end of type `own`, whose partner end is of type `partner`.
  SecurityDialog(MQLONG own, MQLONG partner);

  MQLONG own() const { return own_; }
  // Whether this end is the one asked first to start the exchange; false when the two types make
  // no channel.
  bool asksFirst() const { return pair_.has_value() && AskedFirst(*pair_) == own_; }
  // Whether a security message went either way.
  bool exchanged() const { return exchanged_; }

  // The exit's first call, MQXR_INIT; refused when the two types make no channel.
  DialogMove Begin();
  // The end asked first: its exit is asked to start the exchange (MQXR_INIT_SEC), once its
  // MQXR_INIT passed.
  DialogMove Start();
  // The exit's answer to the call the last move asked for.
  DialogMove Answer(const CallResult& answer);
  // What the partner sent: `message` with kMessage and kRequest.
  DialogMove Receive(DialogNote note, std::vector<std::uint8_t> message = {});

 private:
  enum class State {
    kNew,
    kCalled,   // the exit's answer is awaited
    kReady,    // MQXR_INIT passed; nothing else happened yet
    kWaiting,  // the partner's word in the exchange is awaited
    kParms,    // client connections: the exchange is over, the partner's MQXR_SEC_PARMS word is awaited
    kOver,
  };
  DialogMove Call(MQLONG reason, std::vector<std::uint8_t> data);
  DialogMove Tell(DialogNote note, std::vector<std::uint8_t> message = {});
  DialogMove Close(DialogOutcome outcome, std::string_view why = {});
  DialogMove Complete(DialogNote send);
  // This end's exit completed the exchange, or no exit started one.
  DialogMove ExchangeOver();
  // The partner's exit completed the exchange, by its word; refused unless this end's exit's
  // answers let it end there.
  DialogMove PartnerDone();
  DialogMove Refuse() { return Close(DialogOutcome::kRefused, "the partner's security frame came out of turn"); }
  bool client() const { return pair_.has_value() && IsClientPair(*pair_); }

  MQLONG own_;
  MQLONG partner_;
  std::optional<ChannelPair> pair_;
  State state_ = State::kNew;
  MQLONG called_ = 0;
  DialogNote sent_ = DialogNote::kNothing;  // the last word this end sent in the exchange
  bool initiator_ = false;                  // this end's exit sent the exchange's first message
  bool partnerInitiated_ = false;           // the partner's exit did
  bool requested_ = false;                  // the partner's last message asks for one back
  bool partnerParms_ = false;               // the partner's exit accepted MQXR_SEC_PARMS
  bool exchanged_ = false;
};

// One call of an exit in an exchange, as RunSecurityDialog records it.
struct DialogStep {
  MQLONG end;  // the channel type of the end whose exit was called
  MQLONG reason;
  std::size_t bytesIn;
  MQLONG response;
  MQLONG response2;
  std::size_t bytesOut;  // the message the answer sends; 0 for an answer that sends none
};

struct DialogResult {
  bool completed = false;  // both ends ended the exchange OK
  bool closed = false;     // an end closed the channel
  MQLONG closedBy = 0;     // the channel type of the end that closed it
  std::vector<DialogStep> steps;
  std::string Describe() const;
};

// Changes a security message on its way from the end of type `from` to the other (for tampering
// tests).
using MessageFilter = std::function<void(MQLONG from, std::vector<std::uint8_t>& message)>;

// Runs both ends' exchange in this process, each end's security exit in its SecurityDialog; the
// ends may come in either order, their channel types decide their parts. An end without a
// security exit answers MQXCC_OK to everything. MQXR_TERM is left to the caller.
DialogResult RunSecurityDialog(const ChannelEnd& one, const ChannelEnd& other, const MessageFilter& inTransit = {});

}  // namespace karvelin::agent
