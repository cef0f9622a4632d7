// Profile 2's sealed segments (segment/profile2_segment.h) between two ends of a real Noise KK
// session: every length both ways, in place and into buffers of their own, the layout of a sealed
// segment, and what must be refused: every region altered, segments cut short, played again,
// dropped or reordered, carried into the other direction, and a direction's numbers used up. The
// rekey every so many segments keeps both ends in step, and a segment under a key replaced before
// does not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/faults.h"
#include "base/status.h"
#include "crypto/noise.h"
#include "crypto/backend.h"
#include "segment/profile2_segment.h"

namespace karvelin::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using noise::Cipher;
using noise::Role;

Bytes Pattern(std::size_t length, unsigned seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed * 7 + 1);
  return bytes;
}

// Skips every case where the toolkit has no Noise (the Windows library).
class Profile2SegmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!backend::kHasProfile2) GTEST_SKIP() << "this toolkit has no Noise";
  }
};

// Both ends of a session after a KK handshake with fresh keys: the initiator's sending direction
// (toResponder at the initiator, fromInitiator at the responder) and the responder's.
struct Session {
  explicit Session(std::uint64_t rekeyInterval = kProfile2RekeyInterval)
      : toResponder(rekeyInterval),
        fromInitiator(rekeyInterval),
        toInitiator(rekeyInterval),
        fromResponder(rekeyInterval) {
    noise::KeyPair initiatorKey, responderKey;
    noise::HandshakeState initiator, responder;
    const std::uint8_t prologue[] = {'T', 'O', '.', 'Q', 'M', '2'};
    EXPECT_EQ(noise::GenerateKeyPair(&initiatorKey), 0);
    EXPECT_EQ(noise::GenerateKeyPair(&responderKey), 0);
    EXPECT_EQ(initiator.Initialize(Cipher::kAesGcm, Role::kInitiator, initiatorKey, responderKey.publicKey, prologue),
              0);
    EXPECT_EQ(responder.Initialize(Cipher::kAesGcm, Role::kResponder, responderKey, initiatorKey.publicKey, prologue),
              0);
    Bytes message(noise::HandshakeMessageSize(0));
    Bytes payload(message.size());
    std::size_t length = 0;
    EXPECT_EQ(initiator.WriteMessage({}, message, &length), 0);
    EXPECT_EQ(responder.ReadMessage(std::span(message).first(length), payload, &length), 0);
    EXPECT_EQ(responder.WriteMessage({}, message, &length), 0);
    EXPECT_EQ(initiator.ReadMessage(std::span(message).first(length), payload, &length), 0);
    EXPECT_EQ(initiator.Split(toResponder.cipherState(), fromResponder.cipherState()), 0);
    EXPECT_EQ(responder.Split(toInitiator.cipherState(), fromInitiator.cipherState()), 0);
  }

  Profile2Stream toResponder;
  Profile2Stream fromInitiator;
  Profile2Stream toInitiator;
  Profile2Stream fromResponder;
};

// Two ends of one direction keyed with a fixed key, for the cases that need a third end with it.
void KeyWith(Profile2Stream* direction, std::uint8_t seed) {
  std::array<std::uint8_t, noise::kKeySize> key{};
  key.fill(seed);
  ASSERT_EQ(direction->cipherState()->InitializeKey(Cipher::kAesGcm, key), 0);
}

// Seals `plain` into a buffer of its own; the status goes to `status`.
Bytes Seal(Profile2Stream& direction, const Bytes& plain, int* status = nullptr,
           Profile2SegmentResult* result = nullptr) {
  Bytes sealed(plain.size() + kProfile2SealSize, 0xEE);
  Profile2SegmentResult unused;
  const int sealedStatus = SealProfile2Segment(&direction, plain, sealed, result ? result : &unused);
  if (status != nullptr) *status = sealedStatus;
  EXPECT_TRUE(status != nullptr || sealedStatus == 0) << "status " << sealedStatus;
  return sealed;
}

// Opens `sealed` into a buffer of its own, filled with 0xEE beforehand; what it holds afterwards
// goes to `opened` (all of it on failure, the opened length on success).
int Open(Profile2Stream& direction, const Bytes& sealed, Bytes* opened, Profile2SegmentResult* result = nullptr) {
  opened->assign(sealed.size(), 0xEE);
  Profile2SegmentResult unused;
  Profile2SegmentResult* into = result ? result : &unused;
  const int status = OpenProfile2Segment(&direction, sealed, *opened, into);
  if (status == 0) opened->resize(into->length);
  return status;
}

