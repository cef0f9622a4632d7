#include "agent/agent.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "exit/platform.h"

namespace karvelin::agent {

namespace {

template <std::size_t N>
void FillBlankPadded(MQCHAR (&field)[N], std::string_view text) {
  std::memset(field, ' ', N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

}  // namespace

bool ParseExitName(std::string_view text, ExitName* name) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const std::size_t open = text.rfind('(');
  if (open == std::string_view::npos || open == 0 || text.size() < open + 3 || text.back() != ')') {
    return false;
  }
  name->library.assign(text.substr(0, open));
  name->function.assign(text.substr(open + 1, text.size() - open - 2));
  return true;
}

std::unique_ptr<ExitLibrary> ExitLibrary::Load(std::string_view exitName, std::string* error) {
  ExitName name;
  if (!ParseExitName(exitName, &name)) {
    *error = "exit name '" + std::string(exitName) + "' is not of the form path(function)";
    return nullptr;
  }
  void* handle = platform::OpenLibrary(name.library, error);
  if (handle == nullptr) return nullptr;
  auto* entry = reinterpret_cast<MQ_CHANNEL_EXIT*>(platform::FindLibrarySymbol(handle, name.function.c_str()));
  if (entry == nullptr) {
    *error = "'" + name.library + "' exports no function '" + name.function + "'";
    platform::CloseLibrary(handle);
    return nullptr;
  }
  return std::unique_ptr<ExitLibrary>(new ExitLibrary(handle, entry, name.library));
}

std::unique_ptr<ExitLibrary> ExitLibrary::LoadCopy(const std::string& libraryPath, const std::string& copyPath,
                                                   const std::string& function, std::string* error) {
  std::error_code failed;
  std::filesystem::copy_file(libraryPath, copyPath, std::filesystem::copy_options::overwrite_existing, failed);
  if (failed) {
    *error = "cannot copy '" + libraryPath + "' to '" + copyPath + "': " + failed.message();
    return nullptr;
  }
  return Load(copyPath + "(" + function + ")", error);
}

ExitLibrary::~ExitLibrary() { platform::CloseLibrary(handle_); }

void* ExitLibrary::Symbol(const char* name) const { return platform::FindLibrarySymbol(handle_, name); }

MQCD MakeChannelDefinition(const ChannelSettings& settings) {
  MQCD definition;
  std::memset(&definition, 0, sizeof definition);
  definition.Version = MQCD_VERSION_1;
  definition.ChannelType = settings.channelType;
  definition.MaxMsgLength = settings.maxMsgLength;
  FillBlankPadded(definition.ChannelName, settings.channelName);
  FillBlankPadded(definition.Desc, "");
  FillBlankPadded(definition.QMgrName, settings.queueManagerName);
  FillBlankPadded(definition.XmitQName, "");
  FillBlankPadded(definition.ShortConnectionName, "");
  FillBlankPadded(definition.MCAName, "");
  FillBlankPadded(definition.ModeName, "");
  FillBlankPadded(definition.TpName, "");
  FillBlankPadded(definition.SecurityExit, settings.securityExit);
  FillBlankPadded(definition.MsgExit, "");
  FillBlankPadded(definition.SendExit, settings.sendExit);
  FillBlankPadded(definition.ReceiveExit, settings.receiveExit);
  FillBlankPadded(definition.SecurityUserData, settings.securityUserData);
  FillBlankPadded(definition.MsgUserData, "");
  FillBlankPadded(definition.SendUserData, settings.sendUserData);
  FillBlankPadded(definition.ReceiveUserData, settings.receiveUserData);
  return definition;
}

ExitInstance::ExitInstance(MQ_CHANNEL_EXIT* entry, MQLONG exitId, const MQCD* channelDefinition,
                           MQLONG maxSegmentLength)
    : entry_(entry), channelDefinition_(channelDefinition) {
  std::memcpy(parms_.StrucId, MQCXP_STRUC_ID, sizeof parms_.StrucId);
  parms_.Version = MQCXP_VERSION_9;
  parms_.ExitId = exitId;
  parms_.MaxSegmentLength = maxSegmentLength;
  parms_.ExitNumber = 1;
  // ExitData carries the user data of this exit's own type.
  const MQCHAR* exitData = channelDefinition->SecurityUserData;
  if (exitId == MQXT_CHANNEL_SEND_EXIT) exitData = channelDefinition->SendUserData;
  if (exitId == MQXT_CHANNEL_RCV_EXIT) exitData = channelDefinition->ReceiveUserData;
  if (exitId == MQXT_CHANNEL_MSG_EXIT) exitData = channelDefinition->MsgUserData;
  std::memcpy(parms_.ExitData, exitData, sizeof parms_.ExitData);
  std::memset(parms_.PartnerName, ' ', sizeof parms_.PartnerName);
}

ExitInstance::~ExitInstance() {
  if (active_) Call(MQXR_TERM);
}

CallResult ExitInstance::Call(MQLONG reason, const std::vector<std::uint8_t>& data) {
  active_ = reason != MQXR_TERM;
  parms_.ExitReason = reason;
  parms_.ExitResponse = MQXCC_OK;
  parms_.ExitResponse2 = MQXR2_USE_AGENT_BUFFER;
  parms_.Feedback = 0;

  // The channel agent hands the exit a private copy of its definition for every call.
  MQCD definition = *channelDefinition_;
  CallResult result;
  result.agentBuffer.assign(data.begin(), data.end());
  result.agentBuffer.resize(std::max<std::size_t>(data.size(), static_cast<std::size_t>(parms_.MaxSegmentLength)));
  MQLONG dataLength = static_cast<MQLONG>(data.size());
  MQLONG agentBufferLength = static_cast<MQLONG>(result.agentBuffer.size());

  entry_(&parms_, &definition, &dataLength, &agentBufferLength, result.agentBuffer.data(), &exitBufferLength_,
         &exitBuffer_);

  result.exitResponse = parms_.ExitResponse;
  result.exitResponse2 = parms_.ExitResponse2;
  result.feedback = parms_.Feedback;
  result.dataLength = dataLength;
  result.usedExitBuffer = (parms_.ExitResponse2 & MQXR2_USE_EXIT_BUFFER) != 0;
  const auto length = static_cast<std::size_t>(std::max<MQLONG>(dataLength, 0));
  if (result.usedExitBuffer) {
    if (exitBuffer_ != nullptr) {
      const auto* bytes = static_cast<const std::uint8_t*>(exitBuffer_);
      result.data.assign(bytes, bytes + length);
    }
  } else {
    result.data.assign(result.agentBuffer.begin(),
                       result.agentBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(length, result.agentBuffer.size())));
  }
  return result;
}

namespace {

bool EndsChannel(MQLONG response) { return response == MQXCC_SUPPRESS_FUNCTION || response == MQXCC_CLOSE_CHANNEL; }

DialogEnd Other(DialogEnd end) { return end == DialogEnd::kResponder ? DialogEnd::kInitiator : DialogEnd::kResponder; }

const char* Name(DialogEnd end) { return end == DialogEnd::kResponder ? "responder" : "initiator"; }

}  // namespace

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
  auto call = [&](DialogEnd end, MQLONG reason, const std::vector<std::uint8_t>& data) {
    ExitInstance* instance = end == DialogEnd::kResponder ? responder : initiator;
    CallResult answer;
    if (instance != nullptr) {
      answer = instance->Call(reason, data);
    } else {
      answer.exitResponse = MQXCC_OK;
    }
    // Only the exit buffer's data is a message; an answer of the agent buffer sends nothing.
    if (!answer.usedExitBuffer) answer.data.clear();
    result.steps.push_back({end, reason, data.size(), answer.exitResponse, answer.exitResponse2, answer.data.size()});
    if (EndsChannel(answer.exitResponse)) {
      result.closed = true;
      result.closedBy = end;
    }
    return answer;
  };

