// Profile 2's sessions when MQ calls the exits of a channel instance on several threads at once:
// the two directions of one session side by side, and many channel instances of one process
// making and using their sessions together. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "support/profile2_fixture.h"

namespace karvelin::test {
namespace {

std::vector<std::uint8_t> Segment(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(length);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// One channel instance: both ends' security exits on their definitions, and each message exit on a
// copy of its end's definition made once the handshake wrote the handle, so that threads calling
// different exits share no memory but the library's.
struct Instance {
  MQCD qm1Definition{};
  MQCD qm2Definition{};
  MQCD qm1Send{}, qm1Receive{}, qm2Send{}, qm2Receive{};
  std::unique_ptr<agent::ExitInstance> qm1Security, qm2Security;
  std::unique_ptr<agent::ExitInstance> qm1SendExit, qm1ReceiveExit, qm2SendExit, qm2ReceiveExit;
};

// Seals `count` segments at one end and opens them at the other; the first failure is returned.
std::string CarryOneWay(agent::ExitInstance& send, agent::ExitInstance& receive, int count, unsigned seed) {
  for (int i = 0; i < count; ++i) {
    const auto plain = Segment(static_cast<std::size_t>(i * 37 % 4000), seed + static_cast<unsigned>(i));
    const agent::CallResult sealed = send.Call(MQXR_XMIT, plain);
    if (sealed.exitResponse != MQXCC_OK || sealed.data.size() != plain.size() + 25) return "seal " + std::to_string(i);
    const agent::CallResult opened = receive.Call(MQXR_XMIT, sealed.data);
    if (opened.exitResponse != MQXCC_OK || opened.data != plain) return "open " + std::to_string(i);
  }
  return {};
}

class Profile2Concurrent : public Profile2Channel {
 protected:
  void SetUp() override {
    Profile2Channel::SetUp();
    securityUserData_ = "PROFILE2";  // no trace: the threads' lines are not what is tested
  }

  // The handshake of a sender-receiver instance, then the message exits on their copies.
  std::unique_ptr<Instance> Start() {
    auto instance = std::make_unique<Instance>();
    instance->qm1Definition = Definition("QM1", MQCHT_SENDER);
    instance->qm2Definition = Definition("QM2", MQCHT_RECEIVER);
    instance->qm1Security = Exit(1, MQXT_CHANNEL_SEC_EXIT, &instance->qm1Definition);
    instance->qm2Security = Exit(2, MQXT_CHANNEL_SEC_EXIT, &instance->qm2Definition);
    const agent::DialogResult dialog =
        agent::RunSecurityDialog({.channelType = MQCHT_SENDER, .security = instance->qm1Security.get()},
                                 {.channelType = MQCHT_RECEIVER, .security = instance->qm2Security.get()});
    if (!dialog.completed) {
      ADD_FAILURE() << dialog.Describe();
      return nullptr;
    }
    instance->qm1Send = instance->qm1Receive = instance->qm1Definition;
    instance->qm2Send = instance->qm2Receive = instance->qm2Definition;
    instance->qm1SendExit = Exit(1, MQXT_CHANNEL_SEND_EXIT, &instance->qm1Send);
    instance->qm1ReceiveExit = Exit(1, MQXT_CHANNEL_RCV_EXIT, &instance->qm1Receive);
    instance->qm2SendExit = Exit(2, MQXT_CHANNEL_SEND_EXIT, &instance->qm2Send);
    instance->qm2ReceiveExit = Exit(2, MQXT_CHANNEL_RCV_EXIT, &instance->qm2Receive);
    for (agent::ExitInstance* exit : {instance->qm1SendExit.get(), instance->qm1ReceiveExit.get(),
                                      instance->qm2SendExit.get(), instance->qm2ReceiveExit.get()}) {
      EXPECT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    }
    return instance;
  }
};

// Each direction has its own key, number and lock: segments flow both ways at once and every one
// opens in its turn.
TEST_F(Profile2Concurrent, BothDirectionsOfOneSessionAtOnce) {
  auto instance = Start();
  ASSERT_NE(instance, nullptr);
  std::string outward;
  std::string back;
  std::thread messages([&] { outward = CarryOneWay(*instance->qm1SendExit, *instance->qm2ReceiveExit, 400, 1); });
  std::thread flows([&] { back = CarryOneWay(*instance->qm2SendExit, *instance->qm1ReceiveExit, 400, 9000); });
  messages.join();
  flows.join();
  EXPECT_EQ(outward, "");
  EXPECT_EQ(back, "");
}

// Channel instances of one process start, carry and end on threads of their own, each three times
// over: each finds its own session among the others'.
TEST_F(Profile2Concurrent, ManyInstancesMakeAndUseTheirSessionsTogether) {
  constexpr int kInstances = 8;
  std::vector<std::string> failures(kInstances);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstances; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        auto instance = Start();
        if (instance == nullptr) {
          failures[static_cast<std::size_t>(i)] = "handshake";
          return;
        }
        const auto seed = static_cast<unsigned>(i * 1000 + round * 100);
        std::string failed = CarryOneWay(*instance->qm1SendExit, *instance->qm2ReceiveExit, 20, seed);
        if (failed.empty()) failed = CarryOneWay(*instance->qm2SendExit, *instance->qm1ReceiveExit, 20, seed + 50);
        if (!failed.empty()) {
          failures[static_cast<std::size_t>(i)] = failed;
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kInstances; ++i) EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << "instance " << i;
}

}  // namespace
}  // namespace karvelin::test
