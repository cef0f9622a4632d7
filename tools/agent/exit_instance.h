// One exit instance of a channel as the channel agent keeps it, and what its answers mean to the
// agent.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mq/mq.h"

namespace karvelin::agent {

// What one call of an exit gave back, after the host applied it.
struct CallResult {
  MQLONG exitResponse = 0;
  MQLONG exitResponse2 = 0;
  MQLONG feedback = 0;
  MQLONG dataLength = 0;
  bool usedExitBuffer = false;            // MQXR2_USE_EXIT_BUFFER was answered
  std::vector<std::uint8_t> data;         // the data the next step takes: DataLength bytes of the chosen buffer
  std::vector<std::uint8_t> agentBuffer;  // the agent buffer as the exit left it
};

// Whether an exit's answer ends the channel: MQXCC_SUPPRESS_FUNCTION or MQXCC_CLOSE_CHANNEL.
bool EndsChannel(MQLONG response);

// One exit instance of a channel (its security, send or receive exit). It keeps its MQCXP between
// calls, so ExitUserArea and the exit-buffer slot hold what the exit left there; both start zero
// and null. The host never frees or replaces the exit's buffer. The exits of one channel end share
// its definition: what an exit writes into the definition's exit user data fields is kept there and
// seen by every later call of every exit of that end, as MQ keeps it for one MCA instance.
class ExitInstance {
 public:
  ExitInstance(MQ_CHANNEL_EXIT* entry, MQLONG exitId, MQCD* channelDefinition, MQLONG maxSegmentLength = 32 * 1024);
  // An instance that was called and has not had MQXR_TERM gets it now, as every exit does when
  // its channel ends. The channel definition must still be alive.
  ~ExitInstance();
  ExitInstance(const ExitInstance&) = delete;
  ExitInstance& operator=(const ExitInstance&) = delete;

  // Calls the exit with `reason` and `data` in the agent buffer. Before the call the host sets the
  // input fields of MQCXP, ExitResponse2 to MQXR2_USE_AGENT_BUFFER (0) and Feedback to 0, as MQ
  // does on entry; ExitResponse keeps what the exit left there at its last call.
  CallResult Call(MQLONG reason, const std::vector<std::uint8_t>& data = {});

  // The same call on an agent buffer the caller keeps: `agentBuffer` whole (AgentBufferLength is
  // its size) with `dataLength` bytes of data at its start, which the exit reads and may change
  // there. Nothing is copied: the answer is ExitResponse, the rest is in parms(), dataLength() and
  // the exit buffer. For a host that must see the exit work on its own bytes (a benchmark, a fuzz
  // target, a buffer of exactly the segment's length).
  MQLONG CallInPlace(MQLONG reason, std::span<std::uint8_t> agentBuffer, MQLONG dataLength);

  // The partner queue manager MQ names in MQCXP PartnerName. MQ learns it in the initial data
  // negotiation, so PartnerName is blank at MQXR_INIT and holds the name at every later call.
  void SetPartner(std::string_view queueManager) { partner_ = queueManager; }

  // The agent buffer's length at later calls, never less than the data's: 0 (the default) makes it
  // MaxSegmentLength, which leaves the room a send exit asked for behind any segment that fits;
  // a length of its own shows an exit an agent buffer with less room.
  void SetAgentBufferLength(MQLONG length) { agentBufferLength_ = length; }

  MQCXP& parms() { return parms_; }
  const MQCXP& parms() const { return parms_; }
  MQPTR exitBuffer() const { return exitBuffer_; }
  MQLONG exitBufferLength() const { return exitBufferLength_; }
  // DataLength as the last call left it.
  MQLONG dataLength() const { return dataLength_; }

 private:
  MQ_CHANNEL_EXIT* entry_;
  MQCD* channelDefinition_;
  MQCXP parms_{};
  MQPTR exitBuffer_ = nullptr;
  MQLONG exitBufferLength_ = 0;
  MQLONG agentBufferLength_ = 0;
  MQLONG dataLength_ = 0;
  bool active_ = false;  // called since the last MQXR_TERM
  std::string partner_;
};

// One end of a channel as the agent runs it: its channel type and its exit instances; a null
// instance is an exit its definition does not name.
struct ChannelEnd {
  MQLONG channelType = 0;
  ExitInstance* security = nullptr;
  ExitInstance* send = nullptr;
  ExitInstance* receive = nullptr;
};

// The end of a channel, however it ended: MQXR_TERM to each of its exit instances, whether or not
// it was called before. Null entries are skipped.
void EndChannel(std::initializer_list<ExitInstance*> exits);

}  // namespace karvelin::agent
