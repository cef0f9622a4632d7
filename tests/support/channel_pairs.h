// What the tests expect of channel types: every type MQ runs a channel exit on, and the pairs of
// types that make a channel, each with the end whose security exit MQ asks first to start the
// exchange. Written from what MQ does, apart from the library's and the test host's own tables, so
// that a wrong row in either fails the tests that hold them to this one. The types are those of
// the pairs: a new channel type is the row of its pair here.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "mq/mq.h"

namespace karvelin::test {

struct ExpectedType {
  MQLONG type;
  const char* constant;  // the MQCHT_ name, as the exits' lines name the type
  constexpr operator MQLONG() const { return type; }
};
// A type of a pair's row, with its name spelled as MQ spells the constant.
#define KARVELIN_TEST_TYPE(constant)                                                                                   \
  ::karvelin::test::ExpectedType { constant, #constant }

struct ExpectedPair {
  const char* label;       // the name of the pair's cases
  ExpectedType sending;    // the end messages leave from: QM1's in the two-end tests
  ExpectedType receiving;  // the end they arrive at: QM2's
  MQLONG askedToStart;     // the end MQ gives MQXR_INIT_SEC first: profile 1's challenger, profile 2's initiator
  bool clientConnection;   // whose exchange ends by the SVRCONN's answer and is followed by MQXR_SEC_PARMS
};

// Every type of the pairs, each once.
std::span<const ExpectedType> ExpectedChannelTypes();
std::span<const ExpectedPair> ExpectedChannelPairs();

// The pair `one` and `other` make, in either order; nullptr when they make none.
const ExpectedPair* ExpectedPairOf(MQLONG one, MQLONG other);
// The pair of `label`; every test that names a pair names one of the table.
const ExpectedPair& ExpectedPairNamed(const std::string& label);
// Whether `type` is the sending end of its pairs (a type is at the same end of all of its pairs).
bool SendsMessages(MQLONG type);
// The end of `pair` that MQ does not ask first.
inline MQLONG AskedSecond(const ExpectedPair& pair) {
  return pair.askedToStart == pair.sending ? pair.receiving : pair.sending;
}

// Every pair as the values of a parameterized suite, each case named by its pair's label.
inline auto EveryChannelPair() {
  return ::testing::ValuesIn(ExpectedChannelPairs().begin(), ExpectedChannelPairs().end());
}
inline std::string PairLabel(const ::testing::TestParamInfo<ExpectedPair>& info) { return info.param.label; }
inline void PrintTo(const ExpectedPair& pair, std::ostream* out) { *out << pair.label; }

}  // namespace karvelin::test
