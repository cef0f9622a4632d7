// One send-exit and one receive-exit call per segment, debug off, with the line of every call and
// without it (QUIET in SCYDATA), beside the envelope's own cost for the same content: what the
// exits add to sealing and opening.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "agent/channel_definition.h"
#include "base/bytes.h"
#include "base/exit_state.h"
#include "bench_keys.h"
#include "crypto/envelope.h"
#include "keys/channel_keys.h"
#include "mq/exit_buffer.h"
#include "pairs.h"
#include "platform/platform.h"
#include "segment/segment.h"
#include "support/library_exit.h"

namespace karvelin::bench {
namespace {

constexpr std::size_t kSegmentLengths[] = {300, 4096, 32 * 1024};

struct ExitSetup {
  ExitSetup() {
    // This process is both ends: it seals for the partner and opens what the partner sealed for it.
    const BenchKey own = NewBenchKey();
    const BenchKey partner = NewBenchKey();
    sender = test::EndKeys(own, partner);
    receiver = test::EndKeys(partner, own);
    // This process plays both ends: the sending end of TO.QM2 and the receiving end of FROM.QM1.
    KeysOfChannel("TO.QM2").Install(std::shared_ptr<const KeyStore>(&sender, [](const KeyStore*) {}));
    KeysOfChannel("FROM.QM1").Install(std::shared_ptr<const KeyStore>(&receiver, [](const KeyStore*) {}));

    logs = std::filesystem::temp_directory_path() / ("karvelin-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(logs);
    (void)tools::platform::WriteEnvironment(kLogDirectoryVariable, (logs / "").string().c_str());
    (void)tools::platform::WriteEnvironment(kKeyDirectoryVariable, (logs / "").string().c_str());
    // The first call sets the process up, so that every line goes to the log folder above.
    MQCD definition = sending;
    test::LibraryExit(MQXT_CHANNEL_SEND_EXIT, &definition, "").Call(MQXR_MSG);
  }
  ~ExitSetup() {
    std::error_code ignored;
    std::filesystem::remove_all(logs, ignored);
  }
  KeyStore sender;
  KeyStore receiver;
  std::filesystem::path logs;
  MQCD sending = agent::MakeChannelDefinition(agent::ChannelOfType(MQCHT_SENDER, "TO.QM2", "QMBENCH"));
  MQCD receiving = agent::MakeChannelDefinition(agent::ChannelOfType(MQCHT_RECEIVER, "FROM.QM1", "QMBENCH"));
  // The same two channels with QUIET in SCYDATA: no line per call.
  MQCD quietSending = Quiet(sending);
  MQCD quietReceiving = Quiet(receiving);

  static MQCD Quiet(MQCD definition) {
    std::memset(definition.SecurityUserData, ' ', sizeof definition.SecurityUserData);
    std::memcpy(definition.SecurityUserData, "QUIET", 5);
    return definition;
  }
};

ExitSetup& Setup() {
  static ExitSetup setup;
  return setup;
}

struct SegmentWork {
  explicit SegmentWork(std::size_t length) : plain(length), agent(length), content(length), opened(length + 300) {
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 13);
    std::vector<std::uint8_t> copy = plain;
    const SegmentResult result = SealSegment(copy.data(), static_cast<MQLONG>(length), Setup().sender);
    if (result.buffer == nullptr) std::abort();
    sealed.assign(result.buffer, result.buffer + result.length);
    void* buffer = result.buffer;
    FreeExitBuffer(&buffer, nullptr);
    arriving = sealed;
    ByteReader reader(std::span<const std::uint8_t>(sealed.data(), sealed.size()));
    SealedBlock sealedBlock;
    if (!reader.Skip(kSegmentMarkerOffset + sizeof kSegmentMarker) || !ReadSealedBlock(reader, &sealedBlock)) {
      std::abort();
    }
    fingerprint = FingerprintOf(sealedBlock);
    ciphertext.resize(CiphertextLength(length));
    // The envelope's share of the same segment: the bytes after the agent's 8.
    std::vector<std::uint8_t> body(plain.begin() + 8, plain.end());
    std::uint32_t n = 0;
    if (SealContent(ciphertext.data(), &n, body.data(), static_cast<std::uint32_t>(body.size()),
                    Setup().sender.partnerPublic, Setup().sender.ownPrivate, &block) != 0) {
      std::abort();
    }
    ciphertext.resize(n);
  }
  std::vector<std::uint8_t> plain, agent, content, opened, sealed, arriving, ciphertext;
  SealedBlock block;
  BlockFingerprint fingerprint{};
  // The exit instances, as the agent keeps them.
  test::LibraryExit send{MQXT_CHANNEL_SEND_EXIT, &Setup().sending, ""};
  test::LibraryExit receive{MQXT_CHANNEL_RCV_EXIT, &Setup().receiving, ""};
  test::LibraryExit quietSend{MQXT_CHANNEL_SEND_EXIT, &Setup().quietSending, ""};
  test::LibraryExit quietReceive{MQXT_CHANNEL_RCV_EXIT, &Setup().quietReceiving, ""};
};

// The receive exit refuses a sealed block it opened before. The calls play one segment again and
// again, so each call's block is forgotten after it, in a record that other blocks keep full, as
// a busy process keeps it.
void FillOpenedRecord() {
  static const bool filled = [] {
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i < OpenedBlockRecord::kCapacity; ++i) {
      BlockFingerprint entry;
      for (auto& byte : entry) byte = static_cast<std::uint8_t>(random());
      (void)OpenedBlocks().AddIfNew(entry);
    }
    return true;
  }();
  (void)filled;
}

// The agent's buffer holds exactly the segment.
void CallExit(test::LibraryExit& instance, std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& from) {
  std::memcpy(data.data(), from.data(), from.size());
  if (instance.CallInPlace(MQXR_XMIT, std::span(data).first(from.size()), static_cast<MQLONG>(from.size())) !=
          MQXCC_OK ||
      instance.parms().ExitResponse2 != MQXR2_USE_EXIT_BUFFER) {
    std::abort();
  }
}

void SendExitCall(SegmentWork& w) { CallExit(w.send, w.agent, w.plain); }

void ReceiveExitCall(SegmentWork& w) {
  CallExit(w.receive, w.arriving, w.sealed);
  OpenedBlocks().Forget(w.fingerprint);
}

void QuietSendExitCall(SegmentWork& w) { CallExit(w.quietSend, w.agent, w.plain); }

void QuietReceiveExitCall(SegmentWork& w) {
  CallExit(w.quietReceive, w.arriving, w.sealed);
  OpenedBlocks().Forget(w.fingerprint);
}

void EnvelopeSeal(SegmentWork& w) {
  const std::size_t body = w.plain.size() - 8;
  std::memcpy(w.content.data(), w.plain.data() + 8, body);
  std::uint32_t n = 0;
  SealedBlock block;
  if (SealContent(w.opened.data(), &n, w.content.data(), static_cast<std::uint32_t>(body), Setup().sender.partnerPublic,
                  Setup().sender.ownPrivate, &block) != 0) {
    std::abort();
  }
}

void EnvelopeOpen(SegmentWork& w) {
  std::uint32_t length = 0;
  if (OpenContent(w.opened.data(), &length, w.ciphertext.data(), static_cast<std::uint32_t>(w.ciphertext.size()),
                  Setup().receiver.partnerPublic, Setup().receiver.ownPrivate, w.block) != 0) {
    std::abort();
  }
}

SegmentWork& WorkOf(std::size_t length) {
  // The set-up first: its first call makes the library's own records (the log writer among them),
  // so the works, made after them, go before them at the process's exit, and their exit instances'
  // last calls (MQXR_TERM) still find them.
  (void)Setup();
  static std::vector<std::unique_ptr<SegmentWork>> works;
  for (auto& w : works) {
    if (w->plain.size() == length) return *w;
  }
  works.push_back(std::make_unique<SegmentWork>(length));
  return *works.back();
}

void RunExit(benchmark::State& state, void (*operation)(SegmentWork&)) {
  SegmentWork& w = WorkOf(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) operation(w);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SendExit(benchmark::State& state) { RunExit(state, SendExitCall); }
void BM_ReceiveExit(benchmark::State& state) {
  FillOpenedRecord();
  RunExit(state, ReceiveExitCall);
}

void SegmentLengths(benchmark::internal::Benchmark* benchmark) {
  for (std::size_t length : kSegmentLengths) benchmark->Arg(static_cast<std::int64_t>(length));
}

BENCHMARK(BM_SendExit)->Apply(SegmentLengths);
BENCHMARK(BM_ReceiveExit)->Apply(SegmentLengths);

void ExitPairs() {
  for (std::size_t length : kSegmentLengths) {
    SegmentWork* w = &WorkOf(length);
    AddPair({"send-exit", length, [w] { SendExitCall(*w); }, [w] { EnvelopeSeal(*w); }});
  }
  for (std::size_t length : kSegmentLengths) {
    SegmentWork* w = &WorkOf(length);
    FillOpenedRecord();
    AddPair({"receive-exit", length, [w] { ReceiveExitCall(*w); }, [w] { EnvelopeOpen(*w); }});
  }
  for (std::size_t length : kSegmentLengths) {
    SegmentWork* w = &WorkOf(length);
    AddPair({"quiet-send-exit", length, [w] { QuietSendExitCall(*w); }, [w] { EnvelopeSeal(*w); }});
  }
  for (std::size_t length : kSegmentLengths) {
    SegmentWork* w = &WorkOf(length);
    FillOpenedRecord();
    AddPair({"quiet-receive-exit", length, [w] { QuietReceiveExitCall(*w); }, [w] { EnvelopeOpen(*w); }});
  }
}

const bool registered = RegisterPairs(ExitPairs);

}  // namespace
}  // namespace karvelin::bench
