// Every status the library's operations return, in one place. 0 is success; callers pass a
// status up unchanged, and the exits log it as "Error code: 0x%04lX".
#pragma once

#include <span>

namespace karvelin::status {

inline constexpr int kOk = 0;

// X(name, value, text): the constant, its value and a short description for tools and test
// messages. Values never change: administrators look them up in the log.
#define KARVELIN_STATUSES(X)                                                                                           \
  /* Key files. "Cannot be opened" includes a path that does not fit 255 characters. */                                \
  X(kPrivateKeyFileUnreadable, 2, "the private key file cannot be opened")                                             \
  X(kQueueManagerTagMissing, 4, "the private key file does not begin with <QUEUEMANAGER NAME>")                        \
  X(kQueueManagerMismatch, 6, "the private key file belongs to another queue manager")                                 \
  X(kAuthorityKeyTagMissing, 8, "<DRAV PUBLIC KEY> is not where expected")                                             \
  X(kOwnPublicKeyTagMissing, 10, "<QMGR PUBLIC KEY> is not where expected")                                            \
  X(kOwnPrivateKeyTagMissing, 12, "<QMGR PRIVATE KEY> is not where expected")                                          \
  X(kPrivateKeyFileShort, 14, "the private key file ends inside a field")                                              \
  X(kPrivateKeyFileBadKey, 16, "a key record of the private key file has an impossible size")                          \
  X(kPublicKeyFileUnreadable, 32, "the public key file cannot be opened")                                              \
  /* A record met in the search, before the channel's own, lacks its first tag. */                                     \
  X(kChannelTagMissing, 34, "a record of the public key file does not begin with <CHANNEL NAME>")                      \
  X(kPartnerNameTagMissing, 36, "the channel's record lacks <QUEUEMANAGER NAME>")                                      \
  X(kPartnerKeyTagMissing, 38, "the channel's record lacks <QMGR PUBLIC KEY>")                                         \
  X(kSignatureTagMissing, 40, "the channel's record lacks <DIGITAL SIGNATURE>")                                        \
  /* The file ends where a record would begin. */                                                                      \
  X(kNoChannelRecord, 50, "the public key file has no record for the channel")                                         \
  X(kChannelRecordShort, 52, "the public key file ends inside the channel's record")                                   \
  X(kPartnerKeyBad, 54, "the partner key record has an impossible size")                                               \
  X(kNoPartnerRecord, 56, "no record of the channel names the partner queue manager")                                  \
  /* Building key files (the key tool and the tests do; the exits only read them). */                                  \
  X(kNameDoesNotFit, 64, "a name does not fit its field")                                                              \
  /* Cryptographic toolkit. */                                                                                         \
  X(kBadPadding, 0x0404, "the ciphertext is not whole blocks or its padding is wrong")                                 \
  X(kTooLong, 0x0406, "a signature or wrapped key is longer than 128 bytes")                                           \
  X(kRandomUnavailable, 0x0408, "the random source failed")                                                            \
  X(kPrivateKeyFailed, 0x0409, "the private-key operation failed")                                                     \
  X(kPublicKeyFailed, 0x040A, "the public-key operation failed")                                                       \
  /* The signed digest differs from the data's. */                                                                     \
  X(kDigestMismatch, 0x040B, "the signature does not match the data")                                                  \
  /* Handshake. */                                                                                                     \
  X(kNoData, -1, "no data")                                                                                            \
  X(kNotHam, 100, "the data is not a handshake message")                                                               \
  X(kHamLength, 101, "the handshake message breaks its length limits")                                                 \
  X(kAnswerLengthMismatch, 0x0901, "the answer's length differs from the challenge's")                                 \
  X(kAnswerMismatch, 0x0902, "the answer differs from the challenge")                                                  \
  /* Message exits. */                                                                                                 \
  X(kUnsealedSegment, 0x0A01, "unsealed segment: 300 bytes or more without a valid seal")                              \
  X(kSegmentTooLong, 0x0A02, "the segment is too long to be sealed")                                                   \
  /* Replay: a sealed block this process opened before. */                                                             \
  X(kSegmentSeenBefore, 0x0A10, "the sealed segment was seen before")                                                  \
  X(kChallengeSeenBefore, 0x0A11, "the challenge was answered before")                                                 \
  /* Profile 2: what the channel definition and MQ must give, and the session that links the */                        \
  /* security, send and receive exits of one channel instance. */                                                      \
  /* A build without profile 2 (the Windows library) answers this at every layer. */                                   \
  X(kProfile2NotInThisBuild, 0x0B01, "profile 2 is not available in this build of the library")                        \
  X(kProfile2ParmsTooOld, 0x0B02, "MQ passes an MQCXP older than version 7")                                           \
  X(kProfile2SharedInstance, 0x0B03, "MQ shares the channel instance between conversations")                           \
  X(kProfile2NoRoomForHandle, 0x0B04, "SCYDATA leaves no room for the session handle")                                 \
  X(kProfile2UnsealedAllowed, 0x0B05, "RCVDATA('ALLOWUNSEALED') is set on a profile 2 channel")                        \
  X(kProfile2ExitsNotThisLibrary, 0x0B06, "SENDEXIT or RCVEXIT does not name the library SCYEXIT names")               \
  X(kProfile2NoHandle, 0x0B07, "SCYDATA holds no session handle")                                                      \
  X(kProfile2UnknownHandle, 0x0B08, "no session of this channel process has the handle")                               \
  X(kProfile2OtherChannel, 0x0B09, "the session belongs to another channel name or type")                              \
  X(kProfile2HandshakeNotPassed, 0x0B0A, "the session's handshake has not passed")                                     \
  X(kProfile2SessionEnded, 0x0B0B, "the session has ended")                                                            \
  X(kProfile2DirectionTaken, 0x0B0C, "another exit instance is bound to this direction")                               \
  X(kProfile2HandleChanged, 0x0B0D, "the session handle changed after the exit bound to it")                           \
  X(kProfile2SessionNoMemory, 0x0B0E, "no memory for the profile 2 session")                                           \
  /* Profile 2's handshake messages. */                                                                                \
  X(kProfile2NotAMessage, 0x0B10, "the data is not a profile 2 handshake message")                                     \
  X(kProfile2Profile1Message, 0x0B11, "the partner sent a profile 1 handshake message")                                \
  X(kProfile2MessageLength, 0x0B12, "the profile 2 handshake message does not have its length")                        \
  X(kProfile2MessageNumber, 0x0B13, "the profile 2 handshake message is not the one expected")                         \
  X(kProfile2MessageOpenFailed, 0x0B14, "the profile 2 handshake message does not open")                               \
  X(kProfile2PayloadRefused, 0x0B15, "the handshake payload has a wrong version, role or channel type")                \
  X(kProfile2MessageSeenBefore, 0x0B16, "the first handshake message was answered before")                             \
  X(kProfile2NoMessage, 0x0B17, "no handshake message came")                                                           \
  X(kProfile2KeyAgreementFailed, 0x0B18, "the X25519 key agreement failed or gave all zeros")                          \
  X(kProfile2PartnerRefused, 0x0B19, "the partner refused the profile 2 handshake")                                    \
  /* Profile 2 segments, sealed in both directions under their numbers. */                                             \
  X(kProfile2Unsealed, 0x0B20, "the segment does not carry the profile 2 seal marker")                                 \
  X(kProfile2SegmentShort, 0x0B21, "the segment is shorter than the seal (25 bytes)")                                  \
  X(kProfile2SegmentRepeat, 0x0B22, "the segment's number was used before (a repeat)")                                 \
  X(kProfile2SegmentGap, 0x0B23, "the segment's number is past the one due")                                           \
  X(kProfile2SegmentOpenFailed, 0x0B24, "the sealed segment does not open")                                            \
  X(kProfile2SegmentTooLong, 0x0B25, "the sealed segment would pass MaxSegmentLength")                                 \
  X(kProfile2SequenceExhausted, 0x0B26, "the direction's sequence numbers are used up")                                \
  /* The Noise handshake and its cipher states. */                                                                     \
  X(kNoiseKeyFailed, 0x0B41, "an X25519 key cannot be used or gives no shared secret")                                 \
  X(kNoiseOpenFailed, 0x0B42, "a Noise message or sealed segment does not authenticate")                               \
  X(kNoiseNonceExhausted, 0x0B43, "the nonce reached its reserved last value")                                         \
  X(kNoiseMessageLength, 0x0B44, "a Noise message is shorter than its fixed parts or too long")                        \
  X(kNoiseNoRoom, 0x0B45, "the output buffer cannot hold the Noise message")                                           \
  X(kNoiseOutOfTurn, 0x0B46, "a Noise step out of turn, after a failure, or without a key")                            \
  X(kNoiseToolkitFailed, 0x0B47, "a hash, HMAC or cipher operation of the toolkit failed")                             \
  /* Profile 2 key files: NAME.P2K (own X25519 key pair), NAME.P2P (partners' keys). */                                \
  X(kProfile2KeyFileUnreadable, 0x0B50, "the profile 2 key file cannot be opened")                                     \
  X(kProfile2KeyFileMarker, 0x0B51, "the profile 2 key file does not begin with its marker")                           \
  X(kProfile2KeyFileVersion, 0x0B52, "the profile 2 key file has an unknown version")                                  \
  X(kProfile2KeyFileShort, 0x0B53, "the profile 2 key file ends inside a field")                                       \
  X(kProfile2KeyFileLong, 0x0B54, "the profile 2 key file has bytes after its last field")                             \
  X(kProfile2KeyFileName, 0x0B55, "the profile 2 key file's queue manager name is malformed")                          \
  X(kProfile2QueueManagerMismatch, 0x0B56, "the profile 2 key file is another queue manager's")                        \
  X(kProfile2OwnKeyMismatch, 0x0B57, "the own X25519 public key is not the private key's")                             \
  X(kProfile2AuthorityKeyBad, 0x0B58, "the authority's Ed25519 key is of small order")                                 \
  X(kProfile2PartnerFileUnreadable, 0x0B60, "the profile 2 partner file cannot be opened")                             \
  X(kProfile2PartnerFileMarker, 0x0B61, "the profile 2 partner file lacks its marker")                                 \
  X(kProfile2PartnerFileVersion, 0x0B62, "the profile 2 partner file has an unknown version")                          \
  X(kProfile2PartnerFileShort, 0x0B63, "the profile 2 partner file ends inside a record")                              \
  X(kProfile2PartnerFileLong, 0x0B64, "the profile 2 partner file has bytes after its end")                            \
  X(kProfile2PartnerFileName, 0x0B65, "a profile 2 partner record has a malformed name")                               \
  X(kProfile2PartnerFileCount, 0x0B66, "the profile 2 partner file claims too many records")                           \
  X(kProfile2DuplicateRecord, 0x0B67, "two profile 2 records name one channel and partner")                            \
  X(kProfile2PartnerKeyBad, 0x0B68, "a partner's X25519 key is all zero or of low order")                              \
  X(kProfile2SignatureInvalid, 0x0B69, "a profile 2 partner record is not the authority's")                            \
  X(kProfile2NoChannelRecord, 0x0B6A, "the profile 2 partner file has no record for the channel")                      \
  X(kProfile2NoPartnerRecord, 0x0B6B, "no profile 2 record of the channel names the partner")                          \
  X(kProfile2KeyOperationFailed, 0x0B6C, "a profile 2 key operation failed")                                           \
  X(kProfile2NoMemory, 0x0B6D, "no memory for the profile 2 keys")

#define KARVELIN_STATUS_CONSTANT(name, value, text) inline constexpr int name = value;
KARVELIN_STATUSES(KARVELIN_STATUS_CONSTANT)
#undef KARVELIN_STATUS_CONSTANT

// The description of a status: "success" for kOk, "unknown status" for a value not in the list.
const char* StatusText(int status);

// Every status of the list (not kOk), in its order.
std::span<const int> AllStatuses();

}  // namespace karvelin::status
