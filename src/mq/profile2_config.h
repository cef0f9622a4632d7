// What a channel definition and MQ's exit parameters say about profile 2: the keyword in the
// security exit's data that asks for it (and the one that quiets the exits' per-call lines, read
// by the same rule), the session handle the security exit keeps in the rest of that field, and the
// MQCXP fields profile 2 depends on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mq/mq.h"

namespace karvelin {

// The word of the security exit's data (SCYDATA) by which a channel asks for profile 2.
inline constexpr char kProfile2Keyword[] = "PROFILE2";
// The word by which a channel asks its send and receive exits not to write the line of every call
// (410 I, 420 I). A profile-2 channel is quiet without it.
inline constexpr char kQuietKeyword[] = "QUIET";

// The words of the definition's SecurityUserData that the exits act on. The field is read up to its
// first zero byte and cut into words at blanks; a word counts when it is exactly the keyword, in
// capitals. Read from the call's own definition, so that it applies to that channel alone.
struct SecurityDataWords {
  bool profile2 = false;
  bool quiet = false;
};
SecurityDataWords ReadSecurityDataWords(const MQCD& definition);

// Whether the definition asks for profile 2.
bool AsksForProfile2(const MQCD& definition);

// Whether the send and receive exits of a channel with these words write the line of every call:
// always under the debug switch; otherwise only on a profile-1 channel without QUIET.
constexpr bool WritesCallLines(const SecurityDataWords& words, bool debug) {
  return debug || !(words.profile2 || words.quiet);
}

// SecurityUserData of a profile-2 channel: the administrator's data in bytes 0 to 13, then, while
// the channel runs, a blank, '@' and the session handle in 16 lowercase hexadecimal digits.
inline constexpr std::size_t kSessionHandleOffset = 14;
inline constexpr std::size_t kSessionHandleLength = MQ_EXIT_DATA_LENGTH - kSessionHandleOffset;  // 18
inline constexpr std::size_t kSessionHandleDigits = 16;
static_assert(kSessionHandleLength == 2 + kSessionHandleDigits);

// Whether the administrator left bytes 14 to 31 of SecurityUserData for the handle: nothing but
// blanks or zero bytes there.
bool LeavesRoomForSessionHandle(const MQCD& definition);

// The 18 bytes that stand for `handle` in bytes 14 to 31 of SecurityUserData: a blank, '@' and
// its 16 lowercase hexadecimal digits. Each handle has exactly one such field, so a field holds the
// handle exactly when it is these bytes.
using SessionHandleField = std::array<char, kSessionHandleLength>;
SessionHandleField EncodeSessionHandle(std::uint64_t handle);

// Writes the handle into bytes 14 to 31 of SecurityUserData; bytes 0 to 13 stay as they are.
void WriteSessionHandle(MQCD& definition, std::uint64_t handle);

// Whether bytes 14 to 31 of SecurityUserData are `field`: the handle it stands for, compared as
// bytes (what ReadSessionHandle reads back as that handle, and nothing else).
bool CarriesSessionHandle(const MQCD& definition, const SessionHandleField& field);

// Reads the handle back: 0, or kProfile2NoHandle when bytes 14 to 31 are not a blank, '@' and 16
// lowercase hexadecimal digits (`handle` is then left alone).
[[nodiscard]] int ReadSessionHandle(const MQCD& definition, std::uint64_t* handle);

// Blanks bytes 14 to 31 of SecurityUserData again.
void BlankSessionHandle(MQCD& definition);

// Whether MQ's exit parameters let profile 2 run: 0, kProfile2ParmsTooOld when the MQCXP is older
// than version 7 (it carries no SharingConversations), kProfile2SharedInstance when
// SharingConversations is anything but MQ_FALSE.
[[nodiscard]] int CheckProfile2Parms(const MQCXP& parms);

}  // namespace karvelin
