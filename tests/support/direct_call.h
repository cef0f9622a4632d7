// One call of the library's entry in this process: the seven parameters of ChannelExit as fields
// that a test sets, any pointer among them passed as null on request, and the exit buffer that the
// call leaves in the slot kept for the test to look at or released. It makes the calls no channel
// agent makes (null parameters, lengths that do not match the buffers), for the tests and the fuzz
// targets; a call as the agent makes it is a LibraryExit's (library_exit.h).
#pragma once

#include <cstdint>
#include <vector>

#include "mq/mq.h"

namespace karvelin::test {

// A value a test puts in the fields an exit may answer in, to see afterwards which ones it set.
inline constexpr MQLONG kUntouched = 4242;

// What Run does with a buffer the exit leaves in the slot.
enum class HandedOver { kKeep, kFree };

struct DirectCall {
  // A parameter block with MQCXP's identifier and version 9, otherwise zero, and a zeroed channel
  // definition.
  DirectCall();
  // The same, for exit type `exitId` and `reason`, on a copy of `channelDefinition`.
  DirectCall(MQLONG exitId, MQLONG reason, const MQCD& channelDefinition);
  // A buffer still in the slot is released.
  ~DirectCall();
  DirectCall(const DirectCall&) = delete;
  DirectCall& operator=(const DirectCall&) = delete;
  DirectCall(DirectCall&& other) noexcept;
  DirectCall& operator=(DirectCall&& other) noexcept;

  // Sets ExitResponse, ExitResponse2, Feedback and ExitSpace to kUntouched.
  void MarkUntouched();
  // Makes `data` the agent's buffer; DataLength and AgentBufferLength become its size.
  void SetData(std::vector<std::uint8_t> data);
  // Puts a fresh exit buffer of `length` bytes in the slot (releasing one it held), as the exit's
  // previous call would have left it.
  void HoldExitBuffer(MQLONG length);
  // Releases the buffer in the slot, if any; the slot and its length become null and 0.
  void FreeExitBuffer();
  // The first ExitBufferLength bytes of the buffer in the slot; empty when it holds none.
  std::vector<std::uint8_t> ExitBufferBytes() const;

  // Calls karvelin::ChannelExit with the fields below, then keeps or releases what the slot holds.
  void Run(HandedOver handedOver = HandedOver::kKeep);
  // The same call with an agent buffer the caller keeps, `buffer` (null too), in place of
  // `agentBuffer`: the lengths are the fields' all the same.
  void RunWith(std::uint8_t* buffer, HandedOver handedOver = HandedOver::kKeep);

  MQCXP parms{};
  MQCD definition{};
  MQLONG dataLength = 0;
  MQLONG agentBufferLength = 0;
  // The agent's buffer; passed as a null pointer while it is empty.
  std::vector<std::uint8_t> agentBuffer;
  MQLONG exitBufferLength = 0;
  MQPTR exitBuffer = nullptr;

  // Which parameters the call passes; one set to false is passed as a null pointer.
  struct Passed {
    bool parms = true;
    bool definition = true;
    bool dataLength = true;
    bool agentBufferLength = true;
    bool agentBuffer = true;
    bool exitBufferLength = true;
    bool exitBufferSlot = true;
  } pass;
};

}  // namespace karvelin::test
