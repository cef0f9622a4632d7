#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>

#include "agent/channel_definition.h"
#include "base/exit_state.h"
#include "base/status.h"
#include "keytool/key_material.h"
#include "mq/channel_roles.h"
#include "platform/platform.h"
#include "port/port.h"
#include "support/library_exit.h"

namespace karvelin::fuzz {

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "karvelin fuzz set-up: %s\n", what.c_str());
  std::abort();
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

PkeyHandle ReadPemKey(const std::filesystem::path& path) {
  std::string text;
  std::string error;
  if (!std::filesystem::exists(path) || !keytool::ReadFile(path, &text, &error)) return nullptr;
  return keytool::ParsePem(text, true, &error);
}

// The key pair kept in the build folder under `name`, made there by whichever process needs it
// first. Processes may start at once (ctest runs the replays in parallel): a file is written whole
// or not at all and never replaced, so everyone ends up with the key of the first writer.
PkeyHandle CachedKey(const std::string& name, int bits) {
  // KARVELIN_FUZZ_KEYS names another build's key folder, to replay inputs found with its keys.
  std::string override;
  const std::filesystem::path folder = port::ReadEnvironment("KARVELIN_FUZZ_KEYS", &override)
                                           ? std::filesystem::path(override)
                                           : std::filesystem::path(KARVELIN_FUZZ_KEY_DIR);
  const std::filesystem::path path = folder / (name + "-" + std::to_string(bits) + ".pem");
  if (PkeyHandle key = ReadPemKey(path)) return key;
  std::string error;
  PkeyHandle made = keytool::GenerateKeyPair(bits, &error);
  if (made == nullptr) Die(error);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string pem = keytool::PrivateKeyPem(made.get());
  if (!keytool::WriteFileAtomically(path, Bytes(pem), false, true, &error)) {
    if (PkeyHandle theirs = ReadPemKey(path)) return theirs;
    std::fprintf(stderr, "karvelin fuzz set-up: %s; using a key of this process only\n", error.c_str());
  }
  return made;
}

KeyPair MakeKeyPair(const std::string& name, int bits) {
  KeyPair pair;
  pair.pkey = CachedKey(name, bits);
  std::string error;
  if (!keytool::ToPrivateRecord(pair.pkey.get(), &pair.privateRecord, &error)) Die(name + ": " + error);
  pair.publicRecord = PublicPart(pair.privateRecord);
  return pair;
}

std::filesystem::path LogFile() {
  return ScratchFolder() / "logs" / (std::string(kReceiverQueueManager) + kLogFileSuffix);
}

void RemoveScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchFolder(), ignored);
}

}  // namespace

const KeyPair& AuthorityKeys() {
  static const KeyPair keys = MakeKeyPair("authority", 1024);
  return keys;
}

const KeyPair& SenderKeys() {
  static const KeyPair keys = MakeKeyPair("qm1", 512);
  return keys;
}

const KeyPair& ReceiverKeys() {
  static const KeyPair keys = MakeKeyPair("qm2", 512);
  return keys;
}

KeyStore MakeStore(const KeyPair& own, const KeyPair& partner) {
  KeyStore store = test::EndKeys(own, partner, &AuthorityKeys());
  if (!store.ownPrivate.usable() || !store.partnerPublic.usable()) Die("the toolkit refused a fuzzing key");
  return store;
}

const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::filesystem::path candidate = base / ("karvelin-fuzz-" + std::to_string(random()));
      std::error_code failed;
      if (std::filesystem::create_directory(candidate, failed)) return candidate;
    }
    Die("cannot make a scratch folder in " + base.string());
  }();
  return folder;
}

const std::string& KeyFolder() {
  static const std::string folder = (ScratchFolder() / "keys" / "").string();
  return folder;
}

void SetUpLibrary() {
  static const bool done = [] {
    const std::filesystem::path& scratch = ScratchFolder();
    // KARVELIN_FUZZ_KEEP_SCRATCH keeps the folder, with the library's log, for a look afterwards.
    std::string keep;
    if (port::ReadEnvironment("KARVELIN_FUZZ_KEEP_SCRATCH", &keep)) {
      std::fprintf(stderr, "karvelin fuzz: scratch folder %s is kept\n", scratch.string().c_str());
    } else {
      std::atexit(RemoveScratchFolder);
    }
    std::filesystem::create_directories(scratch / "logs");
    std::filesystem::create_directories(scratch / "keys");
    const std::string logs = (scratch / "logs" / "").string();
    if (!tools::platform::WriteEnvironment(kLogDirectoryVariable, logs.c_str()) ||
        !tools::platform::WriteEnvironment(kKeyDirectoryVariable, KeyFolder().c_str())) {
      Die("cannot set the library's folder variables");
    }
    MQCD definition = ChannelDefinition(MQCHT_RECEIVER);
    test::LibraryExit(MQXT_CHANNEL_MSG_EXIT, &definition, "").Call(MQXR_MSG);
    if (std::string_view(GetExitState().logPath) != LogFile().string()) {
      Die("the log did not move to the scratch folder");
    }
    return true;
  }();
  (void)done;
}

