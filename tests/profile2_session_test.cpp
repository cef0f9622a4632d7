// Profile 2's link between the exits of one channel instance: the keyword and room in SCYDATA, the
// session handle kept there, the MQCXP fields profile 2 needs, and the process's session table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"
#include "crypto/toolkit.h"
#include "mq/mq.h"
#include "mq/profile2_config.h"
#include "mq/profile2_sessions.h"

namespace karvelin {
namespace {

// Copies `value` into a field of `size` bytes, padded with blanks.
void SetField(char* field, std::size_t size, const std::string& value) {
  // No terminating zero is written: MQ character fields have a fixed length, and an empty `value`
  // gives a field of blanks alone.
  std::memset(field, ' ', size);
  // The smaller length cuts a value that is longer than the field instead of running into the next
  // field of the structure.
  std::memcpy(field, value.data(), std::min(value.size(), size));
}

// Builds the definition the tests hand to the library. Fields not set here stay zero through the
// value initialisation; `securityData` is cut or padded with blanks to the field's length.
MQCD Definition(const std::string& channelName, MQLONG channelType, const std::string& securityData = "PROFILE2") {
  MQCD definition{};
  SetField(definition.ChannelName, sizeof definition.ChannelName, channelName);
  definition.Version = MQCD_VERSION_1;
  definition.ChannelType = channelType;
  SetField(definition.SecurityUserData, sizeof definition.SecurityUserData, securityData);
  // Without this line the field would hold zeros from the initialisation instead of the blanks of
  // an unset MQ field.
  SetField(definition.ReceiveUserData, sizeof definition.ReceiveUserData, "");
  return definition;
}

// Returns the raw 18 bytes from byte 14, which hold a blank, '@' and sixteen digits once a handle
// is written. The length is given explicitly, so a zero byte among them is kept and the comparison
// covers the whole room.
std::string HandleBytes(const MQCD& definition) {
  return std::string(definition.SecurityUserData + kSessionHandleOffset, kSessionHandleLength);
}

// PROFILE2 and QUIET follow one rule; the per-call lines follow from both and the debug switch.
TEST(SecurityDataWords, AreWordsOfSecurityUserDataInCapitals) {
  // The defaults describe a field that holds neither word, so a row names just what differs from
  // that.
  struct Case {
    const char* label;
    std::string securityData;
    std::string receiveData = "";
    bool asks = false;
    bool quiet = false;
  };
  // Strings with a zero byte inside are built with an explicit length, as construction from a
  // plain literal would stop at the zero: "DEBUG", the zero and "PROFILE2" make 14. The literal of
  // CutByAZeroByte is split because "\02" would be read as one octal escape. The rows at the
  // field's end fill it exactly, 24 + 8 and 27 + 5 bytes. In JoinedToAHandle the '@' stands at
  // byte 15 as usual, but with no blank before it the word runs on into the handle and no longer
  // counts.
  const Case cases[] = {
      {.label = "Alone", .securityData = "PROFILE2", .asks = true},
      {.label = "AfterDebug", .securityData = "DEBUG PROFILE2", .asks = true},
      {.label = "BeforeDebug", .securityData = "PROFILE2 DEBUG", .asks = true},
      {.label = "AmongBlanks", .securityData = "   PROFILE2   X", .asks = true},
      {.label = "AtTheFieldsEnd", .securityData = std::string(24, ' ') + "PROFILE2", .asks = true},
      {.label = "ZeroPadded", .securityData = std::string("PROFILE2") + std::string(24, '\0'), .asks = true},
      {.label = "BeforeAHandle", .securityData = "PROFILE2       @0123456789abcdef", .asks = true},
      {.label = "QuietBeforeAHandle", .securityData = "PROFILE2 QUIET @0123456789abcdef", .asks = true, .quiet = true},
      {.label = "JoinedToAHandle", .securityData = "DEBUG  PROFILE2@0123456789abcdef"},
      {.label = "Lowercase", .securityData = "profile2"},
      {.label = "Longer", .securityData = "PROFILE2X"},
      {.label = "Prefixed", .securityData = "XPROFILE2"},
      {.label = "Hyphenated", .securityData = "PROFILE-2"},
      {.label = "DebugOnly", .securityData = "DEBUG"},
      {.label = "Blank", .securityData = ""},
      {.label = "AfterAZeroByte", .securityData = std::string("DEBUG\0PROFILE2", 14)},
      {.label = "CutByAZeroByte",
       .securityData = std::string("PROFILE\0"
                                   "2",
                                   9)},
      {.label = "InReceiveDataOnly", .securityData = "", .receiveData = "PROFILE2"},
      {.label = "QuietAlone", .securityData = "QUIET", .quiet = true},
      {.label = "QuietAfterDebug", .securityData = "DEBUG QUIET", .quiet = true},
      {.label = "QuietAndProfile2", .securityData = "PROFILE2 QUIET", .asks = true, .quiet = true},
      {.label = "Profile2AndQuiet", .securityData = "QUIET PROFILE2", .asks = true, .quiet = true},
      {.label = "QuietAtTheFieldsEnd", .securityData = std::string(27, ' ') + "QUIET", .quiet = true},
      {.label = "QuietLowercase", .securityData = "quiet"},
      {.label = "QuietLonger", .securityData = "QUIETLY"},
      {.label = "QuietJoined", .securityData = "PROFILE2QUIET"},
      {.label = "QuietAfterAZeroByte", .securityData = std::string("DEBUG\0QUIET", 11)},
      {.label = "QuietInReceiveDataOnly", .securityData = "DEBUG", .receiveData = "QUIET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MQCD definition = Definition("TO.QM2", MQCHT_SENDER, c.securityData);
    // Replaces the blanks set by `Definition`. The rows with a word here and not in the security
    // data prove that ReceiveUserData has no say.
    SetField(definition.ReceiveUserData, sizeof definition.ReceiveUserData, c.receiveData);
    EXPECT_EQ(AsksForProfile2(definition), c.asks);
    // The keyword can be asked for in two ways, by `AsksForProfile2` and through the words read
    // here; both are held to the same expectation so that they cannot drift apart.
    const SecurityDataWords words = ReadSecurityDataWords(definition);
    EXPECT_EQ(words.profile2, c.asks);
    EXPECT_EQ(words.quiet, c.quiet);
    // Only a profile-1 channel without QUIET writes them while the trace is off.
    EXPECT_EQ(WritesCallLines(words, false), !c.asks && !c.quiet);
    // With the debug switch on the lines are written whatever the two words say, so QUIET does not
    // silence a trace.
    EXPECT_TRUE(WritesCallLines(words, true));
  }
}

// The room is bytes 14 to 31, and what counts is where the administrator's data ends, not which
// words it holds. "DEBUG PROFILE2" takes 5 + 1 + 8 = 14 bytes, 0 to 13, and fits exactly; a second
// blank moves its last character to byte 14 and the room is gone.
TEST(Profile2Keyword, RoomForTheHandleIsBlanksOrZerosFromByte14) {
  struct Case {
    const char* label;
    std::string securityData;
    bool room;
  };
  // LastByte puts its X at 8 + 23 = 31, the last byte of the field. AfterAZeroByte puts it at 9 +
  // 10 = 19, behind a zero: a zero byte does not end the check, although it ends the search for
  // words.
  const Case cases[] = {
      {.label = "Keyword", .securityData = "PROFILE2", .room = true},
      {.label = "FourteenCharacters", .securityData = "DEBUG PROFILE2", .room = true},
      {.label = "ZerosAfter", .securityData = std::string("DEBUG PROFILE2") + std::string(18, '\0'), .room = true},
      {.label = "MixedAfter",
       .securityData = std::string("PROFILE2") + std::string(8, ' ') + std::string(16, '\0'),
       .room = true},
      {.label = "FifteenCharacters", .securityData = "DEBUG  PROFILE2", .room = false},
      {.label = "LastByte", .securityData = "PROFILE2" + std::string(23, ' ') + "X", .room = false},
      {.label = "AfterAZeroByte",
       .securityData = std::string("PROFILE2\0", 9) + std::string(10, ' ') + "X",
       .room = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(LeavesRoomForSessionHandle(Definition("TO.QM2", MQCHT_SENDER, c.securityData)), c.room);
  }
}

// Takes one definition through write, read and blank, and checks after each change that the first
// 14 bytes are as the administrator left them.
TEST(Profile2Handle, IsWrittenReadAndBlankedBehindTheAdministratorsData) {
  struct Case {
    std::uint64_t handle;
    const char* text;
  };
  // The values pin the text form: leading zeros are kept, digits are lowercase with the highest
  // first, and the full 64 bits are used. Zero is a handle like the others, so it cannot serve as
  // a mark for "no handle".
  const Case cases[] = {
      {.handle = 0, .text = " @0000000000000000"},
      {.handle = 1, .text = " @0000000000000001"},
      {.handle = 0x0123456789abcdefULL, .text = " @0123456789abcdef"},
      {.handle = 0xfedcba9876543210ULL, .text = " @fedcba9876543210"},
      {.handle = UINT64_MAX, .text = " @ffffffffffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MQCD definition = Definition("TO.QM2", MQCHT_SENDER, "DEBUG PROFILE2");
    // Copied before the handle is written, to have the untouched bytes to compare with.
    const std::string administrators(definition.SecurityUserData, kSessionHandleOffset);

    WriteSessionHandle(definition, c.handle);
    EXPECT_EQ(std::string(definition.SecurityUserData, kSessionHandleOffset), administrators);
    EXPECT_EQ(HandleBytes(definition), c.text);
    // The handle's leading blank keeps the keyword a word of its own, even here where the
    // administrator's data reaches up to byte 13.
    EXPECT_TRUE(AsksForProfile2(definition));
    // Starts as the complement of the expected value, so a read that reports success without
    // storing anything fails the comparison below.
    std::uint64_t read = ~c.handle;
    ASSERT_EQ(ReadSessionHandle(definition, &read), status::kOk);
    EXPECT_EQ(read, c.handle);

    BlankSessionHandle(definition);
    EXPECT_EQ(std::string(definition.SecurityUserData, kSessionHandleOffset), administrators);
    EXPECT_EQ(HandleBytes(definition), std::string(kSessionHandleLength, ' '));
    // Blanking gives the room back, so the same definition can take a new handle.
    EXPECT_TRUE(LeavesRoomForSessionHandle(definition));
    EXPECT_EQ(ReadSessionHandle(definition, &read), status::kProfile2NoHandle);
  }
}

// The handle must have the exact form in which it is written. A lenient number parser such as
// strtoull would let some of these texts through: it skips a leading blank, accepts "0x" and
// capitals, and stops quietly at a trailing blank.
TEST(Profile2Handle, AnythingButBlankAtAndSixteenLowercaseDigitsIsRefused) {
  const std::string cases[] = {
      std::string(18, ' '), std::string(18, '\0'), "  0123456789abcdef",
      "@ 0123456789abcdef", " #0123456789abcdef",  std::string("\0@0123456789abcdef", 18),
      " @0123456789ABCDEF", " @0123456789abcde ",  " @ 0123456789abcde",
      " @0123456789abcdeg", " @0x23456789abcdef",  std::string(" @0123456789abcd\0f", 18),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // Guards the table itself: a row of another length would leave some of the room as it was, or
    // write past the end of the field.
    ASSERT_EQ(text.size(), kSessionHandleLength);
    MQCD definition = Definition("TO.QM2", MQCHT_SENDER);
    // Copied in directly because `WriteSessionHandle` produces just the valid form.
    std::memcpy(definition.SecurityUserData + kSessionHandleOffset, text.data(), text.size());
    std::uint64_t handle = 42;
    EXPECT_EQ(ReadSessionHandle(definition, &handle), status::kProfile2NoHandle);
    // A refused read leaves the caller's variable alone.
    EXPECT_EQ(handle, 42u);
  }
}

// The version is judged before the sharing field: with version 6 the result is "too old" even when
// the field says MQ_TRUE. From version 7 on the field counts, and a value other than MQ_FALSE,
// such as 2, is taken as shared, so an odd value leads to refusal.
TEST(Profile2Parms, NeedVersion7AndNoSharedConversations) {
  struct Case {
    const char* label;
    MQLONG version;
    MQBOOL sharing;
    int expected;
  };
  const Case cases[] = {
      {.label = "Version6", .version = 6, .sharing = MQ_FALSE, .expected = status::kProfile2ParmsTooOld},
      {.label = "Version6FieldUnread", .version = 6, .sharing = MQ_TRUE, .expected = status::kProfile2ParmsTooOld},
      {.label = "Version7", .version = MQCXP_VERSION_7, .sharing = MQ_FALSE, .expected = status::kOk},
      {.label = "Version7Shared",
       .version = MQCXP_VERSION_7,
       .sharing = MQ_TRUE,
       .expected = status::kProfile2SharedInstance},
      {.label = "Version9", .version = MQCXP_VERSION_9, .sharing = MQ_FALSE, .expected = status::kOk},
      {.label = "Version9Shared",
       .version = MQCXP_VERSION_9,
       .sharing = MQ_TRUE,
       .expected = status::kProfile2SharedInstance},
      {.label = "NeitherTrueNorFalse",
       .version = MQCXP_VERSION_9,
       .sharing = 2,
       .expected = status::kProfile2SharedInstance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MQCXP parms{};
    std::memcpy(parms.StrucId, MQCXP_STRUC_ID, sizeof parms.StrucId);
    parms.Version = c.version;
    // Set for version 6 as well, so that the test can tell whether the field is looked at there.
    parms.SharingConversations = c.sharing;
    EXPECT_EQ(CheckProfile2Parms(parms), c.expected);
  }
}

// A table with one session for TO.QM2 of type SENDER, its handle written into `definition`.
struct OneSession {
  Profile2SessionTable table;
  RandomGenerator random;
  MQCD definition = Definition("TO.QM2", MQCHT_SENDER);
  std::shared_ptr<Profile2Session> session;

  // Google Test's ASSERT macros return from the function and cannot be used in a constructor,
  // hence EXPECT here. A failed `Create` leaves `session` null, so each test checks it before
  // going on.
  OneSession() {
    EXPECT_EQ(table.Create(definition, random, &session), status::kOk);
    if (session != nullptr) WriteSessionHandle(definition, session->handle());
  }
};

// Follows a session from pending to passed and binds one exit in each direction to it. The two
// directions are taken independently, and both exits get the same session object, not copies.
TEST(Profile2SessionTable, BindsOneSendAndOneReceiveExitAfterTheHandshake) {
  OneSession one;
  ASSERT_NE(one.session, nullptr);
  EXPECT_EQ(one.session->channelName(), "TO.QM2");
  EXPECT_EQ(one.session->channelType(), MQCHT_SENDER);
  EXPECT_EQ(one.session->state(), Profile2State::kHandshakePending);
  EXPECT_EQ(one.table.size(), 1u);

  std::shared_ptr<Profile2Session> send;
  std::shared_ptr<Profile2Session> receive;
  // Refused because the handshake is still pending. The refusal must not use up the send
  // direction, which the successful bind of the same direction below relies on.
  EXPECT_EQ(one.table.Bind(one.definition, Profile2Direction::kSend, &send), status::kProfile2HandshakeNotPassed);
  one.session->MarkPassed();
  one.session->MarkFailed();  // the outcome is given once
  EXPECT_EQ(one.session->state(), Profile2State::kHandshakePassed);
  ASSERT_EQ(one.table.Bind(one.definition, Profile2Direction::kSend, &send), status::kOk);
  ASSERT_EQ(one.table.Bind(one.definition, Profile2Direction::kReceive, &receive), status::kOk);
  EXPECT_EQ(send, one.session);
  EXPECT_EQ(receive, one.session);

  for (Profile2Direction direction : {Profile2Direction::kSend, Profile2Direction::kReceive}) {
    std::shared_ptr<Profile2Session> second;
    // The handle, channel and handshake are all in order here, so the direction already taken is
    // the one reason left to refuse.
    EXPECT_EQ(one.table.Bind(one.definition, direction, &second), status::kProfile2DirectionTaken);
    EXPECT_EQ(second, nullptr);
  }
  EXPECT_EQ(send->CheckCall(one.definition), status::kOk);
}

// Each row spoils one thing and names the status that tells it apart. The digits fill bytes 16 to
// 31, so byte 20 is the fifth digit. MarkEnded leaves the session in the table, where it is found
// and reported as ended; End also takes it out, so its handle becomes unknown.
TEST(Profile2SessionTable, RefusesEveryCallItCannotTieToAPassedSession) {
  struct Case {
    const char* label;
    // A plain function pointer is enough because the rows' lambdas capture nothing; what they
    // change reaches them through the parameter.
    void (*change)(OneSession& one);
    int expected;
    bool passed = true;  // the handshake passed before the change
  };
  const Case cases[] = {
      {.label = "NoHandle",
       .change = [](OneSession& one) { BlankSessionHandle(one.definition); },
       .expected = status::kProfile2NoHandle},
      {.label = "MalformedHandle",
       .change = [](OneSession& one) { one.definition.SecurityUserData[20] = 'G'; },
       .expected = status::kProfile2NoHandle},
      {.label = "UnknownHandle",
       .change = [](OneSession& one) { WriteSessionHandle(one.definition, one.session->handle() + 1); },
       .expected = status::kProfile2UnknownHandle},
      {.label = "OtherChannelName",
       .change =
           [](OneSession& one) { SetField(one.definition.ChannelName, sizeof one.definition.ChannelName, "TO.QM3"); },
       .expected = status::kProfile2OtherChannel},
      {.label = "ChannelNamePrefix",
       .change =
           [](OneSession& one) { SetField(one.definition.ChannelName, sizeof one.definition.ChannelName, "TO.QM"); },
       .expected = status::kProfile2OtherChannel},
      {.label = "OtherChannelType",
       .change = [](OneSession& one) { one.definition.ChannelType = MQCHT_RECEIVER; },
       .expected = status::kProfile2OtherChannel},
      {.label = "HandshakePending",
       .change = [](OneSession&) {},
       .expected = status::kProfile2HandshakeNotPassed,
       .passed = false},
      {.label = "HandshakeFailed",
       .change =
           [](OneSession& one) {
             // The failure comes first and stands: a later pass must not open a session whose
             // handshake failed.
             one.session->MarkFailed();
             one.session->MarkPassed();
           },
       .expected = status::kProfile2HandshakeNotPassed,
       .passed = false},
      {.label = "EndedStillEntered",
       .change = [](OneSession& one) { one.session->MarkEnded(); },
       .expected = status::kProfile2SessionEnded},
      {.label = "EndedAndRemoved",
       .change = [](OneSession& one) { one.table.End(*one.session); },
       .expected = status::kProfile2UnknownHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each row, since the changes spoil the definition or end the session for good.
    OneSession one;
    ASSERT_NE(one.session, nullptr);
    if (c.passed) one.session->MarkPassed();
    // Kept from before the change: it still carries the right handle, channel name and type for
    // the second bind below.
    const MQCD original = one.definition;
    c.change(one);
    for (Profile2Direction direction : {Profile2Direction::kSend, Profile2Direction::kReceive}) {
      std::shared_ptr<Profile2Session> bound;
      EXPECT_EQ(one.table.Bind(one.definition, direction, &bound), c.expected);
      // A refusal hands out no session, so a caller that overlooked the status would have nothing
      // to work with.
      EXPECT_EQ(bound, nullptr);
      // A refusal for the call's definition takes no direction of a passed session.
      if (one.session->state() == Profile2State::kHandshakePassed) {
        // Binding with the unspoiled definition succeeds, which it could not if the refused call
        // had taken the direction. Rows whose session is pending, failed or ended are skipped, as
        // this bind would be refused there anyway.
        EXPECT_EQ(one.table.Bind(original, direction, &bound), status::kOk);
      }
    }
  }
}

// A bound exit no longer goes through the table; `CheckCall` compares the call's definition with
// the session it holds. The test first changes the handle's bytes, then ends the session while the
// exit is still bound.
TEST(Profile2SessionTable, BoundExitsSeeAChangedHandleAndTheEnd) {
  OneSession one;
  ASSERT_NE(one.session, nullptr);
  one.session->MarkPassed();
  std::shared_ptr<Profile2Session> send;
  ASSERT_EQ(one.table.Bind(one.definition, Profile2Direction::kSend, &send), status::kOk);

  // Every field but the bound handle's own bytes is refused: another handle, the handle's digits
  // in capitals (the same value), a digit or a lead byte that does not belong there, none at all.
  const std::uint64_t handle = one.session->handle();
  // `h ^ 1` flips the lowest bit, so that handle is well formed and sure to differ. The other
  // changes keep the room's place but break its form, or in the case of capitals keep even the
  // value: the bytes are compared, not the number they stand for.
  const struct {
    const char* name;
    void (*change)(MQCD& definition, std::uint64_t handle);
  } kChanges[] = {
      {"another handle", [](MQCD& d, std::uint64_t h) { WriteSessionHandle(d, h ^ 1); }},
      {"capital digits",
       [](MQCD& d, std::uint64_t) {
         // Starts two bytes into the room, past the blank and the '@', so that the digits are the
         // sole difference.
         for (std::size_t i = kSessionHandleOffset + 2; i < MQ_EXIT_DATA_LENGTH; ++i) {
           // The inner cast is needed because `toupper` is undefined for negative values, which a
           // plain char may have.
           d.SecurityUserData[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(d.SecurityUserData[i])));
         }
         d.SecurityUserData[MQ_EXIT_DATA_LENGTH - 1] = 'A';  // a capital whatever the handle's digits
       }},
      {"a digit not hexadecimal", [](MQCD& d, std::uint64_t) { d.SecurityUserData[MQ_EXIT_DATA_LENGTH - 1] = 'g'; }},
      {"no '@'", [](MQCD& d, std::uint64_t) { d.SecurityUserData[kSessionHandleOffset + 1] = ' '; }},
      {"no blank before it", [](MQCD& d, std::uint64_t) { d.SecurityUserData[kSessionHandleOffset] = '\0'; }},
      {"blanked", [](MQCD& d, std::uint64_t) { BlankSessionHandle(d); }},
  };
  // Declared outside the loop because its last value, the blanked handle, is needed again after
  // the session has ended.
  MQCD changed = one.definition;
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    changed = one.definition;
    c.change(changed, handle);
    EXPECT_EQ(send->CheckCall(changed), status::kProfile2HandleChanged);
    // A changed handle refuses that call alone: the session stays usable for a call with the right
    // bytes.
    EXPECT_EQ(send->CheckCall(one.definition), status::kOk);
  }

  // A weak pointer watches the session's lifetime without prolonging it.
  std::weak_ptr<Profile2Session> watched = one.session;
  one.table.End(*one.session);
  // With the table's entry gone and this reference dropped, the bound exit's pointer is the last
  // owner.
  one.session.reset();
  EXPECT_EQ(one.table.size(), 0u);
  EXPECT_EQ(send->state(), Profile2State::kEnded);
  EXPECT_EQ(send->CheckCall(one.definition), status::kProfile2SessionEnded);
  // The security exit blanks the handle as it ends the session: the end is what a bound exit sees.
  EXPECT_EQ(send->CheckCall(changed), status::kProfile2SessionEnded);
  EXPECT_FALSE(watched.expired());  // the bound exit still holds it
  send.reset();
  // The session is freed with its last bound exit, so the table kept no hidden reference.
  EXPECT_TRUE(watched.expired());
}

// A fixed list stands in for the random source to force collisions. The first session takes 7; the
// second draws 7 twice, finds it taken both times, and settles on 9. Both sessions have the same
// channel name and type, so the handle alone keeps them apart.
TEST(Profile2SessionTable, DrawsAgainWhileTheHandleIsTaken) {
  Profile2SessionTable table;
  const MQCD definition = Definition("TO.QM2", MQCHT_RECEIVER);
  std::vector<std::uint64_t> draws = {7, 7, 7, 9};
  std::size_t next = 0;
  const Profile2HandleSource source = [&](std::uint64_t* handle) {
    *handle = draws.at(next++);
    return status::kOk;
  };
  std::shared_ptr<Profile2Session> first;
  std::shared_ptr<Profile2Session> second;
  ASSERT_EQ(table.Create(definition, source, &first), status::kOk);
  ASSERT_EQ(table.Create(definition, source, &second), status::kOk);
  EXPECT_EQ(first->handle(), 7u);
  EXPECT_EQ(second->handle(), 9u);
  // All four draws are used up: one for the first session and three for the second. A fifth would
  // have thrown from `at`.
  EXPECT_EQ(next, draws.size());
  EXPECT_EQ(table.size(), 2u);

  std::shared_ptr<Profile2Session> none;
  // A source that fails is not asked again: its status comes back as it is, no session is handed
  // out and the table keeps its two entries.
  const Profile2HandleSource failing = [](std::uint64_t*) { return status::kRandomUnavailable; };
  EXPECT_EQ(table.Create(definition, failing, &none), status::kRandomUnavailable);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(table.size(), 2u);
}

// The security exit makes its channel instance's session in the process's table at MQXR_INIT; the
// message exits find it there, from whichever thread of the channel process MQ calls them on. A
// table of each thread, or of each call, would leave them nothing to bind to.
TEST(Profile2SessionTable, TheProcesssTableIsOneForAllItsThreads) {
  MQCD definition = Definition("TO.QM2", MQCHT_SENDER);
  std::shared_ptr<Profile2Session> made;
  int created = -1;
  // The creating thread is joined at once, so `made` and `created` can be read here without a
  // lock. It has ended before the binding threads start, so a table kept per thread would be gone
  // by then.
  std::thread([&] {
    RandomGenerator random;
    created = Profile2SessionTable::OfProcess().Create(definition, random, &made);
  }).join();
  ASSERT_EQ(created, status::kOk);
  ASSERT_NE(made, nullptr);
  WriteSessionHandle(definition, made->handle());
  made->MarkPassed();

  for (const Profile2Direction direction : {Profile2Direction::kSend, Profile2Direction::kReceive}) {
    std::shared_ptr<Profile2Session> bound;
    int result = -1;
    // Each bind runs on a new thread, which has never touched the table before.
    std::thread([&] { result = Profile2SessionTable::OfProcess().Bind(definition, direction, &bound); }).join();
    EXPECT_EQ(result, status::kOk) << "direction " << static_cast<int>(direction);
    EXPECT_EQ(bound, made) << "direction " << static_cast<int>(direction);
  }
  // This table outlives the test, so the session has to be ended here or it would stay for later
  // tests in the same process. The count of zero below likewise relies on other tests leaving
  // nothing behind.
  Profile2SessionTable::OfProcess().End(*made);
  EXPECT_EQ(Profile2SessionTable::OfProcess().size(), 0u);
}

// Eight threads each run 200 full session lives against one table, so creating, binding and
// removing entries overlap. Each thread checks its own sessions; the totals are compared after the
// joins.
TEST(Profile2SessionTable, ConcurrentSessionsCreateBindAndEnd) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  Profile2SessionTable table;
  // Sized before the threads start, and each thread appends just to its own inner vector, so no
  // lock is needed.
  std::vector<std::vector<std::uint64_t>> handles(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    // Failures are counted rather than asserted, since a fatal assertion would leave just the
    // lambda.
    threads.emplace_back([&, t] {
      RandomGenerator random;
      MQCD definition = Definition("CH." + std::to_string(t), t % 2 == 0 ? MQCHT_SENDER : MQCHT_SVRCONN);
      for (int round = 0; round < kRounds; ++round) {
        std::shared_ptr<Profile2Session> session;
        if (table.Create(definition, random, &session) != status::kOk) {
          ++failures;
          continue;
        }
        handles[t].push_back(session->handle());
        WriteSessionHandle(definition, session->handle());
        session->MarkPassed();
        std::shared_ptr<Profile2Session> send;
        std::shared_ptr<Profile2Session> receive;
        std::shared_ptr<Profile2Session> second;
        // The order matters: the third bind is refused because the first has taken the send
        // direction. If an earlier one fails, the later ones are not tried and their pointers stay
        // null.
        if (table.Bind(definition, Profile2Direction::kSend, &send) != status::kOk ||
            table.Bind(definition, Profile2Direction::kReceive, &receive) != status::kOk ||
            table.Bind(definition, Profile2Direction::kSend, &second) != status::kProfile2DirectionTaken) {
          ++failures;
        }
        // Ended while `send` and `receive` still hold the session, as happens when the security
        // exit finishes before the message exits.
        table.End(*session);
        session.reset();
        // The null test covers a failed send bind above. The exit that was bound learns that the
        // session ended, while a new bind with the same handle finds no entry at all.
        if (send == nullptr || send->CheckCall(definition) != status::kProfile2SessionEnded ||
            table.Bind(definition, Profile2Direction::kReceive, &second) != status::kProfile2UnknownHandle) {
          ++failures;
        }
        // Returns the definition to its state before the round, with the room blank for the next
        // handle.
        BlankSessionHandle(definition);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(table.size(), 0u);
  std::set<std::uint64_t> unique;
  for (const auto& list : handles) unique.insert(list.begin(), list.end());
  // 8 * 200 = 1600 handles must all differ, also from those of sessions already ended. A repeat
  // among so few random 64-bit values is too unlikely to matter, so a smaller count points to
  // failed creates or a poor source.
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kRounds));
}

// Four threads race for each direction of one passed session. Checking that a direction is free
// and taking it must be a single step, or two threads could both succeed.
TEST(Profile2SessionTable, ConcurrentBindsTakeEachDirectionOnce) {
  OneSession one;
  ASSERT_NE(one.session, nullptr);
  one.session->MarkPassed();
  constexpr int kThreads = 8;
  // Index 0 counts the send binds and index 1 the receive binds, matching `t % 2` below.
  std::atomic<int> bound[2] = {0, 0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Profile2Direction direction = t % 2 == 0 ? Profile2Direction::kSend : Profile2Direction::kReceive;
      std::shared_ptr<Profile2Session> session;
      // The threads share the definition but just read it; each has its own `session` to receive
      // the result.
      const int result = one.table.Bind(one.definition, direction, &session);
      if (result == status::kOk) ++bound[t % 2];
      if (result == status::kProfile2DirectionTaken) ++refused;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bound[0].load(), 1);
  EXPECT_EQ(bound[1].load(), 1);
  // Two of the eight binds win, so the other six must all report the direction as taken. A bind
  // with some other status is counted nowhere and makes this total fall short.
  EXPECT_EQ(refused.load(), kThreads - 2);
}

}  // namespace
}  // namespace karvelin
