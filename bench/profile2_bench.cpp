// Profile 2: its segments sealed and opened on the core beside the same AES-256-GCM straight on
// OpenSSL's EVP interface with one context keyed once; one call of the send or receive exit of a
// profile-2 channel whose handshake passed beside the core's seal or open of the same segment; and
// one end's CPU for a whole handshake through its security exit beside the same Noise messages
// built and read on the core (Profile2Handshake). The handshakes' partner is the core, in this
// process (tests/support/profile2_end.h); its work is left out of every measurement.
#include <openssl/evp.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/exit_state.h"
#include "base/status.h"
#include "crypto/curve25519.h"
#include "exit/channel_exit.h"
#include "segment/profile2_segment.h"
#include "handshake/profile2_handshake.h"
#include "mq/profile2_sessions.h"
#include "pairs.h"
#include "platform/platform.h"
#include "support/profile2_end.h"

namespace karvelin::bench {
namespace {

using test::LibraryExit;
using test::Profile2CorePartner;
using test::Profile2Pairing;

constexpr std::size_t kSegmentLengths[] = {0, 284, 300, 4096, 32 * 1024, 1024 * 1024};
constexpr std::size_t kExitLengths[] = {300, 4096, 32 * 1024};
constexpr std::array<std::uint8_t, 32> kSegmentKey = {'p', '2', '-', 'b', 'e', 'n', 'c', 'h'};

void Check(bool ok) {
  if (!ok) std::abort();
}

// --- Segments on the core and on EVP -------------------------------------------------------------

// The nonce as Noise makes it for AES-GCM: 4 zero bytes, then the number, high byte first.
std::array<std::uint8_t, 12> Nonce(std::uint64_t number) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i)
    nonce[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number >> (56 - 8 * i));
  return nonce;
}

struct SegmentWork {
  explicit SegmentWork(std::size_t length)
      : plain(length), sealed(length + kProfile2SealSize), out(length + kProfile2SealSize) {
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
    Check(sealer.cipherState()->InitializeKey(noise::Cipher::kAesGcm, kSegmentKey) == status::kOk);
    Check(opener.cipherState()->InitializeKey(noise::Cipher::kAesGcm, kSegmentKey) == status::kOk);
    Profile2Stream first;
    Check(first.cipherState()->InitializeKey(noise::Cipher::kAesGcm, kSegmentKey) == status::kOk);
    Profile2SegmentResult result;
    Check(SealProfile2Segment(&first, plain, sealed, &result) == status::kOk);
    cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    sealing = EVP_CIPHER_CTX_new();
    opening = EVP_CIPHER_CTX_new();
    Check(cipher != nullptr && sealing != nullptr && opening != nullptr &&
          EVP_EncryptInit_ex2(sealing, cipher, kSegmentKey.data(), nullptr, nullptr) == 1 &&
          EVP_DecryptInit_ex2(opening, cipher, kSegmentKey.data(), nullptr, nullptr) == 1);
  }
  std::vector<std::uint8_t> plain, sealed, out;
  Profile2Stream sealer, opener;
  std::uint64_t evpNumber = 0;
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* sealing = nullptr;
  EVP_CIPHER_CTX* opening = nullptr;
};

SegmentWork& SegmentOf(std::size_t length) {
  static std::vector<std::unique_ptr<SegmentWork>> works;
  for (auto& w : works) {
    if (w->plain.size() == length) return *w;
  }
  works.push_back(std::make_unique<SegmentWork>(length));
  return *works.back();
}

void CoreSeal(SegmentWork& w) {
  Profile2SegmentResult result;
  Check(SealProfile2Segment(&w.sealer, w.plain, w.out, &result) == status::kOk);
}

// The segment numbered 0, opened again and again: the number due goes back to 0 after each.
void CoreOpen(SegmentWork& w) {
  Profile2SegmentResult result;
  Check(OpenProfile2Segment(&w.opener, w.sealed, w.out, &result) == status::kOk);
  w.opener.SkipTo(0);
}