  for (DialogEnd end : {DialogEnd::kResponder, DialogEnd::kInitiator}) {
    if (call(end, MQXR_INIT, {}).exitResponse != MQXCC_OK) return result;
  }
  CallResult answer = call(DialogEnd::kResponder, MQXR_INIT_SEC, {});
  if (result.closed) return result;
  DialogEnd starter = DialogEnd::kResponder;
  if (answer.exitResponse == MQXCC_OK) {
    answer = call(DialogEnd::kInitiator, MQXR_INIT_SEC, {});
    if (result.closed) return result;
    if (answer.exitResponse == MQXCC_OK) {
      result.completed = true;
      return result;
    }
    starter = DialogEnd::kInitiator;
  }

  DialogEnd from = starter;
  std::vector<std::uint8_t> message = answer.data;
  constexpr int kMaxMessages = 16;
  for (int sent = 0; sent < kMaxMessages; ++sent) {
    if (inTransit) inTransit(from, message);
    const DialogEnd to = Other(from);
    answer = call(to, MQXR_SEC_MSG, message);
    if (result.closed) return result;
    if (answer.exitResponse == MQXCC_OK && to == starter) {
      result.completed = true;
      return result;
    }
    // A message to send on, or an MQXCC_OK that counts as a null reply.
    message = answer.exitResponse == MQXCC_OK ? std::vector<std::uint8_t>{} : answer.data;
    from = to;
  }
  return result;
}

