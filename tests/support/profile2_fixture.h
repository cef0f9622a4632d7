// Two queue managers whose channel TO.QM2 asks for profile 2 at both ends, with their profile-2
// keys: each end is a definition with its three exits, which share it as MQ's exits of one MCA
// instance share theirs. Every test skips where the library has no profile 2 (the Windows DLL).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "crypto/curve25519.h"
#include "segment/profile2_segment.h"
#include "support/channel_fixture.h"

namespace karvelin::test {

// One end's definition and its three exits.
using Profile2End = QueueManagerEnd;

inline std::vector<std::uint8_t> RandomBytes(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(length);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// The sequence number a sealed segment carries; 0 for one too short to carry it.
inline std::uint64_t CarriedNumber(const std::vector<std::uint8_t>& sealed) {
  std::uint64_t number = 0;
  if (sealed.size() < kProfile2SealSize) return 0;
  ByteReader reader(std::span<const std::uint8_t>(sealed).subspan(sealed.size() - kProfile2SealSize + 1, 8));
  return reader.ReadU64LE(&number) ? number : 0;
}

class Profile2Channel : public TwoQueueManagers {
 protected:
  void SetUp() override {
    if (!backend::kHasProfile2) GTEST_SKIP() << "this build has no profile 2";
    TwoQueueManagers::SetUp();
    if (HasFatalFailure()) return;
    WriteProfile2Keys();
    securityUserData_ = "DEBUG PROFILE2";
  }

  using TwoQueueManagers::MakeEnd;
  // QM1's or QM2's end of TO.QM2 of `type`, its exits given `maxSegmentLength`.
  std::unique_ptr<Profile2End> MakeEnd(int queueManager, MQLONG type, MQLONG maxSegmentLength) const {
    return MakeEnd(queueManager, type, EndSettings{.maxSegmentLength = maxSegmentLength});
  }
  std::unique_ptr<agent::ExitInstance> MakeExit(int queueManager, MQLONG exitId, MQCD* definition,
                                                MQLONG maxSegmentLength = 32 * 1024) const {
    return Exit(queueManager, exitId, definition, maxSegmentLength);
  }

  // Runs the two ends' handshake and gives their send and receive exits MQXR_INIT: true when all
  // passed.
  static bool Start(const Profile2End& one, const Profile2End& other) {
    const agent::DialogResult dialog = agent::RunSecurityDialog(one.Exits(), other.Exits());
    EXPECT_TRUE(dialog.completed) << dialog.Describe();
    if (!dialog.completed) return false;
    for (agent::ExitInstance* exit : {one.send.get(), one.receive.get(), other.send.get(), other.receive.get()}) {
      const agent::CallResult init = exit->Call(MQXR_INIT);
      EXPECT_EQ(init.exitResponse, MQXCC_OK);
      if (init.exitResponse != MQXCC_OK) return false;
    }
    return true;
  }
};

// Checks that a plain segment was sealed as profile 2 seals it: 25 bytes longer, the first
// min(L, 8) bytes in clear, the rest changed, the marker at L and the number `number`.
inline void ExpectSealedForm(const std::vector<std::uint8_t>& plain, const std::vector<std::uint8_t>& wire,
                             std::uint64_t number) {
  ASSERT_EQ(wire.size(), plain.size() + kProfile2SealSize);
  const std::size_t clear = std::min(plain.size(), kProfile2ClearHeader);
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(clear), wire.begin()));
  if (plain.size() > clear + 8) {
    EXPECT_FALSE(std::equal(plain.begin() + static_cast<std::ptrdiff_t>(clear), plain.end(),
                            wire.begin() + static_cast<std::ptrdiff_t>(clear)))
        << "the content leaves in clear";
  }
  EXPECT_EQ(wire[plain.size()], kProfile2SealMarker);
  EXPECT_EQ(CarriedNumber(wire), number);
}

}  // namespace karvelin::test
