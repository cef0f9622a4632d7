// One end of a profile-2 channel run by this process's own library (karvelin::ChannelExit, called
// in this process), its partner straight on the core: a Profile2Handshake and the two streams it
// fills. The benchmarks, the fuzz targets and the fault tests use it to reach a session whose
// handshake passed without a second copy of the library.
//
// The library's end must have been set up by its first call already (its key folder and its queue
// manager are those of the process); WriteProfile2EndKeys writes that end's key files into the key
// folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "crypto/noise.h"
#include "segment/profile2_segment.h"
#include "handshake/profile2_handshake.h"
#include "mq/mq.h"

namespace karvelin::test {

using Profile2Bytes = std::array<std::uint8_t, 32>;

// The keys and names of a profile-2 channel between the library's end and the core's.
struct Profile2Pairing {
  std::string channel;
  std::string libraryQueueManager;
  std::string partnerQueueManager;
  MQLONG libraryType = MQCHT_RECEIVER;  // a receiver writes message 1, a sender answers it
  MQLONG partnerType = MQCHT_SENDER;
  Profile2Bytes libraryKey{};  // X25519 private keys
  Profile2Bytes partnerKey{};
  Profile2Bytes authoritySeed{};  // Ed25519
};

// Writes the library end's key file and partner file (one record: the channel, the partner queue
// manager and its public key) into `folder`: 0 or the status of the step that failed.
[[nodiscard]] int WriteProfile2EndKeys(const std::filesystem::path& folder, const Profile2Pairing& pairing);

// The library end's definition: the channel, its type and queue manager, `securityUserData` (which
// must ask for profile 2), its three exits naming one library.
MQCD Profile2Definition(const Profile2Pairing& pairing, const std::string& securityUserData = "PROFILE2");

// One exit instance of the library as the agent keeps it: its parameter block and exit buffer.
struct Profile2Exit {
  Profile2Exit(MQLONG exitId, const std::string& partnerQueueManager, MQLONG maxSegmentLength = 64 * 1024);
  // Calls the exit for `reason` with `data` (DataLength bytes) in an agent buffer of
  // `agentBufferLength` bytes (PartnerName blank at MQXR_INIT, as MQ has it). What the exit passes
  // on, DataLength bytes of the exit buffer or the agent buffer, goes to `out` when it is not null.
  MQLONG Call(MQCD& definition, MQLONG reason, std::uint8_t* data = nullptr, MQLONG dataLength = 0,
              MQLONG agentBufferLength = 0, std::vector<std::uint8_t>* out = nullptr);
  MQCXP parms{};
  MQPTR exitBuffer = nullptr;
  MQLONG exitBufferLength = 0;
  MQLONG dataLength = 0;  // DataLength after the last call
  std::string partner;
};

// The core's end of the channel.
struct Profile2CorePartner {
  // Starts its handshake: the initiator when the library's end answers (a sender), else the
  // responder. 0 or a status of the core.
  [[nodiscard]] int Start(const Profile2Pairing& pairing, bool initiator);
  Profile2Handshake handshake;
  Profile2Stream send;
  Profile2Stream receive;
};

// The library's security exit and the core's partner through a whole handshake, in MQ's order:
// MQXR_INIT, then MQXR_INIT_SEC and MQXR_SEC_MSG with message 2 at a library end that writes
// message 1 (a receiver), or MQXR_SEC_MSG with message 1 at one that answers (a sender). True when
// both ends passed (the library's last answer MQXCC_OK or MQXCC_SEND_SEC_MSG, the core finished);
// `security` then holds the session, whose handle `definition` carries.
bool RunProfile2Handshake(const Profile2Pairing& pairing, MQCD& definition, Profile2Exit& security,
                          Profile2CorePartner& partner);

}  // namespace karvelin::test