namespace {

std::vector<std::uint8_t> MakeSegment(const std::uint8_t* payload, std::size_t length, bool last) {
  std::vector<std::uint8_t> segment(kSegmentHeaderSize + length);
  const auto total = static_cast<std::uint32_t>(segment.size());
  segment[0] = 'K';
  segment[1] = 'V';
  segment[2] = last ? 1 : 0;
  segment[3] = 0;
  for (int i = 0; i < 4; ++i) segment[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
  if (length != 0) std::memcpy(segment.data() + kSegmentHeaderSize, payload, length);
  return segment;
}

std::uint32_t DeclaredLength(const std::vector<std::uint8_t>& segment) {
  std::uint32_t total = 0;
  for (int i = 0; i < 4; ++i) total |= static_cast<std::uint32_t>(segment[4 + static_cast<std::size_t>(i)]) << (8 * i);
  return total;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> SplitIntoSegments(const std::vector<std::uint8_t>& message,
                                                         std::size_t payloadPerSegment) {
  std::vector<std::vector<std::uint8_t>> segments;
  std::size_t offset = 0;
  for (bool last = false; !last;) {
    const std::size_t length = std::min(payloadPerSegment, message.size() - offset);
    last = offset + length == message.size();
    segments.push_back(MakeSegment(message.data() + offset, length, last));
    offset += length;
  }
  return segments;
}

bool CheckSegmentHeader(const std::vector<std::uint8_t>& segment, bool* last) {
  if (segment.size() < kSegmentHeaderSize || segment[0] != 'K' || segment[1] != 'V' || segment[2] > 1 ||
      DeclaredLength(segment) != segment.size()) {
    return false;
  }
  *last = segment[2] == 1;
  return true;
}

std::size_t PayloadPerSegment(ExitInstance& sendExit) {
  const auto maxSegment = static_cast<std::size_t>(std::max<MQLONG>(sendExit.parms().MaxSegmentLength, 0));
  const auto exitSpace = static_cast<std::size_t>(std::max<MQLONG>(sendExit.parms().ExitSpace, 0));
  return maxSegment > exitSpace + kSegmentHeaderSize ? maxSegment - exitSpace - kSegmentHeaderSize : 0;
}

TransferResult CarryMessages(ExitInstance& sendExit, ExitInstance& receiveExit,
                             const std::vector<std::vector<std::uint8_t>>& messages, const SegmentFilter& inTransit) {
  TransferResult result;
  const auto maxSegment = static_cast<std::size_t>(sendExit.parms().MaxSegmentLength);
  const std::size_t payloadPerSegment = PayloadPerSegment(sendExit);
  if (payloadPerSegment == 0) {
    result.error = "the send exit's ExitSpace leaves no room for data";
    return result;
  }
  for (std::size_t m = 0; m < messages.size(); ++m) {
    std::vector<std::uint8_t> received;
    const auto segments = SplitIntoSegments(messages[m], payloadPerSegment);
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const CallResult sent = sendExit.Call(MQXR_XMIT, segments[s]);
      if (sent.exitResponse != MQXCC_OK) {
        result.error = "the send exit closed the channel at segment " + std::to_string(result.segmentsSent);
        return result;
      }
      std::vector<std::uint8_t> wire = sent.data;
      if (sent.usedExitBuffer) ++result.segmentsSealed;
      if (wire.size() > maxSegment) {
        result.error = "the send exit made a segment of " + std::to_string(wire.size()) + " bytes, over MaxSegmentLength " +
                       std::to_string(maxSegment);
        return result;
      }
      result.largestSegment = std::max(result.largestSegment, wire.size());
      if (inTransit) inTransit(result.segmentsSent, wire);
      ++result.segmentsSent;

      const CallResult arrived = receiveExit.Call(MQXR_XMIT, wire);
      if (arrived.exitResponse != MQXCC_OK) {
        result.error = "the receive exit closed the channel at segment " + std::to_string(result.segmentsSent - 1);
        return result;
      }
      if (arrived.usedExitBuffer) ++result.segmentsOpened;
      bool last = false;
      if (!CheckSegmentHeader(arrived.data, &last) || last != (s + 1 == segments.size())) {
        result.error = "segment " + std::to_string(result.segmentsSent - 1) + " arrived damaged";
        return result;
      }
      received.insert(received.end(), arrived.data.begin() + kSegmentHeaderSize, arrived.data.end());
    }
    if (received != messages[m]) {
      result.error = "message " + std::to_string(m) + " did not arrive as it was sent";
      return result;
    }
    result.delivered.push_back(std::move(received));
  }
  result.ok = true;
  return result;
}

}  // namespace karvelin::agent