// Whether a failed open left nothing but the fill and wiped bytes in `out`.
bool NothingOpened(const Bytes& out) {
  return std::ranges::all_of(out, [](std::uint8_t byte) { return byte == 0xEE || byte == 0; });
}

std::uint64_t CarriedNumber(const Bytes& sealed) {
  std::uint64_t number = 0;
  ByteReader reader(std::span<const std::uint8_t>(sealed).last(24));
  EXPECT_TRUE(reader.ReadU64LE(&number));
  return number;
}

TEST_F(Profile2SegmentTest, EveryLengthRoundTripsBothWaysInTheLayout) {
  Session s;
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
  for (const std::size_t length : {4096u, 32768u, 65536u}) lengths.push_back(length);

  struct Way {
    const char* name;
    Profile2Stream* send;
    Profile2Stream* receive;
  };
  const Way ways[] = {
      {.name = "initiator to responder", .send = &s.toResponder, .receive = &s.fromInitiator},
      {.name = "responder to initiator", .send = &s.toInitiator, .receive = &s.fromResponder},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::uint64_t number = 0;
    for (const std::size_t length : lengths) {
      SCOPED_TRACE("length " + std::to_string(length));
      const Bytes plain = Pattern(length, static_cast<unsigned>(length));
      const std::size_t clear = std::min<std::size_t>(length, 8);
      // Sealing and opening in place alternate with buffers of their own, so that every
      // combination meets many lengths.
      const bool sealInPlace = length % 2 == 0;
      const bool openInPlace = length % 4 < 2;
      Bytes sealed;
      Profile2SegmentResult result;
      if (sealInPlace) {
        sealed = plain;
        sealed.resize(length + kProfile2SealSize, 0xEE);
        ASSERT_EQ(SealProfile2Segment(way.send, std::span(sealed).first(length), sealed, &result), 0);
      } else {
        sealed = Seal(*way.send, plain, nullptr, &result);
      }
      EXPECT_EQ(result.length, length + kProfile2SealSize);
      EXPECT_EQ(result.number, number);
      ASSERT_EQ(sealed.size(), length + kProfile2SealSize);
      EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(clear), sealed.begin()));
      if (length - clear >= 16) {
        EXPECT_FALSE(std::equal(plain.begin() + static_cast<std::ptrdiff_t>(clear), plain.end(),
                                sealed.begin() + static_cast<std::ptrdiff_t>(clear)));
      }
      EXPECT_EQ(sealed[length], 0xC2);
      EXPECT_EQ(CarriedNumber(sealed), number);

      Bytes opened;
      if (openInPlace) {
        opened = sealed;
        ASSERT_EQ(OpenProfile2Segment(way.receive, sealed, opened, &result), 0);
        opened.resize(result.length);
      } else {
        ASSERT_EQ(Open(*way.receive, sealed, &opened, &result), 0);
      }
      EXPECT_EQ(opened, plain);
      EXPECT_EQ(result.number, number);
      EXPECT_FALSE(result.rekeyed);
      ++number;
    }
    EXPECT_EQ(way.send->next(), number);
    EXPECT_EQ(way.receive->next(), number);
  }
}

