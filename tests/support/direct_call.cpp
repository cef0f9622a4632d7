#include "support/direct_call.h"

#include <cstring>
#include <utility>

#include "exit/channel_exit.h"
#include "mq/exit_buffer.h"

namespace karvelin::test {

DirectCall::DirectCall() {
  std::memcpy(parms.StrucId, MQCXP_STRUC_ID, sizeof parms.StrucId);
  parms.Version = MQCXP_VERSION_9;
}

DirectCall::DirectCall(MQLONG exitId, MQLONG reason, const MQCD& channelDefinition) : DirectCall() {
  parms.ExitId = exitId;
  parms.ExitReason = reason;
  definition = channelDefinition;
}

DirectCall::~DirectCall() { FreeExitBuffer(); }

DirectCall::DirectCall(DirectCall&& other) noexcept
    : parms(other.parms),
      definition(other.definition),
      dataLength(other.dataLength),
      agentBufferLength(other.agentBufferLength),
      agentBuffer(std::move(other.agentBuffer)),
      exitBufferLength(std::exchange(other.exitBufferLength, 0)),
      exitBuffer(std::exchange(other.exitBuffer, nullptr)),
      pass(other.pass) {}

DirectCall& DirectCall::operator=(DirectCall&& other) noexcept {
  if (this != &other) {
    FreeExitBuffer();
    parms = other.parms;
    definition = other.definition;
    dataLength = other.dataLength;
    agentBufferLength = other.agentBufferLength;
    agentBuffer = std::move(other.agentBuffer);
    exitBufferLength = std::exchange(other.exitBufferLength, 0);
    exitBuffer = std::exchange(other.exitBuffer, nullptr);
    pass = other.pass;
  }
  return *this;
}

void DirectCall::MarkUntouched() {
  parms.ExitResponse = kUntouched;
  parms.ExitResponse2 = kUntouched;
  parms.Feedback = kUntouched;
  parms.ExitSpace = kUntouched;
}

void DirectCall::SetData(std::vector<std::uint8_t> data) {
  agentBuffer = std::move(data);
  dataLength = static_cast<MQLONG>(agentBuffer.size());
  agentBufferLength = dataLength;
}

void DirectCall::HoldExitBuffer(MQLONG length) {
  FreeExitBuffer();
  exitBuffer = AllocateExitBuffer(static_cast<std::size_t>(length));
  exitBufferLength = length;
}

void DirectCall::FreeExitBuffer() { karvelin::FreeExitBuffer(&exitBuffer, &exitBufferLength); }

std::vector<std::uint8_t> DirectCall::ExitBufferBytes() const {
  if (exitBuffer == nullptr || exitBufferLength <= 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(exitBuffer);
  return std::vector<std::uint8_t>(bytes, bytes + exitBufferLength);
}

void DirectCall::Run(HandedOver handedOver) { RunWith(agentBuffer.empty() ? nullptr : agentBuffer.data(), handedOver); }

void DirectCall::RunWith(std::uint8_t* buffer, HandedOver handedOver) {
  ChannelExit(pass.parms ? &parms : nullptr, pass.definition ? &definition : nullptr,
              pass.dataLength ? &dataLength : nullptr, pass.agentBufferLength ? &agentBufferLength : nullptr,
              pass.agentBuffer ? buffer : nullptr, pass.exitBufferLength ? &exitBufferLength : nullptr,
              pass.exitBufferSlot ? &exitBuffer : nullptr);
  if (handedOver == HandedOver::kFree) FreeExitBuffer();
}

}  // namespace karvelin::test
