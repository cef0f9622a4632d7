// One end of a profile-2 channel run by this process's own library (karvelin::ChannelExit, called
// in this process through the agent's exit instances), its partner straight on the core: a
// Profile2Handshake and the two streams it fills. The benchmarks, the fuzz targets and the tests
// use it to reach a session whose handshake passed without a second copy of the library.
//
// The library's end takes the process's key folder and queue manager, which its first call set:
// StartProfile2LibraryEnd makes that call where no other did, then writes the end's key files
// there.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "agent/exit_instance.h"
#include "crypto/noise.h"
#include "segment/profile2_segment.h"
#include "handshake/profile2_handshake.h"
#include "mq/mq.h"
#include "support/library_exit.h"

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

// TO.QM2 between QM1, the library's end (a receiver), and QM2, the core's (a sender), with the
// keys the tests and benchmarks use.
Profile2Pairing ToQm2Pairing();

// Writes the library end's key file and partner file (one record: the channel, the partner queue
// manager and its public key) into `folder`: 0 or the status of the step that failed.
[[nodiscard]] int WriteProfile2EndKeys(const std::filesystem::path& folder, const Profile2Pairing& pairing);

// The library end's definition: the channel, its type and queue manager, `securityUserData` (which
// must ask for profile 2), its three exits naming one library.
MQCD Profile2Definition(const Profile2Pairing& pairing, const std::string& securityUserData = "PROFILE2");

// Makes the process's first call of the library on `pairing`'s channel with `securityUserData`,
// unless a call was made before, then takes the process's queue manager for the library's end and
// writes that end's key files into the process's key folder: 0 or the status of the step that
// failed. The log and key folders must be named in the environment before the first call.
[[nodiscard]] int StartProfile2LibraryEnd(Profile2Pairing* pairing, const std::string& securityUserData = "DEBUG");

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
// `security` then holds the session, whose handle its definition carries.
bool RunProfile2Handshake(const Profile2Pairing& pairing, agent::ExitInstance& security, Profile2CorePartner& partner);

// The library end's three exits on `pairing`'s channel, and the core's partner, once the handshake
// passed and the message exits were started (Start): segments sealed by the send exit, and
// segments the partner sealed, opened by the receive exit.
struct Profile2LibraryChannel {
  explicit Profile2LibraryChannel(const Profile2Pairing& pairing);
  // The handshake, then MQXR_INIT of both message exits: true when all of it passed.
  [[nodiscard]] bool Start();
  // One segment of `length` bytes through the send exit, with the room its seal takes; its answer.
  MQLONG Seal(std::size_t length);
  // A segment of `length` bytes sealed by the partner, as it arrives.
  std::vector<std::uint8_t> SealedByPartner(std::size_t length);
  // `sealed` through the receive exit; its answer.
  MQLONG Open(const std::vector<std::uint8_t>& sealed);

  Profile2Pairing pairing;
  MQCD definition;
  LibraryExit security;
  LibraryExit send;
  LibraryExit receive;
  Profile2CorePartner partner;
};

}  // namespace karvelin::test
