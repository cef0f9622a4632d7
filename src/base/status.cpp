#include "base/status.h"

namespace karvelin::status {

namespace {

constexpr int kAllStatuses[] = {
    // Key files.
    kPrivateKeyFileUnreadable, kQueueManagerTagMissing, kQueueManagerMismatch, kAuthorityKeyTagMissing,
    kOwnPublicKeyTagMissing, kOwnPrivateKeyTagMissing, kPrivateKeyFileShort, kPrivateKeyFileBadKey,
    kPublicKeyFileUnreadable, kChannelTagMissing, kPartnerNameTagMissing, kPartnerKeyTagMissing,
    kSignatureTagMissing, kNoChannelRecord, kChannelRecordShort, kPartnerKeyBad,
    // Cryptographic toolkit.
    kBadPadding, kTooLong, kRandomUnavailable, kPrivateKeyFailed, kPublicKeyFailed, kDigestMismatch,
    // Handshake.
    kNoData, kNotHam, kHamLength, kAnswerLengthMismatch, kAnswerMismatch,
};

}  // namespace

const char* StatusText(int status) {
  switch (status) {
    case kOk: return "success";
    case kPrivateKeyFileUnreadable: return "the private key file cannot be opened";
    case kQueueManagerTagMissing: return "the private key file does not begin with <QUEUEMANAGER NAME>";
    case kQueueManagerMismatch: return "the private key file belongs to another queue manager";
    case kAuthorityKeyTagMissing: return "<DRAV PUBLIC KEY> is not where expected";
    case kOwnPublicKeyTagMissing: return "<QMGR PUBLIC KEY> is not where expected";
    case kOwnPrivateKeyTagMissing: return "<QMGR PRIVATE KEY> is not where expected";
    case kPrivateKeyFileShort: return "the private key file ends inside a field";
    case kPrivateKeyFileBadKey: return "a key record of the private key file has an impossible size";
    case kPublicKeyFileUnreadable: return "the public key file cannot be opened";
    case kChannelTagMissing: return "a record of the public key file does not begin with <CHANNEL NAME>";
    case kPartnerNameTagMissing: return "the channel's record lacks <QUEUEMANAGER NAME>";
    case kPartnerKeyTagMissing: return "the channel's record lacks <QMGR PUBLIC KEY>";
    case kSignatureTagMissing: return "the channel's record lacks <DIGITAL SIGNATURE>";
    case kNoChannelRecord: return "the public key file has no record for the channel";
    case kChannelRecordShort: return "the public key file ends inside the channel's record";
    case kPartnerKeyBad: return "the partner key record has an impossible size";
    case kBadPadding: return "the ciphertext is not whole blocks or its padding is wrong";
    case kTooLong: return "a signature or wrapped key is longer than 128 bytes";
    case kRandomUnavailable: return "the random source failed";
    case kPrivateKeyFailed: return "the private-key operation failed";
    case kPublicKeyFailed: return "the public-key operation failed";
    case kDigestMismatch: return "the signature does not match the data";
    case kNoData: return "no data";
    case kNotHam: return "the data is not a handshake message";
    case kHamLength: return "the handshake message breaks its length limits";
    case kAnswerLengthMismatch: return "the answer's length differs from the challenge's";
    case kAnswerMismatch: return "the answer differs from the challenge";
    default: return "unknown status";
  }
}

std::span<const int> AllStatuses() { return kAllStatuses; }

}  // namespace karvelin::status
