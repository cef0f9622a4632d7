// Every status the library's operations return, in one place. 0 is success; callers pass a
// status up unchanged, and the exits log it as "Error code: 0x%04lX".
#pragma once

#include <span>

namespace karvelin::status {

inline constexpr int kOk = 0;

// Key files.
inline constexpr int kPrivateKeyFileUnreadable = 2;   // cannot be opened, or its path does not fit
inline constexpr int kQueueManagerTagMissing = 4;     // no "<QUEUEMANAGER NAME>" at the start
inline constexpr int kQueueManagerMismatch = 6;       // the file is for another queue manager
inline constexpr int kAuthorityKeyTagMissing = 8;     // no "<DRAV PUBLIC KEY>"
inline constexpr int kOwnPublicKeyTagMissing = 10;    // no "<QMGR PUBLIC KEY>"
inline constexpr int kOwnPrivateKeyTagMissing = 12;   // no "<QMGR PRIVATE KEY>"
inline constexpr int kPrivateKeyFileShort = 14;       // the file ends inside a field
inline constexpr int kPrivateKeyFileBadKey = 16;      // a key record with an impossible size
inline constexpr int kPublicKeyFileUnreadable = 32;   // cannot be opened, or its path does not fit
inline constexpr int kChannelTagMissing = 34;         // a record met in the search lacks "<CHANNEL NAME>"
inline constexpr int kPartnerNameTagMissing = 36;     // the channel's record lacks "<QUEUEMANAGER NAME>"
inline constexpr int kPartnerKeyTagMissing = 38;      // ... lacks "<QMGR PUBLIC KEY>"
inline constexpr int kSignatureTagMissing = 40;       // ... lacks "<DIGITAL SIGNATURE>"
inline constexpr int kNoChannelRecord = 50;           // the file ends where a record would begin
inline constexpr int kChannelRecordShort = 52;        // the file ends inside the channel's record
inline constexpr int kPartnerKeyBad = 54;             // the partner key record has an impossible size

// Cryptographic toolkit.
inline constexpr int kBadPadding = 0x0404;         // ciphertext not whole blocks, or its padding is wrong
inline constexpr int kTooLong = 0x0406;            // a signature or wrapped key over 128 bytes
inline constexpr int kRandomUnavailable = 0x0408;  // the random source failed
inline constexpr int kPrivateKeyFailed = 0x0409;   // the private-key operation failed
inline constexpr int kPublicKeyFailed = 0x040A;    // the public-key operation failed
inline constexpr int kDigestMismatch = 0x040B;     // the signed digest differs from the data's

// Handshake.
inline constexpr int kNoData = -1;
inline constexpr int kNotHam = 100;
inline constexpr int kHamLength = 101;
inline constexpr int kAnswerLengthMismatch = 0x0901;
inline constexpr int kAnswerMismatch = 0x0902;

// A short description of a status, for tools and test messages.
const char* StatusText(int status);

// Every status above except kOk, in the order of this file: the list the documentation covers.
std::span<const int> AllStatuses();

}  // namespace karvelin::status