void TrimLog() {
  static std::uint32_t calls = 0;
  if (++calls % 256 != 0) return;
  std::error_code failed;
  const std::filesystem::path log = LogFile();
  if (std::filesystem::file_size(log, failed) > (32u << 20) && !failed) std::filesystem::resize_file(log, 0, failed);
}

MQLONG ChannelTypeOf(std::uint8_t byte) {
  const std::span<const MQLONG> types = KnownChannelTypes();
  return types[byte % types.size()];
}

std::uint8_t ChannelTypeByte(MQLONG type) {
  const std::span<const MQLONG> types = KnownChannelTypes();
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i] == type) return static_cast<std::uint8_t>(i);
  }
  Fail("the library has no row for the channel type", __FILE__, __LINE__);
}

MQCD ChannelDefinition(MQLONG channelType) {
  agent::ChannelSettings settings = agent::ChannelOfType(channelType, kChannel, kReceiverQueueManager);
  settings.securityExit = settings.sendExit = settings.receiveExit = "libkarvelin.so(ChannelExit)";
  settings.securityUserData = "DEBUG";
  return agent::MakeChannelDefinition(settings);
}

MQCXP ExitParameters(MQLONG exitId, MQLONG reason) {
  MQCXP parms;
  std::memset(&parms, 0, sizeof parms);
  std::memcpy(parms.StrucId, MQCXP_STRUC_ID, sizeof parms.StrucId);
  parms.Version = MQCXP_VERSION_9;
  parms.ExitId = exitId;
  parms.ExitReason = reason;
  parms.MaxSegmentLength = 32768;
  parms.ExitNumber = 1;
  std::memset(parms.ExitData, ' ', sizeof parms.ExitData);
  std::memset(parms.PartnerName, ' ', sizeof parms.PartnerName);
  return parms;
}

test::DirectCall FirstCallOf(MQLONG exitId, MQLONG channelType) {
  test::DirectCall call(exitId, MQXR_INIT, ChannelDefinition(channelType));
  call.parms = ExitParameters(exitId, MQXR_INIT);
  return call;
}

bool WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

bool IsKnownStatus(int status) {
  if (status == status::kOk) return true;
  const std::span<const int> all = status::AllStatuses();
  return std::find(all.begin(), all.end(), status) != all.end();
}

namespace {

std::array<std::uint8_t, noise::kKeySize> NoiseKeyBytes(std::uint8_t seed) {
  std::array<std::uint8_t, noise::kKeySize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 29);
  return bytes;
}

}  // namespace

NoiseEnds::NoiseEnds() : initiatorEphemeral(NoiseKeyBytes(3)) {
  KARVELIN_FUZZ_CHECK(noise::MakeKeyPair(NoiseKeyBytes(1), &initiator) == status::kOk);
  KARVELIN_FUZZ_CHECK(noise::MakeKeyPair(NoiseKeyBytes(2), &responder) == status::kOk);
}

const NoiseEnds& NoiseFuzzEnds() {
  static const NoiseEnds ends;
  return ends;
}

noise::Cipher NoiseCipherOf(std::uint8_t selector) {
  return (selector & 1) == 0 ? noise::Cipher::kAesGcm : noise::Cipher::kChaChaPoly;
}

void PrepareProfile2Stream(std::uint8_t selector, Profile2Stream* direction) {
  KARVELIN_FUZZ_CHECK(direction->cipherState()->InitializeKey(noise::Cipher::kAesGcm, kProfile2SegmentKey) ==
                      status::kOk);
  direction->SkipTo(kProfile2SegmentDue[(selector >> 1) & 3]);
}

const test::Profile2Pairing& Profile2FuzzPairing() {
  static const test::Profile2Pairing pairing{.channel = kChannel,
                                             .libraryQueueManager = kReceiverQueueManager,
                                             .partnerQueueManager = kSenderQueueManager,
                                             .libraryType = MQCHT_RECEIVER,
                                             .partnerType = MQCHT_SENDER,
                                             .libraryKey = kProfile2ReceiverKey,
                                             .partnerKey = kProfile2SenderKey,
                                             .authoritySeed = kProfile2AuthoritySeed};
  return pairing;
}

void WriteProfile2FuzzKeys() {
  static const bool written = [] {
    if (test::WriteProfile2EndKeys(KeyFolder(), Profile2FuzzPairing()) != status::kOk) {
      Die("cannot write the profile-2 key files");
    }
    return true;
  }();
  (void)written;
}

}  // namespace karvelin::fuzz
