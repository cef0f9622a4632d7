// A stand-in for the MQ channel agent: it loads an exit library as a channel definition names it,
// keeps one MQCXP per exit instance across calls, fills MQCXP and MQCD for every call and applies
// what the exit answers. Tests and the channel program drive the library through it exactly as
// the channel agent would.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mq/mq.h"

namespace karvelin::agent {

// An exit name as a channel definition gives it: "[path]library(function)".
struct ExitName {
  std::string library;
  std::string function;
};

// Splits "path(function)"; false when the text has no "(function)" part or nothing before it.
[[nodiscard]] bool ParseExitName(std::string_view text, ExitName* name);

// One loaded exit library. Loading the same file twice gives the same copy; to stand in for the
// channel processes of two queue managers in one process, load two copies (LoadCopy).
class ExitLibrary {
 public:
  // Loads the library that `exitName` ("path(function)") names and looks up its function.
  // Returns null and explains why in `error` on failure.
  static std::unique_ptr<ExitLibrary> Load(std::string_view exitName, std::string* error);

  // Copies the library file at `libraryPath` to `copyPath` and loads that copy, so that it gets
  // process-wide state of its own.
  static std::unique_ptr<ExitLibrary> LoadCopy(const std::string& libraryPath, const std::string& copyPath,
                                               const std::string& function, std::string* error);

  ~ExitLibrary();
  ExitLibrary(const ExitLibrary&) = delete;
  ExitLibrary& operator=(const ExitLibrary&) = delete;

  MQ_CHANNEL_EXIT* entry() const { return entry_; }
  // Looks up another exported symbol, such as MQStart.
  void* Symbol(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  ExitLibrary(void* handle, MQ_CHANNEL_EXIT* entry, std::string path)
      : handle_(handle), entry_(entry), path_(std::move(path)) {}
  void* handle_;
  MQ_CHANNEL_EXIT* entry_;
  std::string path_;
};

// The settings of a channel definition that the host fills in; each text is blank-padded into its
// field and cut at the field's width.
struct ChannelSettings {
  std::string channelName;
  MQLONG channelType = MQCHT_SENDER;
  std::string queueManagerName;
  std::string securityUserData;
  std::string sendUserData;
  std::string receiveUserData;
  std::string securityExit;
  std::string sendExit;
  std::string receiveExit;
  MQLONG maxMsgLength = 4 * 1024 * 1024;
};

MQCD MakeChannelDefinition(const ChannelSettings& settings);

// What one call of an exit gave back, after the host applied it.
struct CallResult {
  MQLONG exitResponse = 0;
  MQLONG exitResponse2 = 0;
  MQLONG feedback = 0;
  MQLONG dataLength = 0;
  bool usedExitBuffer = false;     // MQXR2_USE_EXIT_BUFFER was answered
  std::vector<std::uint8_t> data;  // the data the next step takes: DataLength bytes of the chosen buffer
  std::vector<std::uint8_t> agentBuffer;  // the agent buffer as the exit left it
};

// One exit instance of a channel (its security, send or receive exit). It keeps its MQCXP between
// calls, so ExitUserArea and the exit-buffer slot hold what the exit left there; both start zero
// and null. The host never frees or replaces the exit's buffer.
class ExitInstance {
 public:
  ExitInstance(MQ_CHANNEL_EXIT* entry, MQLONG exitId, const MQCD* channelDefinition,
               MQLONG maxSegmentLength = 32 * 1024);
  // An instance that was called and has not had MQXR_TERM gets it now, as every exit does when
  // its channel ends. The channel definition must still be alive.
  ~ExitInstance();
  ExitInstance(const ExitInstance&) = delete;
  ExitInstance& operator=(const ExitInstance&) = delete;

  // Calls the exit with `reason` and `data` in the agent buffer. Before the call the host sets the
  // input fields of MQCXP and presets the responses to MQXCC_OK and MQXR2_USE_AGENT_BUFFER.
  CallResult Call(MQLONG reason, const std::vector<std::uint8_t>& data = {});

  MQCXP& parms() { return parms_; }
  MQPTR exitBuffer() const { return exitBuffer_; }
  MQLONG exitBufferLength() const { return exitBufferLength_; }