// Each region of a sealed segment altered, at lengths with and without a whole header: refused
// with the region's status, nothing opened, and the receiver still waits for the same number, so
// the segment as sent still opens after.
TEST_F(Profile2SegmentTest, EveryAlteredRegionIsRefused) {
  struct Case {
    const char* region;
    std::size_t (*offset)(std::size_t length);  // of the byte changed, in a segment of `length`
    std::size_t minLength;                      // shortest segment that has the region
    int status;                                 // or kRepeatOrGap: by the number the altered segment carries
  };
  constexpr int kRepeatOrGap = -1;
  const Case cases[] = {
      {.region = "header byte",
       .offset = [](std::size_t length) { return std::min<std::size_t>(length, 8) - 1; },
       .minLength = 1,
       .status = status::kProfile2SegmentOpenFailed},
      {.region = "first header byte",
       .offset = [](std::size_t) -> std::size_t { return 0; },
       .minLength = 1,
       .status = status::kProfile2SegmentOpenFailed},
      {.region = "ciphertext, first byte",
       .offset = [](std::size_t) -> std::size_t { return 8; },
       .minLength = 9,
       .status = status::kProfile2SegmentOpenFailed},
      {.region = "ciphertext, last byte",
       .offset = [](std::size_t length) { return length - 1; },
       .minLength = 9,
       .status = status::kProfile2SegmentOpenFailed},
      {.region = "marker",
       .offset = [](std::size_t length) { return length; },
       .minLength = 0,
       .status = status::kProfile2Unsealed},
      {.region = "number, low byte",
       .offset = [](std::size_t length) { return length + 1; },
       .minLength = 0,
       .status = kRepeatOrGap},
      {.region = "number, high byte",
       .offset = [](std::size_t length) { return length + 8; },
       .minLength = 0,
       .status = kRepeatOrGap},
      {.region = "tag, first byte",
       .offset = [](std::size_t length) { return length + 9; },
       .minLength = 0,
       .status = status::kProfile2SegmentOpenFailed},
      {.region = "tag, last byte",
       .offset = [](std::size_t length) { return length + 24; },
       .minLength = 0,
       .status = status::kProfile2SegmentOpenFailed},
  };
  Session s;
  for (const std::size_t length : {0u, 1u, 7u, 8u, 9u, 24u, 300u, 4096u}) {
    const Bytes plain = Pattern(length, 3);
    const Bytes sealed = Seal(s.toResponder, plain);
    for (const Case& c : cases) {
      if (length < c.minLength) continue;
      SCOPED_TRACE(std::string(c.region) + ", length " + std::to_string(length));
      for (const std::uint8_t flip : {0x01, 0x80}) {
        Bytes altered = sealed;
        altered[c.offset(length)] ^= flip;
        int expected = c.status;
        if (expected == kRepeatOrGap) {
          expected = CarriedNumber(altered) < s.fromInitiator.next() ? status::kProfile2SegmentRepeat
                                                                     : status::kProfile2SegmentGap;
        }
        Bytes opened;
        Profile2SegmentResult result;
        EXPECT_EQ(Open(s.fromInitiator, altered, &opened, &result), expected);
        EXPECT_TRUE(NothingOpened(opened));
        EXPECT_EQ(result.length, 0u);
        EXPECT_FALSE(result.rekeyed);
        // Opening in place wipes what the failed open wrote: no byte of the plaintext past the header.
        if (expected == status::kProfile2SegmentOpenFailed && length > 8) {
          Bytes inPlace = altered;
          EXPECT_EQ(OpenProfile2Segment(&s.fromInitiator, inPlace, inPlace, &result), expected);
          EXPECT_TRUE(std::all_of(inPlace.begin() + 8, inPlace.begin() + static_cast<std::ptrdiff_t>(length),
                                  [](std::uint8_t byte) { return byte == 0; }));
        }
      }
    }
    Bytes opened;
    ASSERT_EQ(Open(s.fromInitiator, sealed, &opened), 0);
    EXPECT_EQ(opened, plain);
  }
}

// The receiving end opens under the number it expects, never the one the segment carries: a later
// segment whose number was changed into the one due does not open.
TEST_F(Profile2SegmentTest, TheNumberOnTheWireIsNeverTheNonce) {
  Session s;
  const Bytes first = Seal(s.toResponder, Pattern(100, 1));
  Bytes second = Seal(s.toResponder, Pattern(100, 2));
  for (std::size_t i = 0; i < 8; ++i) second[100 + 1 + i] = first[100 + 1 + i];
  Bytes opened;
  Profile2SegmentResult result;
  EXPECT_EQ(Open(s.fromInitiator, second, &opened, &result), status::kProfile2SegmentOpenFailed);
  EXPECT_TRUE(result.numberRead);
  EXPECT_EQ(result.number, 0u);
  EXPECT_TRUE(NothingOpened(opened));
  ASSERT_EQ(Open(s.fromInitiator, first, &opened), 0);
  EXPECT_EQ(opened, Pattern(100, 1));
}

// Every cut of a sealed segment is refused, and the whole one opens after.
TEST_F(Profile2SegmentTest, TruncatedSegmentsAreRefused) {
  Session s;
  for (const std::size_t length : {0u, 8u, 30u, 300u}) {
    const Bytes plain = Pattern(length, 4);
    const Bytes sealed = Seal(s.toResponder, plain);
    for (std::size_t cut = 0; cut < sealed.size(); ++cut) {
      SCOPED_TRACE("length " + std::to_string(length) + " cut to " + std::to_string(cut));
      const Bytes truncated(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(cut));
      Bytes opened;
      const int status = Open(s.fromInitiator, truncated, &opened);
      if (cut < kProfile2SealSize) {
        EXPECT_EQ(status, status::kProfile2SegmentShort);
      } else {
        EXPECT_TRUE(status == status::kProfile2Unsealed || status == status::kProfile2SegmentRepeat ||
                    status == status::kProfile2SegmentGap || status == status::kProfile2SegmentOpenFailed)
            << "status " << status;
      }
      EXPECT_TRUE(NothingOpened(opened));
    }
    Bytes opened;
    ASSERT_EQ(Open(s.fromInitiator, sealed, &opened), 0);
    EXPECT_EQ(opened, plain);
  }
}

