#include "support/library_exit.h"

#include "exit/channel_exit.h"

namespace karvelin::test {

LibraryExit::LibraryExit(MQLONG exitId, MQCD* definition, const std::string& partnerQueueManager,
                         MQLONG maxSegmentLength)
    : agent::ExitInstance(&karvelin::ChannelExit, exitId, definition, maxSegmentLength) {
  SetPartner(partnerQueueManager);
}

}  // namespace karvelin::test
