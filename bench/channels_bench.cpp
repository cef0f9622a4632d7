// Aggregate sealing throughput of many channels in one process: N channels on N threads each
// seal one segment through the send exit (a round), against one channel sealing one alone. A
// ratio of 1.00 is perfect scaling.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "agent/channel_definition.h"
#include "base/exit_state.h"
#include "bench_keys.h"
#include "exit/channel_exit.h"
#include "keys/channel_keys.h"
#include "keys/key_files.h"
#include "mq/exit_buffer.h"
#include "pairs.h"
#include "platform/platform.h"

namespace karvelin::bench {
namespace {

constexpr int kChannelCounts[] = {1, 2, 4, 8};
constexpr std::size_t kSegmentLengths[] = {4096, 32 * 1024};

const KeyStore& SenderKeys() {
  static const KeyStore keys = test::EndKeys(NewBenchKey(), NewBenchKey());
  return keys;
}

std::string Name(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "CH%02d", index);
  return name;
}

// One channel's send exit, as the agent keeps it, with a segment to seal.
struct SendingChannel {
  SendingChannel(int index, std::size_t length) : plain(length), agent(length) {
    for (std::size_t i = 0; i < length; ++i) {
      plain[i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(index));
    }
    const std::string name = Name(index);
    definition = agent::MakeChannelDefinition(agent::ChannelOfType(MQCHT_SENDER, name, "QMBENCH"));
    parms.ExitId = MQXT_CHANNEL_SEND_EXIT;
    parms.Version = MQCXP_VERSION_9;
    KeysOfChannel(name).Install(std::shared_ptr<const KeyStore>(&SenderKeys(), [](const KeyStore*) {}));
  }
  void SealOne() {
    std::memcpy(agent.data(), plain.data(), plain.size());
    MQCD copy = definition;
    parms.ExitReason = MQXR_XMIT;
    MQLONG dataLength = static_cast<MQLONG>(plain.size());
    MQLONG agentLength = dataLength;
    karvelin::ChannelExit(&parms, &copy, &dataLength, &agentLength, agent.data(), &bufferLength, &buffer);
    if (parms.ExitResponse2 != MQXR2_USE_EXIT_BUFFER) std::abort();
  }
  std::vector<std::uint8_t> plain, agent;
  MQCD definition{};
  MQCXP parms{};
  MQPTR buffer = nullptr;
  MQLONG bufferLength = 0;
};

// N threads that each seal one segment of their own channel per round. Between rounds the threads
// spin for a while before they sleep: waking a sleeping thread can take longer than a seal on a
// virtual machine, and that would be measured instead of the library.
class Crew {
 public:
  Crew(int count, std::size_t length) : count_(count) {
    for (int i = 0; i < count; ++i) channels_.push_back(std::make_unique<SendingChannel>(i + 1, length));
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, i] {
        std::uint64_t seen = 0;
        for (;;) {
          for (int spin = 0; round_.load(std::memory_order_acquire) == seen && spin < 20000; ++spin) {
            std::this_thread::yield();
          }
          round_.wait(seen, std::memory_order_acquire);
          seen = round_.load(std::memory_order_acquire);
          if (stop_.load(std::memory_order_acquire)) return;
          channels_[static_cast<std::size_t>(i)]->SealOne();
          remaining_.fetch_sub(1, std::memory_order_acq_rel);
        }
      });
    }
  }
  ~Crew() {
    stop_.store(true, std::memory_order_release);
    round_.fetch_add(1, std::memory_order_acq_rel);
    round_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  void Round() {
    remaining_.store(count_, std::memory_order_release);
    round_.fetch_add(1, std::memory_order_acq_rel);
    round_.notify_all();
    while (remaining_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

 private:
  int count_;
  std::vector<std::unique_ptr<SendingChannel>> channels_;
  std::atomic<std::uint64_t> round_{0};
  std::atomic<int> remaining_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void PrepareProcess() {
  static const bool prepared = [] {
    const auto logs = std::filesystem::temp_directory_path() / "karvelin-bench-channels";
    std::filesystem::create_directories(logs);
    (void)tools::platform::WriteEnvironment(kLogDirectoryVariable, (logs / "").string().c_str());
    (void)tools::platform::WriteEnvironment(kKeyDirectoryVariable, (logs / "").string().c_str());
    return true;
  }();
  (void)prepared;
}

void ChannelPairs() {
  PrepareProcess();
  for (std::size_t length : kSegmentLengths) {
    auto alone = std::make_shared<SendingChannel>(99, length);
    for (int count : kChannelCounts) {
      // Each pair's threads exist only while its pair runs: idle crews would take cores.
      AddPair({"channels-" + std::to_string(count), length,
               [count, length] {
                 static std::unique_ptr<Crew> crew;
                 static int crewCount = 0;
                 static std::size_t crewLength = 0;
                 if (crew == nullptr || crewCount != count || crewLength != length) {
                   crew.reset();
                   crew = std::make_unique<Crew>(count, length);
                   crewCount = count;
                   crewLength = length;
                 }
                 crew->Round();
               },
               [alone] { alone->SealOne(); }});
    }
  }
}

const bool registered = RegisterPairs(ChannelPairs);

}  // namespace
}  // namespace karvelin::bench