// Segments 0 to 5 sealed, then offered in this order: each refusal names the number it carried,
// and leaves the receiver waiting for the same one.
TEST_F(Profile2SegmentTest, RepeatsGapsAndReorderingAreRefused) {
  struct Step {
    std::size_t segment;
    int status;
    std::uint64_t dueAfter;
  };
  const Step steps[] = {
      {.segment = 0, .status = 0, .dueAfter = 1},
      {.segment = 0, .status = status::kProfile2SegmentRepeat, .dueAfter = 1},
      {.segment = 1, .status = 0, .dueAfter = 2},
      {.segment = 3, .status = status::kProfile2SegmentGap, .dueAfter = 2},  // 2 missing
      {.segment = 5, .status = status::kProfile2SegmentGap, .dueAfter = 2},
      {.segment = 0, .status = status::kProfile2SegmentRepeat, .dueAfter = 2},
      {.segment = 2, .status = 0, .dueAfter = 3},
      {.segment = 2, .status = status::kProfile2SegmentRepeat, .dueAfter = 3},
      {.segment = 4, .status = status::kProfile2SegmentGap, .dueAfter = 3},  // 3 and 4 swapped
      {.segment = 3, .status = 0, .dueAfter = 4},
      {.segment = 4, .status = 0, .dueAfter = 5},
      {.segment = 1, .status = status::kProfile2SegmentRepeat, .dueAfter = 5},
      {.segment = 5, .status = 0, .dueAfter = 6},
  };
  Session s;
  std::vector<Bytes> sealed;
  for (unsigned i = 0; i < 6; ++i) sealed.push_back(Seal(s.toInitiator, Pattern(50 + i, i)));
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": segment " + std::to_string(step.segment));
    Bytes opened;
    Profile2SegmentResult result;
    EXPECT_EQ(Open(s.fromResponder, sealed[step.segment], &opened, &result), step.status);
    EXPECT_TRUE(result.numberRead);
    EXPECT_EQ(result.number, step.segment);
    EXPECT_EQ(s.fromResponder.next(), step.dueAfter);
    if (step.status == 0) {
      EXPECT_EQ(opened, Pattern(50 + step.segment, static_cast<unsigned>(step.segment)));
    } else {
      EXPECT_TRUE(NothingOpened(opened));
    }
  }
}

