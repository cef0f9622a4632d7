#include "support/channel_pairs.h"

#include <algorithm>
#include <stdexcept>

namespace karvelin::test {
namespace {

constexpr ExpectedType kTypes[] = {
    {MQCHT_SENDER, "MQCHT_SENDER"},       {MQCHT_SERVER, "MQCHT_SERVER"},     {MQCHT_RECEIVER, "MQCHT_RECEIVER"},
    {MQCHT_REQUESTER, "MQCHT_REQUESTER"}, {MQCHT_CLNTCONN, "MQCHT_CLNTCONN"}, {MQCHT_SVRCONN, "MQCHT_SVRCONN"},
    {MQCHT_CLUSRCVR, "MQCHT_CLUSRCVR"},   {MQCHT_CLUSSDR, "MQCHT_CLUSSDR"},
};

// MQ asks the receiving end first; a requester is never asked to start, so where the receiving
// end is one, its partner is asked first. Of a client connection, the server connection is asked
// first.
constexpr ExpectedPair kPairs[] = {
    {.label = "SenderReceiver",
     .sending = MQCHT_SENDER,
     .receiving = MQCHT_RECEIVER,
     .askedToStart = MQCHT_RECEIVER,
     .clientConnection = false},
    {.label = "ServerReceiver",
     .sending = MQCHT_SERVER,
     .receiving = MQCHT_RECEIVER,
     .askedToStart = MQCHT_RECEIVER,
     .clientConnection = false},
    {.label = "ServerRequester",
     .sending = MQCHT_SERVER,
     .receiving = MQCHT_REQUESTER,
     .askedToStart = MQCHT_SERVER,
     .clientConnection = false},
    // A callback: the requester calls, the sender calls back.
    {.label = "SenderRequesterCallback",
     .sending = MQCHT_SENDER,
     .receiving = MQCHT_REQUESTER,
     .askedToStart = MQCHT_SENDER,
     .clientConnection = false},
    {.label = "ClusterSenderClusterReceiver",
     .sending = MQCHT_CLUSSDR,
     .receiving = MQCHT_CLUSRCVR,
     .askedToStart = MQCHT_CLUSRCVR,
     .clientConnection = false},
    {.label = "ClientServerConnection",
     .sending = MQCHT_CLNTCONN,
     .receiving = MQCHT_SVRCONN,
     .askedToStart = MQCHT_SVRCONN,
     .clientConnection = true},
};

}  // namespace

std::span<const ExpectedType> ExpectedChannelTypes() { return kTypes; }

std::span<const ExpectedPair> ExpectedChannelPairs() { return kPairs; }

const ExpectedPair* ExpectedPairOf(MQLONG one, MQLONG other) {
  for (const ExpectedPair& pair : kPairs) {
    if ((pair.sending == one && pair.receiving == other) || (pair.sending == other && pair.receiving == one)) {
      return &pair;
    }
  }
  return nullptr;
}

const ExpectedPair& ExpectedPairNamed(const std::string& label) {
  const auto found =
      std::find_if(std::begin(kPairs), std::end(kPairs), [&](const ExpectedPair& pair) { return pair.label == label; });
  if (found == std::end(kPairs)) throw std::invalid_argument("no channel pair " + label);
  return *found;
}

bool SendsMessages(MQLONG type) {
  return std::any_of(std::begin(kPairs), std::end(kPairs),
                     [&](const ExpectedPair& pair) { return pair.sending == type; });
}

}  // namespace karvelin::test