// The same layout straight on EVP: the clear header, the ciphertext, the marker, n and the tag,
// the header, marker and n as associated data.
void EvpSeal(SegmentWork& w) {
  const std::size_t length = w.plain.size();
  const std::size_t head = std::min(length, kProfile2ClearHeader);
  const std::uint64_t number = w.evpNumber++;
  std::uint8_t* out = w.out.data();
  if (head != 0) std::memcpy(out, w.plain.data(), head);  // the 0-byte row has no data at all
  ByteWriter trailer(std::span<std::uint8_t>(out + length, 9));
  trailer.WriteU8(kProfile2SealMarker);
  trailer.WriteU64LE(number);
  const auto nonce = Nonce(number);
  int produced = 0;
  Check(EVP_EncryptInit_ex2(w.sealing, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
        EVP_EncryptUpdate(w.sealing, nullptr, &produced, out, static_cast<int>(head)) == 1 &&
        EVP_EncryptUpdate(w.sealing, nullptr, &produced, out + length, 9) == 1 &&
        EVP_EncryptUpdate(w.sealing, out + head, &produced, w.plain.data() + head, static_cast<int>(length - head)) ==
            1 &&
        EVP_EncryptFinal_ex(w.sealing, out + length + 9, &produced) == 1 &&
        EVP_CIPHER_CTX_ctrl(w.sealing, EVP_CTRL_AEAD_GET_TAG, 16, out + length + 9) == 1);
}

void EvpOpen(SegmentWork& w) {
  const std::size_t length = w.plain.size();
  const std::size_t head = std::min(length, kProfile2ClearHeader);
  const std::uint8_t* in = w.sealed.data();
  std::uint8_t* out = w.out.data();
  ByteReader trailer(std::span<const std::uint8_t>(in + length, 9));
  std::uint8_t marker = 0;
  std::uint64_t number = 0;
  Check(trailer.ReadU8(&marker) && marker == kProfile2SealMarker && trailer.ReadU64LE(&number) && number == 0);
  const auto nonce = Nonce(number);
  int produced = 0;
  std::memcpy(out, in, head);
  Check(EVP_DecryptInit_ex2(w.opening, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
        EVP_DecryptUpdate(w.opening, nullptr, &produced, in, static_cast<int>(head)) == 1 &&
        EVP_DecryptUpdate(w.opening, nullptr, &produced, in + length, 9) == 1 &&
        EVP_DecryptUpdate(w.opening, out + head, &produced, in + head, static_cast<int>(length - head)) == 1 &&
        EVP_CIPHER_CTX_ctrl(w.opening, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<std::uint8_t*>(in) + length + 9) == 1 &&
        EVP_DecryptFinal_ex(w.opening, out + length, &produced) == 1);
}

// --- The exits ------------------------------------------------------------------------------------

// A profile-2 channel of this process's library, as a receiving end (it writes message 1), its
// partner on the core. Each session serves one exit's rows: a direction is bound once per session.
struct Channel {
  explicit Channel(const Profile2Pairing& pairing)
      : definition(test::Profile2Definition(pairing)),
        security(MQXT_CHANNEL_SEC_EXIT, &definition, pairing.partnerQueueManager),
        sendExit(MQXT_CHANNEL_SEND_EXIT, &definition, pairing.partnerQueueManager),
        receiveExit(MQXT_CHANNEL_RCV_EXIT, &definition, pairing.partnerQueueManager) {
    Check(test::RunProfile2Handshake(pairing, security, partner));
  }
  MQCD definition;
  LibraryExit security;
  LibraryExit sendExit;  // the rows use one of the two
  LibraryExit receiveExit;
  Profile2CorePartner partner;
};

struct ExitSetup {
  ExitSetup() {
    // The process's first call, unless another file's set-up made it: logs and keys in a scratch
    // folder, then the profile-2 key files where the process reads keys.
    scratch = std::filesystem::temp_directory_path() / ("karvelin-bench-p2-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(scratch);
    (void)tools::platform::WriteEnvironment(kLogDirectoryVariable, (scratch / "").string().c_str());
    (void)tools::platform::WriteEnvironment(kKeyDirectoryVariable, (scratch / "").string().c_str());
    pairing.channel = "P2.BENCH";
    pairing.libraryQueueManager = "QMBENCH";
    pairing.partnerQueueManager = "QMPEER";
    pairing.libraryKey = {'b', 'e', 'n', 'c', 'h', '-', 'l', 'i', 'b'};
    pairing.partnerKey = {'b', 'e', 'n', 'c', 'h', '-', 'p', 'e', 'e', 'r'};
    pairing.authoritySeed = {'b', 'e', 'n', 'c', 'h', '-', 'a', 'u', 't', 'h'};
    Check(test::StartProfile2LibraryEnd(&pairing, "") == status::kOk);
    sending = std::make_unique<Channel>(pairing);
    receiving = std::make_unique<Channel>(pairing);
    Check(sending->sendExit.Call(MQXR_INIT).exitResponse == MQXCC_OK);
    Check(receiving->receiveExit.Call(MQXR_INIT).exitResponse == MQXCC_OK);
    // The partner's name, which the host puts into PartnerName at every call after MQXR_INIT, for
    // the calls of XmitInPlace.
    for (LibraryExit* exit : {&sending->sendExit, &receiving->receiveExit}) {
      MQCXP& parms = exit->parms();
      std::memset(parms.PartnerName, ' ', sizeof parms.PartnerName);
      std::memcpy(parms.PartnerName, pairing.partnerQueueManager.data(),
                  std::min(pairing.partnerQueueManager.size(), sizeof parms.PartnerName));
    }
    Check(Profile2SessionTable::OfProcess().Bind(receiving->definition, Profile2Direction::kSend, &receivingSession) ==
          status::kOk);
  }
  ~ExitSetup() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }
  std::filesystem::path scratch;
  Profile2Pairing pairing;
  std::unique_ptr<Channel> sending;
  std::unique_ptr<Channel> receiving;
  // The receiving session, for setting its number due back after each segment.
  std::shared_ptr<Profile2Session> receivingSession;
};

ExitSetup& Setup() {
  static ExitSetup setup;
  return setup;
}

struct ExitWork {
  explicit ExitWork(std::size_t length)
      : plain(length), wire(length + kProfile2SealSize), agent(length + kProfile2SealSize) {
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // Segment 0 of the partner's sending direction, which the receiving exit opens again and again.
    Profile2Stream& partnerSend = Setup().receiving->partner.send;
    partnerSend.SkipTo(0);
    Profile2SegmentResult result;
    Check(SealProfile2Segment(&partnerSend, plain, wire, &result) == status::kOk);
    Check(coreSend.cipherState()->InitializeKey(noise::Cipher::kAesGcm, kSegmentKey) == status::kOk);
    Check(coreReceive.cipherState()->InitializeKey(noise::Cipher::kAesGcm, kSegmentKey) == status::kOk);
    Profile2Stream first;
    Check(first.cipherState()->InitializeKey(noise::Cipher::kAesGcm, kSegmentKey) == status::kOk);
    coreWire.resize(wire.size());
    Check(SealProfile2Segment(&first, plain, coreWire, &result) == status::kOk);
  }
  std::vector<std::uint8_t> plain, wire, agent, coreWire;
  Profile2Stream coreSend, coreReceive;
};

ExitWork& ExitWorkOf(std::size_t length) {
  static std::vector<std::unique_ptr<ExitWork>> works;
  for (auto& w : works) {
    if (w->plain.size() == length) return *w;
  }
  works.push_back(std::make_unique<ExitWork>(length));
  return *works.back();
}

// One MQXR_XMIT call of an exit instance straight on the library's entry, with the instance's own
// MQCXP and its channel's definition. The host's CallInPlace would also copy the definition (about
// 2 KB) in and its exit data fields back out at every call, as the channel agent does: that is the
// agent's work, not the library's, so the exit rows leave it out. The fields MQ sets on entry are
// set as CallInPlace sets them; PartnerName holds the partner's name since ExitSetup.
MQLONG XmitInPlace(LibraryExit& exit, MQCD& definition, std::span<std::uint8_t> agent, MQLONG dataLength) {
  MQCXP& parms = exit.parms();
  parms.ExitReason = MQXR_XMIT;
  parms.ExitResponse2 = MQXR2_USE_AGENT_BUFFER;
  parms.Feedback = 0;
  MQLONG agentLength = static_cast<MQLONG>(agent.size());
  MQLONG exitBufferLength = 0;
  MQPTR exitBuffer = nullptr;
  karvelin::ChannelExit(&parms, &definition, &dataLength, &agentLength, agent.data(), &exitBufferLength, &exitBuffer);
  Check(exitBuffer == nullptr);
  return dataLength;
}

// The agent's buffer holds the segment and the 25 bytes the send exit asked for after it. The
// segment is sealed in place as it lies, whatever the previous call left there: sealing takes the
// same work whatever the bytes, so neither side of the pair copies the segment in (at 32 KiB the
// copy alone takes about 200 ns, work of the agent's and not the exit's).
void SendExitCall(ExitWork& w) {
  ExitSetup& s = Setup();
  LibraryExit& exit = s.sending->sendExit;
  const MQLONG length = XmitInPlace(exit, s.sending->definition, w.agent, static_cast<MQLONG>(w.plain.size()));
  Check(exit.parms().ExitResponse == MQXCC_OK && length == static_cast<MQLONG>(w.wire.size()));
}

void CoreSealInPlace(ExitWork& w) {
  Profile2SegmentResult result;
  Check(SealProfile2Segment(&w.coreSend, std::span(w.agent).first(w.plain.size()), w.agent, &result) == status::kOk);
}

void ReceiveExitCall(ExitWork& w) {
  ExitSetup& s = Setup();
  std::memcpy(w.agent.data(), w.wire.data(), w.wire.size());
  LibraryExit& exit = s.receiving->receiveExit;
  const MQLONG length = XmitInPlace(exit, s.receiving->definition, w.agent, static_cast<MQLONG>(w.wire.size()));
  Check(exit.parms().ExitResponse == MQXCC_OK && length == static_cast<MQLONG>(w.plain.size()));
  std::lock_guard lock(s.receivingSession->DirectionLock(Profile2Direction::kReceive));
  s.receivingSession->Stream(Profile2Direction::kReceive).SkipTo(0);
}

void CoreOpenInPlace(ExitWork& w) {
  std::memcpy(w.agent.data(), w.coreWire.data(), w.coreWire.size());
  Profile2SegmentResult result;
  Check(OpenProfile2Segment(&w.coreReceive, std::span(w.agent).first(w.coreWire.size()), w.agent, &result) ==
        status::kOk);
  w.coreReceive.SkipTo(0);
}

// --- The handshake --------------------------------------------------------------------------------

double ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Measures what runs between Start() and Stop() only.
struct CpuTimer {
  void Start() { started = ThreadCpuNanoseconds(); }
  void Stop() { total += ThreadCpuNanoseconds() - started; }
  double started = 0;
  double total = 0;
};

// One handshake with the library's end in `role` (its security exit's MQXR_INIT, its steps and
// MQXR_TERM), the core's share untimed.
void ExitHandshake(bool initiator, CpuTimer& timer) {
  ExitSetup& s = Setup();
  Profile2Pairing pairing = s.pairing;
  pairing.libraryType = initiator ? MQCHT_RECEIVER : MQCHT_SENDER;
  pairing.partnerType = initiator ? MQCHT_SENDER : MQCHT_RECEIVER;
  MQCD definition = test::Profile2Definition(pairing);
  LibraryExit security(MQXT_CHANNEL_SEC_EXIT, &definition, pairing.partnerQueueManager);
  Profile2CorePartner partner;
  std::vector<std::uint8_t> message(kProfile2MessageSize);
  std::uint32_t refusal = 0;
  if (!initiator) {
    Check(partner.Start(pairing, true) == status::kOk && partner.handshake.Write(message) == status::kOk);
  }
  // The agent buffer holds the message the call takes, as MQ's does; the exit's own comes back in
  // its exit buffer.
  timer.Start();
  Check(security.CallInPlace(MQXR_INIT, {}, 0) == MQXCC_OK);
  if (initiator) {
    Check(security.CallInPlace(MQXR_INIT_SEC, {}, 0) == MQXCC_SEND_AND_REQUEST_SEC_MSG);
    timer.Stop();
    Check(partner.Start(pairing, false) == status::kOk &&
          partner.handshake.Read(static_cast<const std::uint8_t*>(security.exitBuffer()),
                                 static_cast<std::size_t>(security.dataLength()), &refusal) == status::kOk &&
          partner.handshake.Write(message) == status::kOk);
    timer.Start();
    Check(security.CallInPlace(MQXR_SEC_MSG, message, static_cast<MQLONG>(message.size())) == MQXCC_OK);
  } else {
    Check(security.CallInPlace(MQXR_SEC_MSG, message, static_cast<MQLONG>(message.size())) == MQXCC_SEND_SEC_MSG);
  }
  security.CallInPlace(MQXR_TERM, {}, 0);
  timer.Stop();
}

// The same end's messages on the core: its handshake started with its static key made once, its
// message written and the partner's read, then both directions' keys.
void CoreHandshake(bool initiator, CpuTimer& timer) {
  ExitSetup& s = Setup();
  Profile2Pairing pairing = s.pairing;
  pairing.libraryType = initiator ? MQCHT_RECEIVER : MQCHT_SENDER;
  pairing.partnerType = initiator ? MQCHT_SENDER : MQCHT_RECEIVER;
  static noise::KeyPair ownStatic;
  static const bool made = noise::MakeKeyPair(s.pairing.libraryKey, &ownStatic) == status::kOk;
  Check(made);
  static const test::Profile2Bytes partnerPublic = [&s] {
    test::Profile2Bytes key{};
    Check(X25519PublicFromPrivate(s.pairing.partnerKey, key) == status::kOk);
    return key;
  }();
  const Profile2Names names{pairing.channel, initiator ? pairing.libraryQueueManager : pairing.partnerQueueManager,
                            initiator ? pairing.partnerQueueManager : pairing.libraryQueueManager};
  const noise::Role role = initiator ? noise::Role::kInitiator : noise::Role::kResponder;
  Profile2Handshake end;
  Profile2Stream send, receive;
  Profile2CorePartner partner;
  std::array<std::uint8_t, kProfile2MessageSize> mine{};
  std::array<std::uint8_t, kProfile2MessageSize> theirs{};
  std::uint32_t refusal = 0;
  if (initiator) {
    timer.Start();
    Check(end.Start(role, ownStatic, partnerPublic, names, pairing.libraryType) == status::kOk &&
          end.Write(mine) == status::kOk);
    timer.Stop();
    Check(partner.Start(pairing, false) == status::kOk &&
          partner.handshake.Read(mine.data(), mine.size(), &refusal) == status::kOk &&
          partner.handshake.Write(theirs) == status::kOk);
    timer.Start();
    Check(end.Read(theirs.data(), theirs.size(), &refusal) == status::kOk &&
          end.Finish(&send, &receive) == status::kOk);
    timer.Stop();
  } else {
    Check(partner.Start(pairing, true) == status::kOk && partner.handshake.Write(theirs) == status::kOk);
    timer.Start();
    Check(end.Start(role, ownStatic, partnerPublic, names, pairing.libraryType) == status::kOk &&
          end.Read(theirs.data(), theirs.size(), &refusal) == status::kOk && end.Write(mine) == status::kOk &&
          end.Finish(&send, &receive) == status::kOk);
    timer.Stop();
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Rounds of about 10 ms of CPU each, the two sides in random order, as the pairs are run.
void PrintHandshakeRow(const char* operation, bool initiator, double seconds) {
  std::mt19937 random(initiator ? 21 : 22);
  CpuTimer warm;
  for (int i = 0; i < 3; ++i) {
    ExitHandshake(initiator, warm);
    CoreHandshake(initiator, warm);
  }
  const double estimate = std::max(warm.total / 6, 1000.0);
  const auto batch = std::max<std::size_t>(1, static_cast<std::size_t>(1e7 / estimate));
  const std::size_t rounds = std::clamp<std::size_t>(static_cast<std::size_t>(seconds * 1e9 / (2 * 1e7)), 7, 200);
  std::vector<double> library, baseline, ratios;
  for (std::size_t round = 0; round < rounds; ++round) {
    CpuTimer ours, theirs;
    const bool oursFirst = random() % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool runOurs = (side == 0) == oursFirst;
      for (std::size_t i = 0; i < batch; ++i) {
        if (runOurs) {
          ExitHandshake(initiator, ours);
        } else {
          CoreHandshake(initiator, theirs);
        }
      }
    }
    library.push_back(ours.total / static_cast<double>(batch));
    baseline.push_back(theirs.total / static_cast<double>(batch));
    ratios.push_back(library.back() / baseline.back());
  }
  std::printf("%s 0 %.0f %.0f %.2f\n", operation, Median(library), Median(baseline), Median(ratios));
  std::fflush(stdout);
}

void Profile2Pairs() {
  for (std::size_t length : kSegmentLengths) {
    SegmentWork* w = &SegmentOf(length);
    AddPair({"p2-seal", length, [w] { CoreSeal(*w); }, [w] { EvpSeal(*w); }});
  }
  for (std::size_t length : kSegmentLengths) {
    SegmentWork* w = &SegmentOf(length);
    AddPair({"p2-open", length, [w] { CoreOpen(*w); }, [w] { EvpOpen(*w); }});
  }
  // The exits' set-up is made when a row of theirs runs, so that other rows never load keys.
  for (std::size_t length : kExitLengths) {
    AddPair({"p2-send-exit", length, [length] { SendExitCall(ExitWorkOf(length)); },
             [length] { CoreSealInPlace(ExitWorkOf(length)); }});
  }
  for (std::size_t length : kExitLengths) {
    AddPair({"p2-receive-exit", length, [length] { ReceiveExitCall(ExitWorkOf(length)); },
             [length] { CoreOpenInPlace(ExitWorkOf(length)); }});
  }
  AddRow("p2-handshake-initiator", [](double seconds) { PrintHandshakeRow("p2-handshake-initiator", true, seconds); });
  AddRow("p2-handshake-responder", [](double seconds) { PrintHandshakeRow("p2-handshake-responder", false, seconds); });
}

const bool registered = RegisterPairs(Profile2Pairs);

}  // namespace
}  // namespace karvelin::bench