// A segment does not open in the other direction of its session, nor in another session.
TEST_F(Profile2SegmentTest, OtherKeysDoNotOpen) {
  Session s;
  Session other;
  const Bytes sealed = Seal(s.toResponder, Pattern(200, 5));
  struct Case {
    const char* name;
    Profile2Stream* receive;
  };
  const Case cases[] = {
      {.name = "the other direction, at the sender", .receive = &s.fromResponder},
      {.name = "another session's same direction", .receive = &other.fromInitiator},
      {.name = "another session's other direction", .receive = &other.fromResponder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes opened;
    EXPECT_EQ(Open(*c.receive, sealed, &opened), status::kProfile2SegmentOpenFailed);
    EXPECT_TRUE(NothingOpened(opened));
    EXPECT_EQ(c.receive->next(), 0u);
  }
  Bytes opened;
  ASSERT_EQ(Open(s.fromInitiator, sealed, &opened), 0);
  EXPECT_EQ(opened, Pattern(200, 5));
}

// With a rekey every 4 segments, both directions carry 14 segments in step, each end reporting the
// rekey after segments 3, 7 and 11.
TEST_F(Profile2SegmentTest, RekeyKeepsBothEndsInStep) {
  constexpr std::uint64_t kInterval = 4;
  Session s(kInterval);
  for (std::uint64_t n = 0; n < 14; ++n) {
    SCOPED_TRACE("segment " + std::to_string(n));
    const bool rekeyDue = n % kInterval == kInterval - 1;
    for (auto [send, receive] :
         {std::pair{&s.toResponder, &s.fromInitiator}, std::pair{&s.toInitiator, &s.fromResponder}}) {
      const Bytes plain = Pattern(40 + n, static_cast<unsigned>(n));
      Profile2SegmentResult result;
      const Bytes sealed = Seal(*send, plain, nullptr, &result);
      EXPECT_EQ(result.rekeyed, rekeyDue);
      Bytes opened;
      ASSERT_EQ(Open(*receive, sealed, &opened, &result), 0);
      EXPECT_EQ(result.rekeyed, rekeyDue);
      EXPECT_EQ(opened, plain);
    }
  }
}

// A sender that did not rekey (the same key, its interval longer) seals segment 4 under the first
// key; the receiver, rekeyed after segment 3, refuses it, and opens the one sealed under the new key.
TEST_F(Profile2SegmentTest, ASegmentUnderTheReplacedKeyDoesNotOpen) {
  Profile2Stream send(4), receive(4), stale(1000);
  KeyWith(&send, 0x5A);
  KeyWith(&receive, 0x5A);
  KeyWith(&stale, 0x5A);
  Bytes opened;
  for (unsigned n = 0; n < 4; ++n) {
    ASSERT_EQ(Open(receive, Seal(send, Pattern(20, n)), &opened), 0);
  }
  stale.SkipTo(4);
  const Bytes old = Seal(stale, Pattern(20, 4));
  EXPECT_EQ(Open(receive, old, &opened), status::kProfile2SegmentOpenFailed);
  EXPECT_TRUE(NothingOpened(opened));
  const Bytes current = Seal(send, Pattern(20, 4));
  ASSERT_EQ(Open(receive, current, &opened), 0);
  EXPECT_EQ(opened, Pattern(20, 4));
}

// A toolkit failure at the rekey (the second toolkit call of the segment that ends an interval)
// ends the direction at either end: that segment is wiped, not handed on, and nothing passes after.
TEST_F(Profile2SegmentTest, AFailedRekeyEndsTheDirection) {
  if (!faults::kCompiledIn) GTEST_SKIP() << "the fault points are not compiled in";
  Profile2Stream send(2), receive(2), reference(2);
  KeyWith(&send, 0x33);
  KeyWith(&receive, 0x33);
  KeyWith(&reference, 0x33);
  Bytes opened;
  ASSERT_EQ(Open(receive, Seal(send, Pattern(20, 1)), &opened), 0);
  reference.SkipTo(1);
  const Bytes second = Seal(reference, Pattern(20, 2));

  int status = 0;
  faults::FailNth(faults::Point::kToolkit, 2);
  const Bytes refused = Seal(send, Pattern(20, 2), &status);
  faults::FailNth(faults::Point::kToolkit, 0);
  EXPECT_EQ(status, status::kNoiseToolkitFailed);
  EXPECT_TRUE(std::ranges::all_of(refused, [](std::uint8_t byte) { return byte == 0; }));
  EXPECT_TRUE(send.failed());
  (void)Seal(send, Pattern(20, 3), &status);
  EXPECT_EQ(status, status::kNoiseOutOfTurn);

  faults::FailNth(faults::Point::kToolkit, 2);
  EXPECT_EQ(Open(receive, second, &opened), status::kNoiseToolkitFailed);
  faults::FailNth(faults::Point::kToolkit, 0);
  EXPECT_TRUE(NothingOpened(opened));
  EXPECT_TRUE(receive.failed());
  EXPECT_EQ(Open(receive, second, &opened), status::kNoiseOutOfTurn);
}

// At the default interval, the rekey comes after segment 2^20 - 1, at both ends.
TEST_F(Profile2SegmentTest, TheDefaultRekeyComesAfterTwoToTheTwentySegments) {
  Session s;
  EXPECT_EQ(s.toResponder.rekeyInterval(), std::uint64_t{1} << 20);
  s.toResponder.SkipTo((1u << 20) - 2);
  s.fromInitiator.SkipTo((1u << 20) - 2);
  for (const bool rekeyDue : {false, true, false}) {
    Profile2SegmentResult result;
    const Bytes sealed = Seal(s.toResponder, Pattern(10, 6), nullptr, &result);
    EXPECT_EQ(result.rekeyed, rekeyDue);
    Bytes opened;
    ASSERT_EQ(Open(s.fromInitiator, sealed, &opened, &result), 0);
    EXPECT_EQ(result.rekeyed, rekeyDue);
    EXPECT_EQ(opened, Pattern(10, 6));
  }
  EXPECT_EQ(s.fromInitiator.next(), (1u << 20) + 1);
}

// The last number, 2^64 - 2, is sealed and opened; then the direction is used up at both ends.
TEST_F(Profile2SegmentTest, ADirectionsNumbersComeToAnEnd) {
  Session s;
  s.toResponder.SkipTo(noise::kReservedNonce - 1);
  s.fromInitiator.SkipTo(noise::kReservedNonce - 1);
  Bytes last = Seal(s.toResponder, Pattern(30, 7));
  Bytes opened;
  ASSERT_EQ(Open(s.fromInitiator, last, &opened), 0);
  EXPECT_EQ(opened, Pattern(30, 7));

  int status = 0;
  Profile2SegmentResult result;
  const Bytes refused = Seal(s.toResponder, Pattern(30, 8), &status, &result);
  EXPECT_EQ(status, status::kProfile2SequenceExhausted);
  EXPECT_EQ(result.length, 0u);
  EXPECT_EQ(s.toResponder.next(), noise::kReservedNonce);
  EXPECT_TRUE(std::ranges::all_of(refused, [](std::uint8_t byte) { return byte == 0xEE; }));
  // A segment that carries the reserved number, where it is due.
  for (std::size_t i = 0; i < 8; ++i) last[30 + 1 + i] = 0xFF;
  EXPECT_EQ(Open(s.fromInitiator, last, &opened), status::kProfile2SequenceExhausted);
  EXPECT_TRUE(NothingOpened(opened));
}

TEST_F(Profile2SegmentTest, BuffersTooShortAreRefused) {
  Session s;
  const Bytes plain = Pattern(40, 9);
  Bytes out(plain.size() + kProfile2SealSize - 1, 0xEE);
  Profile2SegmentResult result;
  EXPECT_EQ(SealProfile2Segment(&s.toResponder, plain, out, &result), status::kNoiseNoRoom);
  EXPECT_EQ(s.toResponder.next(), 0u);
  const Bytes sealed = Seal(s.toResponder, plain);
  Bytes opened(plain.size() - 1, 0xEE);
  EXPECT_EQ(OpenProfile2Segment(&s.fromInitiator, sealed, opened, &result), status::kNoiseNoRoom);
  EXPECT_EQ(s.fromInitiator.next(), 0u);
  ASSERT_EQ(Open(s.fromInitiator, sealed, &opened), 0);
  EXPECT_EQ(opened, plain);
}

// Without a key (no handshake yet, or a build without Noise) nothing is sealed or opened.
TEST(Profile2SegmentKeylessTest, ADirectionWithoutAKeyRefusesEverything) {
  const int expected = backend::kHasProfile2 ? status::kNoiseOutOfTurn : status::kProfile2NotInThisBuild;
  Profile2Stream direction;
  const Bytes plain = Pattern(30, 10);
  Bytes out(plain.size() + kProfile2SealSize, 0xEE);
  Profile2SegmentResult result;
  EXPECT_EQ(SealProfile2Segment(&direction, plain, out, &result), expected);
  EXPECT_TRUE(std::ranges::all_of(out, [](std::uint8_t byte) { return byte == 0xEE; }));
  Bytes opened(out.size(), 0xEE);
  EXPECT_EQ(OpenProfile2Segment(&direction, out, opened, &result), expected);
  EXPECT_TRUE(NothingOpened(opened));
}

TEST(Profile2SegmentKeylessTest, TheSealedLengthMustFitTheLongestSegment) {
  struct Case {
    std::size_t plain;
    std::size_t maxSegment;
    int status;
    std::size_t sealed;
  };
  const Case cases[] = {
      {.plain = 0, .maxSegment = 25, .status = 0, .sealed = 25},
      {.plain = 0, .maxSegment = 24, .status = status::kProfile2SegmentTooLong, .sealed = 0},
      {.plain = 32743, .maxSegment = 32768, .status = 0, .sealed = 32768},
      {.plain = 32744, .maxSegment = 32768, .status = status::kProfile2SegmentTooLong, .sealed = 0},
      {.plain = SIZE_MAX, .maxSegment = SIZE_MAX, .status = status::kProfile2SegmentTooLong, .sealed = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plain) + " in " + std::to_string(c.maxSegment));
    std::size_t sealed = 99;
    EXPECT_EQ(Profile2SealedLength(c.plain, c.maxSegment, &sealed), c.status);
    EXPECT_EQ(sealed, c.sealed);
  }
}

}  // namespace
}  // namespace karvelin::test
