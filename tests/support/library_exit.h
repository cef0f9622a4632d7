// The one way the tests, the benchmarks and the fuzz targets call this process's own library: an
// exit instance as the channel agent keeps it (agent::ExitInstance) on karvelin::ChannelExit.
// DirectCall (direct_call.h) is the other, for calls no agent makes: null parameters, lengths that
// do not match the buffers, fields marked to see which ones the exit set.
#pragma once

#include <string>

#include "agent/exit_instance.h"
#include "mq/mq.h"

namespace karvelin::test {

// One exit instance of this process's library, on its end's definition (which must stay where it
// is) and with its partner's name for MQ's PartnerName. The default maximum segment length leaves
// room for any seal behind a 32 KiB segment.
struct LibraryExit : agent::ExitInstance {
  LibraryExit(MQLONG exitId, MQCD* definition, const std::string& partnerQueueManager,
              MQLONG maxSegmentLength = 64 * 1024);
};

}  // namespace karvelin::test
