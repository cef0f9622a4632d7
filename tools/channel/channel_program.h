// One end of a channel between two queue managers, each in a process of its own, over TCP on
// loopback: the exit library is loaded and driven by the agent's rules (tools/agent), exactly as
// MQ's channel agent drives it, and the two ends exchange security messages and transmission
// segments in frames of their own (frames.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mq/mq.h"

namespace karvelin::channel {

enum class Role { kSend, kReceive };

struct Options {
  Role role = Role::kSend;
  std::string host = "127.0.0.1";
  int port = 0;
  std::string queueManager;
  std::string channelName;
  MQLONG channelType = MQCHT_SENDER;
  std::string keyFolder;
  std::string logFolder;
  std::string securityData;
  std::string receiveData;  // the receive exit's data (RCVDATA)
  std::string exitName;     // [path]library(function), the library file named as it is installed
  int maxSegment = 32 * 1024;
  // The longest message either end sends or takes, as a channel's MAXMSGL bounds it.
  std::uint32_t maxMessage = 100u << 20;
  int timeoutSeconds = 30;
  // Sending end: how many segments may be in flight, sent and not yet answered by the partner.
  int window = 16;
  // Sending end: what to send.
  int count = 0;
  int durationSeconds = 0;  // with a duration: generated messages until it has passed
  std::string sizes = "mixed";
  unsigned seed = 1;
  std::vector<std::string> files;
  bool fromStdin = false;
  // Receiving end.
  std::string outFolder;  // write each message here; empty: only check the digest
  std::string portFile;   // where to write the port actually listened on
  // Tampering, to show how a channel refuses a forged partner or segment.
  std::string tamper;  // "", "security", "segment[:N]", "unseal[:N]" or "repeat[:N]"
  bool progress = true;
};

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitChannelClosed = 2;  // an exit closed the channel, at this end or the partner's
inline constexpr int kExitConnection = 3;     // the partner disconnected or did not answer in time
inline constexpr int kExitDataMismatch = 4;   // what arrived is not what was sent

// Runs one end to its finish and prints its summary. Returns one of the statuses above.
int Run(const Options& options);

}  // namespace karvelin::channel
