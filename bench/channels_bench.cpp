// Many channels in one process against as many processes of one channel each: N threads of this
// process each seal segments of a channel of their own through the send exit, as fast as they
// can for a fixed time, and N child processes (this program again, with --channel-child) each do
// the same with one channel for the same time. The two sides take turns in random order, and a
// row gives the median ratio of the processes' throughput to the threads': 1.00 means one process
// of N channels seals as fast as N processes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/channel_definition.h"
#include "base/exit_state.h"
#include "bench_keys.h"
#include "channels_bench.h"
#include "keys/channel_keys.h"
#include "keys/key_files.h"
#include "mq/exit_buffer.h"
#include "pairs.h"
#include "platform/platform.h"
#include "support/library_exit.h"

extern char** environ;

namespace karvelin::bench {
namespace {

constexpr std::size_t kSegmentLengths[] = {300, 4096, 32 * 1024};
constexpr int kRounds = 7;
constexpr int kReportDescriptor = 3;

using Clock = std::chrono::steady_clock;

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
  SendingChannel(int index, std::size_t length)
      : plain(length),
        agent(length),
        definition(agent::MakeChannelDefinition(agent::ChannelOfType(MQCHT_SENDER, Name(index), "QMBENCH"))) {
    for (std::size_t i = 0; i < length; ++i) {
      plain[i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(index));
    }
    KeysOfChannel(Name(index)).Install(std::shared_ptr<const KeyStore>(&SenderKeys(), [](const KeyStore*) {}));
  }
  void SealOne() {
    std::memcpy(agent.data(), plain.data(), plain.size());
    exit.CallInPlace(MQXR_XMIT, agent, static_cast<MQLONG>(plain.size()));
    if (exit.parms().ExitResponse2 != MQXR2_USE_EXIT_BUFFER) std::abort();
  }
  // Seals until `seconds` have passed; returns the segments sealed per second.
  double SealFor(double seconds) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::size_t count = 0;
    auto now = start;
    do {
      SealOne();
      ++count;
      now = Clock::now();
    } while (now < end);
    return static_cast<double>(count) / std::chrono::duration<double>(now - start).count();
  }
  std::vector<std::uint8_t> plain, agent;
  MQCD definition;
  test::LibraryExit exit{MQXT_CHANNEL_SEND_EXIT, &definition, ""};  // as the agent keeps it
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

// N channels on N threads of this process, started together; the segments sealed per second by
// all of them.
double ThreadsThroughput(int count, std::size_t length, double seconds) {
  std::vector<std::unique_ptr<SendingChannel>> channels;
  for (int i = 0; i < count; ++i) {
    channels.push_back(std::make_unique<SendingChannel>(i + 1, length));
    channels.back()->SealOne();  // the channel's first call sets it up
  }
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> rates(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      rates[static_cast<std::size_t>(i)] = channels[static_cast<std::size_t>(i)]->SealFor(seconds);
    });
  }
  while (ready.load() != count) std::this_thread::yield();
  go.store(true, std::memory_order_release);
  for (auto& thread : threads) thread.join();
  double total = 0;
  for (double rate : rates) total += rate;
  return total;
}

// One child process of a run: its channel, the pipe it reports on and the pipe it waits on.
struct Child {
  pid_t pid = -1;
  int report = -1;
  int start = -1;
};

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// N processes of one channel each, started together; the segments sealed per second by all.
double ProcessesThroughput(int count, std::size_t length, double seconds) {
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) std::abort();
  const std::string childArgument = "--channel-child=" + std::to_string(length);
  const std::string secondsArgument = "--seconds=" + std::to_string(seconds);
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    // The child reports on descriptor 3; its standard output (the library's banner) is dropped.
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], kReportDescriptor);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::vector<char*> argv = {self, const_cast<char*>(childArgument.c_str()),
                               const_cast<char*>(secondsArgument.c_str()), nullptr};
    Child child;
    if (posix_spawn(&child.pid, self, &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    child.start = toChild[1];
    child.report = fromChild[0];
    children.push_back(child);
  }
  for (const Child& child : children) {
    if (ReadLine(child.report) != "ready") std::abort();
  }
  for (const Child& child : children) {
    if (::write(child.start, "g", 1) != 1) std::abort();
  }
  double total = 0;
  for (const Child& child : children) {
    total += std::atof(ReadLine(child.report).c_str());
    ::close(child.report);
    ::close(child.start);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  }
  return total;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintRow(int count, std::size_t length, double secondsPerRow) {
  PrepareProcess();
  std::mt19937 random(static_cast<unsigned>(12345 + count * 7 + static_cast<int>(length)));
  const double seconds = std::clamp(secondsPerRow / (2 * kRounds), 0.1, 2.0);
  std::vector<double> threadNs;
  std::vector<double> processNs;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    double threads = 0;
    double processes = 0;
    if (random() % 2 == 0) {
      threads = ThreadsThroughput(count, length, seconds);
      processes = ProcessesThroughput(count, length, seconds);
    } else {
      processes = ProcessesThroughput(count, length, seconds);
      threads = ThreadsThroughput(count, length, seconds);
    }
    // Time per segment of one channel: what a channel's sender waits for each segment.
    threadNs.push_back(1e9 * count / threads);
    processNs.push_back(1e9 * count / processes);
    ratios.push_back(processes / threads);
  }
  std::printf("channels-%d %zu %.0f %.0f %.2f\n", count, length, Median(threadNs), Median(processNs), Median(ratios));
  std::fflush(stdout);
}

void ChannelRows() {
  std::vector<int> counts = {1, 2, 4, 8};
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores > 8) counts.push_back(cores);
  for (std::size_t length : kSegmentLengths) {
    for (int count : counts) {
      AddRow("channels-" + std::to_string(count),
             [count, length](double seconds) { PrintRow(count, length, seconds); });
    }
  }
}

const bool registered = RegisterPairs(ChannelRows);

}  // namespace

int RunChannelChild(std::size_t segmentLength, double seconds) {
  PrepareProcess();
  SendingChannel channel(1, segmentLength);
  channel.SealOne();
  if (::write(kReportDescriptor, "ready\n", 6) != 6) return 1;
  char go = 0;
  if (::read(STDIN_FILENO, &go, 1) != 1) return 1;
  char rate[64];
  const int length = std::snprintf(rate, sizeof rate, "%.3f\n", channel.SealFor(seconds));
  return ::write(kReportDescriptor, rate, static_cast<std::size_t>(length)) == length ? 0 : 1;
}

}  // namespace karvelin::bench
