// What the fuzz targets and the seed generator share: the key pairs of one channel, the process
// set-up that sends the library's log into a scratch folder, and the check that stops a run when
// an invariant of the library does not hold.
//
// The key pairs are made once per build folder and kept there as PEM files (in fuzz-keys/, or in
// the folder the environment variable KARVELIN_FUZZ_KEYS names), so the seeds that the generator
// seals are opened by the targets with the very same keys and reach past the key unwrap. A corpus
// found in one build folder opens in another only with the first one's keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "crypto/noise.h"
#include "crypto/openssl_key.h"
#include "crypto/rsa_key.h"
#include "keys/key_files.h"
#include "mq/mq.h"
#include "segment/profile2_segment.h"
#include "support/channel_keys.h"
#include "support/direct_call.h"
#include "support/profile2_end.h"

namespace karvelin::fuzz {

// The channel TO.QM2 from QM1 (its sender) to QM2 (its receiver), as the tests name it.
inline constexpr char kChannel[] = "TO.QM2";
inline constexpr char kSenderQueueManager[] = "QM1";
inline constexpr char kReceiverQueueManager[] = "QM2";

// The challenge whose answer the handshake target expects: the seeds carry HAMs of exactly these
// 16 bytes, so CheckAnswer's comparison is reached with a matching answer.
inline constexpr std::uint8_t kSavedChallenge[16] = {'k', 'a', 'r', 'v', 'e', 'l', 'i', 'n',
                                                     '-', 'c', 'h', 'a', 'l', 'l', 'e', 'n'};

// Inputs larger than this are skipped: no parser here takes more than one segment.
inline constexpr std::size_t kMaxInputSize = 1 << 20;

// The channel type an input byte picks: every type the library has a row for (KnownChannelTypes),
// by the byte's value modulo their number, so each target drives each type the exits serve.
MQLONG ChannelTypeOf(std::uint8_t byte);
// The smallest byte that picks `type`, for the seeds.
std::uint8_t ChannelTypeByte(MQLONG type);

// Profile 2's fuzzing keys: the authority's Ed25519 seed and the X25519 private keys of the two
// queue managers. Any 32 bytes are such keys, so they are fixed here rather than made per build.
inline constexpr std::array<std::uint8_t, 32> kProfile2AuthoritySeed = {
    'k', 'a', 'r', 'v', 'e', 'l', 'i', 'n', '-', 'f', 'u', 'z', 'z', '-', 'a', 'u',
    't', 'h', 'o', 'r', 'i', 't', 'y', '-', 'e', 'd', '2', '5', '5', '1', '9', '.'};
inline constexpr std::array<std::uint8_t, 32> kProfile2SenderKey = {
    'k', 'a', 'r', 'v', 'e', 'l', 'i', 'n', '-', 'f', 'u', 'z', 'z', '-', 'q', 'm',
    '1', '-', 'x', '2', '5', '5', '1', '9', '-', 's', 't', 'a', 't', 'i', 'c', '.'};
inline constexpr std::array<std::uint8_t, 32> kProfile2ReceiverKey = {
    'k', 'a', 'r', 'v', 'e', 'l', 'i', 'n', '-', 'f', 'u', 'z', 'z', '-', 'q', 'm',
    '2', '-', 'x', '2', '5', '5', '1', '9', '-', 's', 't', 'a', 't', 'i', 'c', '.'};

struct KeyPair : test::KeyRecords {
  PkeyHandle pkey;
};

// The authority's key pair (1024 bits) and those of the two queue managers (512 bits, for speed).
const KeyPair& AuthorityKeys();
const KeyPair& SenderKeys();
const KeyPair& ReceiverKeys();

// A store holding `own`'s key pair, `partner`'s public key and the authority's key, prepared for
// the toolkit (test::EndKeys): what LoadKeys would have made from the two key files of `own`'s
// queue manager. Aborts when the toolkit refuses a key.
KeyStore MakeStore(const KeyPair& own, const KeyPair& partner);

// A folder of this process's own under the system's temporary folder, removed at exit unless the
// environment variable KARVELIN_FUZZ_KEEP_SCRATCH is set.
const std::filesystem::path& ScratchFolder();
// The key folder the library was pointed at, ending with a separator: ScratchFolder()/keys/.
const std::string& KeyFolder();

// Points ZOLTA_LOGFILEPATH and ZOLTA_KEYFILEPATH into the scratch folder and makes the process's
// first call of the library (the message exit, MQXR_MSG, for the receiving end of the channel with
// the debug switch on), so that every later line goes to QM2's log file there and not to the
// default log path or standard output. Runs once; later calls do nothing.
void SetUpLibrary();

// Empties the log file now and then, so that long runs do not fill the disk. Call once per input.
void TrimLog();

// A channel definition for TO.QM2 at QM2 with the debug switch on, as the channel agent passes it.
MQCD ChannelDefinition(MQLONG channelType);
// A fresh parameter block, as the agent makes for a new exit instance.
MQCXP ExitParameters(MQLONG exitId, MQLONG reason);
// A call of a new instance of the exit `exitId` at MQXR_INIT, on ChannelDefinition(channelType),
// with ExitParameters: the targets set its lengths themselves.
test::DirectCall FirstCallOf(MQLONG exitId, MQLONG channelType);

// Writes a whole file; false when it cannot.
bool WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Reports a broken invariant and aborts, which the fuzzer records as a crash with its input.
[[noreturn]] void Fail(const char* condition, const char* file, int line);

// Whether `status` is 0 or one of the statuses the library declares.
bool IsKnownStatus(int status);

// The two ends of a Noise KK handshake for the noise_read target and its seeds: static keys, the
// initiator's ephemeral key and the prologue, all fixed, so that a seed's first message is one the
// target's responder opens. An input is one byte that picks the cipher (its lowest bit: 0 for
// AES-GCM, 1 for ChaCha20-Poly1305), then the message.
struct NoiseEnds {
  NoiseEnds();
  noise::KeyPair initiator;
  noise::KeyPair responder;
  std::array<std::uint8_t, noise::kKeySize> initiatorEphemeral{};
};
const NoiseEnds& NoiseFuzzEnds();
inline constexpr std::uint8_t kNoisePrologue[] = {'T', 'O', '.', 'Q', 'M', '2', 0, 'Q', 'M', '1', 0, 'Q', 'M', '2'};
noise::Cipher NoiseCipherOf(std::uint8_t selector);

// One direction of profile 2's segments for the profile2_segment target and its seeds: a fixed
// AES-GCM key, and the number due picked by bits 1 and 2 of the input's first byte: 0, 1, the last
// before the first rekey (2^20 - 1) or the last there is (2^64 - 2). Bit 0 picks opening in place.
inline constexpr std::array<std::uint8_t, noise::kKeySize> kProfile2SegmentKey = {
    'k', 'a', 'r', 'v', 'e', 'l', 'i', 'n', '-', 'f', 'u', 'z', 'z', '-', 's', 'e',
    'g', 'm', 'e', 'n', 't', '-', 'a', 'e', 's', '-', 'g', 'c', 'm', '-', 'k', '.'};
inline constexpr std::uint64_t kProfile2SegmentDue[] = {0, 1, (std::uint64_t{1} << 20) - 1, noise::kReservedNonce - 1};
// Keys `direction` and sets its number due as `selector` says.
void PrepareProfile2Stream(std::uint8_t selector, Profile2Stream* direction);

// The profile-2 channel of the profile2_handshake and profile2_exits targets: TO.QM2 between the
// library's end at QM2 (the process's queue manager, a receiver, which writes message 1) and QM1 on
// the core (a sender), with the fixed keys above.
const test::Profile2Pairing& Profile2FuzzPairing();
// Writes QM2's profile-2 key files for that channel into KeyFolder(), once (after SetUpLibrary).
void WriteProfile2FuzzKeys();

}  // namespace karvelin::fuzz

#define KARVELIN_FUZZ_CHECK(condition)                                                                                 \
  ((condition) ? static_cast<void>(0) : ::karvelin::fuzz::Fail(#condition, __FILE__, __LINE__))
