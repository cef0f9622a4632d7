/*
 * Answers which channel types can be partners, which end of a pair sends, and which end is asked
 * to start, all from the one table kPairs. The list of types is derived from the table at compile
 * time, and two static assertions check its rows, so a new pair needs only a new row that passes
 * them. The lookups are linear searches that share no changing state. The spans, pointers and
 * references handed out refer to static constants and stay valid for the whole run.
 */
#include "support/channel_pairs.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <stdexcept>

namespace karvelin::test {
namespace {

// MQ asks the receiving end first; a requester is never asked to start, so where the receiving
// end is one, its partner is asked first. Of a client connection, the server connection is asked
// first.
constexpr ExpectedPair kPairs[] = {
    {.label = "SenderReceiver",
     .sending = KARVELIN_TEST_TYPE(MQCHT_SENDER),
     .receiving = KARVELIN_TEST_TYPE(MQCHT_RECEIVER),
     .askedToStart = MQCHT_RECEIVER,
     .clientConnection = false},
    {.label = "ServerReceiver",
     .sending = KARVELIN_TEST_TYPE(MQCHT_SERVER),
     .receiving = KARVELIN_TEST_TYPE(MQCHT_RECEIVER),
     .askedToStart = MQCHT_RECEIVER,
     .clientConnection = false},
    {.label = "ServerRequester",
     .sending = KARVELIN_TEST_TYPE(MQCHT_SERVER),
     .receiving = KARVELIN_TEST_TYPE(MQCHT_REQUESTER),
     .askedToStart = MQCHT_SERVER,
     .clientConnection = false},
    // A callback: the requester calls, the sender calls back.
    {.label = "SenderRequesterCallback",
     .sending = KARVELIN_TEST_TYPE(MQCHT_SENDER),
     .receiving = KARVELIN_TEST_TYPE(MQCHT_REQUESTER),
     .askedToStart = MQCHT_SENDER,
     .clientConnection = false},
    {.label = "ClusterSenderClusterReceiver",
     .sending = KARVELIN_TEST_TYPE(MQCHT_CLUSSDR),
     .receiving = KARVELIN_TEST_TYPE(MQCHT_CLUSRCVR),
     .askedToStart = MQCHT_CLUSRCVR,
     .clientConnection = false},
    {.label = "ClientServerConnection",
     .sending = KARVELIN_TEST_TYPE(MQCHT_CLNTCONN),
     .receiving = KARVELIN_TEST_TYPE(MQCHT_SVRCONN),
     .askedToStart = MQCHT_SVRCONN,
     .clientConnection = true},
};

static_assert(std::all_of(std::begin(kPairs), std::end(kPairs),
                          [](const ExpectedPair& pair) {
                            return pair.askedToStart == pair.sending || pair.askedToStart == pair.receiving;
                          }),
              "MQ asks one of the pair's two ends to start");
// Compares each sending type with the receiving type of every row, not just its own. SendsMessages
// depends on this: a type found at a sending end can't also be a receiving one.
static_assert(std::none_of(std::begin(kPairs), std::end(kPairs),
                           [](const ExpectedPair& pair) {
                             return std::any_of(std::begin(kPairs), std::end(kPairs), [&](const ExpectedPair& other) {
                               return other.receiving == pair.sending;
                             });
                           }),
              "a type is at the same end of all of its pairs");

// The types of the pairs, each once, in the order they first appear.
constexpr std::size_t kTypeCount = [] {
  // Sized for the case that no type repeats, 12 slots for six pairs. The count has to be a
  // constant of its own because it is the size of kTypes below.
  std::array<MQLONG, 2 * std::size(kPairs)> seen{};
  std::size_t count = 0;
  for (const ExpectedPair& pair : kPairs) {
    for (const MQLONG type : {pair.sending.type, pair.receiving.type}) {
      // Only the first `count` slots are searched, so the zeros in the unused ones are never taken
      // for a type already seen. The first row adds two types, the second only MQCHT_SERVER, the
      // third only MQCHT_REQUESTER, the fourth none and the last two rows two each: 8.
      if (std::find(seen.begin(), seen.begin() + count, type) == seen.begin() + count) seen[count++] = type;
    }
  }
  return count;
}();
constexpr std::array<ExpectedType, kTypeCount> kTypes = [] {
  std::array<ExpectedType, kTypeCount> types{};
  std::size_t count = 0;
  for (const ExpectedPair& pair : kPairs) {
    for (const ExpectedType& end : {pair.sending, pair.receiving}) {
      // Has to treat the same types as equal as the count above does, by number alone; otherwise
      // the array would be overrun or keep empty entries at its end.
      const auto known = [&](const ExpectedType& type) { return type.type == end.type; };
      if (std::none_of(types.begin(), types.begin() + count, known)) types[count++] = end;
    }
  }
  return types;
}();

}  // namespace

std::span<const ExpectedType> ExpectedChannelTypes() { return kTypes; }

std::span<const ExpectedPair> ExpectedChannelPairs() { return kPairs; }

// The order of the arguments doesn't matter. The result is null for types that are not partners,
// such as MQCHT_SENDER with MQCHT_SVRCONN, and for a type paired with itself.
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
  // An unknown label throws, so a caller always gets a reference to a real row and a mistyped
  // label shows up by name.
  if (found == std::end(kPairs)) throw std::invalid_argument("no channel pair " + label);
  return *found;
}

// False for receiving types and equally for a number that is in no pair.
bool SendsMessages(MQLONG type) {
  return std::any_of(std::begin(kPairs), std::end(kPairs),
                     [&](const ExpectedPair& pair) { return pair.sending == type; });
}

}  // namespace karvelin::test