 private:
  MQ_CHANNEL_EXIT* entry_;
  const MQCD* channelDefinition_;
  MQCXP parms_{};
  MQPTR exitBuffer_ = nullptr;
  MQLONG exitBufferLength_ = 0;
  bool active_ = false;  // called since the last MQXR_TERM
};

// The two ends of a channel's security exchange: the responding end (receiver, server-connection)
// is asked to start it; the initiating end (sender, client-connection) answers.
enum class DialogEnd { kResponder, kInitiator };

struct DialogStep {
  DialogEnd end;
  MQLONG reason;
  std::size_t bytesIn;
  MQLONG response;
  MQLONG response2;
  std::size_t bytesOut;
};

struct DialogResult {
  bool completed = false;       // the end that started the exchange accepted it
  bool closed = false;          // an exit ended the channel
  DialogEnd closedBy = DialogEnd::kResponder;
  std::vector<DialogStep> steps;
  std::string Describe() const;
};

// Changes a security message on its way from `from` to the other end (for tampering tests).
using MessageFilter = std::function<void(DialogEnd from, std::vector<std::uint8_t>& message)>;

// Runs the security exchange as MQ's channel agents do: MQXR_INIT to both security exits, then
// MQXR_INIT_SEC to the responder; a message an exit answers with goes to the other end as
// MQXR_SEC_MSG; an MQXCC_OK answer to a message counts as a null reply (the other end is called
// again with DataLength 0); MQXCC_SUPPRESS_FUNCTION or MQXCC_CLOSE_CHANNEL ends the channel; the
// exchange is complete when the end that started it answers MQXCC_OK. If the responder answers
// MQXCC_OK at MQXR_INIT_SEC, the initiator gets MQXR_INIT_SEC. A null instance stands for an end
// without a security exit, which answers MQXCC_OK to everything. MQXR_TERM is left to the caller.
DialogResult RunSecurityDialog(ExitInstance* responder, ExitInstance* initiator, const MessageFilter& inTransit = {});

// Messages carried as transmission segments through the sending end's send exit and the receiving
// end's receive exit. Each segment begins with 8 bytes of the agent's own, which the exits leave
// alone: "KV", a flag byte (1 on a message's last segment), a zero byte and the segment's length
// as a 32-bit little-endian number. Segments are at most MaxSegmentLength less the ExitSpace the
// send exit asked for at MQXR_INIT; a segment the send exit makes longer than MaxSegmentLength
// ends the channel with an error, as it does in MQ.
inline constexpr std::size_t kSegmentHeaderSize = 8;

// The plain segments of one message, each at most `payloadPerSegment` bytes of data behind the
// agent's header; an empty message is one segment with a header alone.
std::vector<std::vector<std::uint8_t>> SplitIntoSegments(const std::vector<std::uint8_t>& message,
                                                         std::size_t payloadPerSegment);

// Checks a restored segment's header: its marker and that its declared length is its length.
// `last` receives the last-segment flag.
[[nodiscard]] bool CheckSegmentHeader(const std::vector<std::uint8_t>& segment, bool* last);

// The data a send exit may be handed per segment: MaxSegmentLength less its ExitSpace and the
// header; 0 when nothing fits.
std::size_t PayloadPerSegment(ExitInstance& sendExit);

struct TransferResult {
  bool ok = false;
  std::string error;  // why the channel ended, when it did
  std::size_t segmentsSent = 0;
  std::size_t segmentsSealed = 0;  // the send exit handed over a buffer of its own
  std::size_t segmentsOpened = 0;  // the receive exit handed over a buffer of its own
  std::size_t largestSegment = 0;  // the longest segment that crossed the channel
  std::vector<std::vector<std::uint8_t>> delivered;
};

// Changes a segment on its way from the send exit to the receive exit (for tampering tests).
using SegmentFilter = std::function<void(std::size_t index, std::vector<std::uint8_t>& segment)>;

// Splits each message into segments and carries them. Both exits must have had MQXR_INIT.
// Every message must arrive byte for byte; the first that does not, or a channel closed by an
// exit, ends the transfer with `ok` false.
TransferResult CarryMessages(ExitInstance& sendExit, ExitInstance& receiveExit,
                             const std::vector<std::vector<std::uint8_t>>& messages,
                             const SegmentFilter& inTransit = {});

}  // namespace karvelin::agent
