// One call of the channel agent as every handler sees it: the seven parameters of ChannelExit,
// made into an ExitCall once by the entry point, the answers an exit gives MQ, and the record that
// an exit instance keeps in its ExitUserArea between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "log/messages.h"
#include "mq/mq.h"

namespace karvelin {

// The parameters of one call. The parameter block and the channel definition are always there (the
// entry point answers nothing without them); any of the other pointers may be null.
struct ExitCall {
  MQCXP& parms;
  MQCD& definition;
  PMQLONG dataLength;
  PMQLONG agentBufferLength;
  PMQVOID agentBuffer;
  PMQLONG exitBufferLength;
  PMQPTR exitBufferAddr;

  // The length of the agent's data: *DataLength, or 0 when none is given.
  MQLONG length() const { return dataLength != nullptr ? *dataLength : 0; }
  // Whether the agent's buffer holds the length it reports (no buffer length given: assumed so).
  bool LengthFitsAgentBuffer() const { return agentBufferLength == nullptr || length() <= *agentBufferLength; }
  std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(agentBuffer); }
  // The message the partner sent, as a security exit reads it: none when the agent's buffer does
  // not hold the length it reports.
  const std::uint8_t* ReceivedBytes() const { return LengthFitsAgentBuffer() ? bytes() : nullptr; }

  void Respond(MQLONG response, MQLONG response2) const {
    parms.ExitResponse = response;
    parms.ExitResponse2 = response2;
  }
  // Puts `buffer` of `length` bytes into the agent's exit-buffer slot, which must be given.
  void HandOverExitBuffer(void* buffer, MQLONG length) const {
    *exitBufferAddr = buffer;
    if (exitBufferLength != nullptr) *exitBufferLength = length;
  }
  // Empties the agent's exit-buffer slot, if given, whatever it holds: a buffer there is wiped over
  // the length given with it and released, and the slot and its length become null and 0. A call
  // that failed leaves so nothing for the agent to take as its result.
  void DiscardExitBuffer() const;
  // A new exit buffer of `size` bytes, put into the agent's slot; null, after the line that says
  // so (056), when the slot is not given or no memory can be had.
  std::uint8_t* HandOverNewExitBuffer(MQLONG size) const;
};

// The record an exit instance keeps between its calls. Its address lives in the instance's
// ExitUserArea, which MQ zeroes before the instance's first call and keeps between its calls, so
// instances whose calls interleave never mix their records up. Each exit type keeps a record type
// of its own.
template <typename Record>
class InstanceRecord {
 public:
  static_assert(sizeof(Record*) <= MQ_EXIT_USER_AREA_LENGTH);

  // The record, or null before the instance made one.
  static Record* Find(const MQCXP& parms) {
    Record* record = nullptr;
    std::memcpy(&record, parms.ExitUserArea, sizeof record);
    return record;
  }
  // Makes `record` (owned from now on) the instance's record.
  static void Keep(MQCXP& parms, Record* record) { std::memcpy(parms.ExitUserArea, &record, sizeof record); }
  // The record, made by `make` (a new record, or null when no memory can be had) and kept when the
  // instance has none yet; null when none could be made.
  template <typename Make>
  static Record* Ensure(MQCXP& parms, Make make) {
    if (Record* record = Find(parms)) return record;
    Record* record = make();
    if (record != nullptr) Keep(parms, record);
    return record;
  }
  // Deletes the record, if any, and zeroes the ExitUserArea.
  static void Release(MQCXP& parms) {
    delete Find(parms);
    std::memset(parms.ExitUserArea, 0, sizeof parms.ExitUserArea);
  }
};

// The answers an exit gives MQ. Each sets ExitResponse and ExitResponse2, then writes the return
// line that tells MQ's answer where it has one.

// The security exit closes the channel: MQXCC_CLOSE_CHANNEL and "return close".
void AnswerClose(const ExitCall& call);
// The same after `closingLine`, the line of the end that closes.
void AnswerClose(const ExitCall& call, Msg closingLine);
// The security exit gives up the call: MQXCC_SUPPRESS_FUNCTION with `response2`, and "return
// suppress".
void AnswerSuppress(const ExitCall& call, MQLONG response2 = 0);
// As AnswerSuppress, without the return line: where the line of the failure stands for it.
void AnswerSuppressUntold(const ExitCall& call, MQLONG response2 = 0);
// The security message of `length` bytes in the exit buffer goes to the partner, which answers
// nothing (MQXCC_SEND_SEC_MSG, "return send") or one message back (MQXCC_SEND_AND_REQUEST_SEC_MSG,
// "return send and request"). DataLength, when given, becomes `length`.
void AnswerSend(const ExitCall& call, MQLONG length);
void AnswerSendAndRequest(const ExitCall& call, MQLONG length);
// Nothing more to do: MQXCC_OK, then `returnLine` (the security exit's own at MQXR_INIT, the
// exchange's after it).
void AnswerOk(const ExitCall& call, Msg returnLine);

// Where the segment a message exit passes on lies.
enum class SegmentIn { kAgentBuffer, kExitBuffer };
// A message exit passes the segment on from `in`: MQXCC_OK, the line of that buffer, "return ok".
void PassOn(const ExitCall& call, SegmentIn in);
// A message exit closes the channel, the agent's buffer left as the one in use. No return line:
// the line of the failure tells it. `status` is the refusal's code where it has one (its line's
// error code), kept on the thread for the count of refusals until TakeRefusalStatus.
void CloseAtSegment(const ExitCall& call, int status = 0);
// The status of the last CloseAtSegment on this thread since the previous take (0 when none), and
// the slot cleared.
int TakeRefusalStatus();

// Copies a blank-padded field of the channel definition: empty when the field starts with a
// blank; otherwise at most `maxChars` characters, stopping before the first blank or NUL.
// `destination` must hold `maxChars` + 1 bytes.
void CopyBlankTrimmed(char* destination, const char* source, std::size_t maxChars);

// The channel name of a definition, cut before its first blank: the name its keys are kept under.
std::string ChannelNameOf(const MQCD& definition);

// The partner queue manager MQ names in MQCXP, blank-trimmed: empty where the MQCXP is too old to
// carry it, and at MQXR_INIT, before MQ knows it.
std::string PartnerNameOf(const MQCXP& parms);

// The keyword of the receive exit's data (RCVDATA) by which a receiving end lets segments arrive
// unsealed while its partner's send exit is not yet in place.
inline constexpr char kAllowUnsealedKeyword[] = "ALLOWUNSEALED";

// Whether the definition's ReceiveUserData holds the keyword: the field, cut before its first blank
// or NUL, is exactly the keyword, in capitals. Read from the call's own definition, so that it
// applies to that channel alone.
bool AllowsUnsealedSegments(const MQCD& definition);

}  // namespace karvelin
