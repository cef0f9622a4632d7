// Many channels in one process, as MQ runs them: threads of one channel process calling the same
// loaded library at once, each for its own exit instances.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <random>
#include <thread>

#include "platform/platform.h"
#include "support/channel_fixture.h"

namespace karvelin::test {
namespace {

std::string ChannelName(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "CH%02d", index);
  return name;
}

class ManyChannels : public TwoQueueManagers {
 protected:
  static constexpr int kChannels = 32;

  void SetUp() override {
    TwoQueueManagers::SetUp();
    if (HasFatalFailure()) return;
    securityUserData_ = "";
    // One record per channel in each end's public key file.
    std::vector<std::uint8_t> qm1Pub;
    std::vector<std::uint8_t> qm2Pub;
    for (int i = 1; i <= kChannels; ++i) {
      const auto toQm2 = ChannelRecord(ChannelName(i), "QM2", CachedKey("qm2"), CachedKey("authority"));
      const auto toQm1 = ChannelRecord(ChannelName(i), "QM1", CachedKey("qm1"), CachedKey("authority"));
      qm1Pub.insert(qm1Pub.end(), toQm2.begin(), toQm2.end());
      qm2Pub.insert(qm2Pub.end(), toQm1.begin(), toQm1.end());
    }
    WriteBytes(keys_ / "QM1.PUB", qm1Pub);
    WriteBytes(keys_ / "QM2.PUB", qm2Pub);
  }

  struct Channel {
    std::unique_ptr<QueueManagerEnd> sending;    // QM1's, a sender
    std::unique_ptr<QueueManagerEnd> receiving;  // QM2's, a receiver
    agent::ChannelEnd SendingEnd() const { return sending->Exits(); }
    agent::ChannelEnd ReceivingEnd() const { return receiving->Exits(); }
    std::vector<agent::ExitInstance*> MessageExits() const {
      return {sending->send.get(), sending->receive.get(), receiving->send.get(), receiving->receive.get()};
    }
    void StartMessageExits() const {
      for (agent::ExitInstance* exit : MessageExits()) exit->Call(MQXR_INIT);
    }
    void EndMessageExits() const {
      for (agent::ExitInstance* exit : MessageExits()) exit->Call(MQXR_TERM);
    }
  };

  std::unique_ptr<Channel> MakeChannel(const std::string& name) {
    auto channel = std::make_unique<Channel>();
    channel->sending = MakeEnd(1, MQCHT_SENDER, {.channel = name});
    channel->receiving = MakeEnd(2, MQCHT_RECEIVER, {.channel = name});
    return channel;
  }

  // Authenticates and carries `segments` protected segments; an empty string when all went well.
  static std::string RunChannel(Channel& channel, int segments, unsigned seed) {
    const auto dialog = agent::RunSecurityDialog(channel.SendingEnd(), channel.ReceivingEnd());
    if (!dialog.completed) return "handshake: " + dialog.Describe();
    channel.StartMessageExits();
    std::mt19937 random(seed);
    std::vector<std::vector<std::uint8_t>> messages(static_cast<std::size_t>(segments));
    for (auto& message : messages) {
      message.resize(300 + random() % 3000);
      for (auto& byte : message) byte = static_cast<std::uint8_t>(random());
    }
    const agent::TransferResult result = agent::CarryMessages(channel.SendingEnd(), channel.ReceivingEnd(), messages);
    channel.sending->security->Call(MQXR_TERM);
    channel.receiving->security->Call(MQXR_TERM);
    channel.EndMessageExits();
    if (!result.ok) return "transfer: " + result.error;
    if (result.segmentsSealed != static_cast<std::size_t>(segments)) return "not every segment was sealed";
    return "";
  }
};

TEST_F(ManyChannels, ThirtyTwoChannelsAuthenticateAndCarryTrafficAtOnce) {
  std::vector<std::unique_ptr<Channel>> channels;
  for (int i = 1; i <= kChannels; ++i) channels.push_back(MakeChannel(ChannelName(i)));
  std::vector<std::string> outcomes(kChannels);
  std::barrier start(kChannels + 1);
  std::atomic<bool> trafficDone{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kChannels; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();  // every handshake interleaves with the others
      outcomes[static_cast<std::size_t>(i)] =
          RunChannel(*channels[static_cast<std::size_t>(i)], 1000, static_cast<unsigned>(i));
    });
  }
  // Meanwhile channel CH01 starts again and again at both ends, reloading its keys.
  std::atomic<int> reloads{0};
  std::thread reloader([&] {
    start.arrive_and_wait();
    while (!trafficDone.load()) {
      auto again = MakeChannel(ChannelName(1));
      if (again->sending->security->Call(MQXR_INIT).exitResponse == MQXCC_OK &&
          again->receiving->security->Call(MQXR_INIT).exitResponse == MQXCC_OK) {
        ++reloads;
      }
      again->sending->security->Call(MQXR_TERM);
      again->receiving->security->Call(MQXR_TERM);
    }
  });
  for (auto& thread : threads) thread.join();
  trafficDone = true;
  reloader.join();
  for (int i = 0; i < kChannels; ++i) EXPECT_EQ(outcomes[static_cast<std::size_t>(i)], "") << ChannelName(i + 1);
  EXPECT_GT(reloads.load(), 0);
}

TEST_F(ManyChannels, InstancesOfOneChannelNameShareItsKeys) {
  // Server-connection channels serve many clients under one name: the keys loaded by one
  // instance's MQXR_INIT serve the others.
  auto first = MakeChannel(ChannelName(7));
  auto second = MakeChannel(ChannelName(7));
  EXPECT_EQ(RunChannel(*first, 3, 1), "");
  second->StartMessageExits();
  const auto result =
      agent::CarryMessages(second->SendingEnd(), second->ReceivingEnd(), {std::vector<std::uint8_t>(500, 1)});
  EXPECT_TRUE(result.ok) << result.error;
  second->EndMessageExits();
}

TEST_F(ManyChannels, ChannelWhoseKeysWereNeverLoadedUsesNone) {
  auto loaded = MakeChannel(ChannelName(1));
  ASSERT_EQ(RunChannel(*loaded, 1, 1), "");
  // CH02 never ran its security exit: its segments cannot be sealed, whatever CH01 loaded.
  auto unloaded = MakeChannel(ChannelName(2));
  unloaded->StartMessageExits();
  const auto result =
      agent::CarryMessages(unloaded->SendingEnd(), unloaded->ReceivingEnd(), {std::vector<std::uint8_t>(500, 1)});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "the send exit closed the channel at segment 0");
  unloaded->EndMessageExits();
}

// A queue manager serving channels to two different partners checks each against its own key.
TEST_F(ManyChannels, EachChannelUsesItsOwnPartnersKey) {
  // QM1 talks to QM2 on CH01 and to QM3 on CH02; QM3 has a key pair of its own.
  const TestKey& authority = CachedKey("authority");
  std::vector<std::uint8_t> qm1Pub;
  for (const auto& record : {ChannelRecord("CH01", "QM2", CachedKey("qm2"), authority),
                             ChannelRecord("CH02", "QM3", CachedKey("qm3"), authority)}) {
    qm1Pub.insert(qm1Pub.end(), record.begin(), record.end());
  }
  WriteBytes(keys_ / "QM1.PUB", qm1Pub);
  WriteBytes(keys_ / "QM3.PRV", Bytes(PrivateKeyFile("QM3", CachedKey("qm3"), authority)));
  WriteBytes(keys_ / "QM3.PUB", Bytes(ChannelRecord("CH02", "QM1", CachedKey("qm1"), authority)));
  std::string error;
  auto qm3 = agent::ExitLibrary::LoadCopy(
      KARVELIN_LIBRARY_PATH,
      (dir_.path() / (std::string("qm3-exit") + tools::platform::SharedLibrarySuffix())).string(), "ChannelExit",
      &error);
  ASSERT_NE(qm3, nullptr) << error;

  auto toQm2 = MakeChannel("CH01");
  ASSERT_EQ(RunChannel(*toQm2, 2, 1), "");

  MQCD sender = Definition("QM1", MQCHT_SENDER);
  MQCD receiver = Definition("QM3", MQCHT_RECEIVER);
  for (MQCD* definition : {&sender, &receiver}) std::memcpy(definition->ChannelName, "CH02  ", 6);
  auto senderSecurity = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
  agent::ExitInstance receiverSecurity(qm3->entry(), MQXT_CHANNEL_SEC_EXIT, &receiver);
  auto send = Exit(1, MQXT_CHANNEL_SEND_EXIT, &sender);
  auto senderReceive = Exit(1, MQXT_CHANNEL_RCV_EXIT, &sender);
  agent::ExitInstance receiverSend(qm3->entry(), MQXT_CHANNEL_SEND_EXIT, &receiver);
  agent::ExitInstance receive(qm3->entry(), MQXT_CHANNEL_RCV_EXIT, &receiver);
  const agent::ChannelEnd qm1End{.channelType = MQCHT_SENDER,
                                 .security = senderSecurity.get(),
                                 .send = send.get(),
                                 .receive = senderReceive.get()};
  const agent::ChannelEnd qm3End{
      .channelType = MQCHT_RECEIVER, .security = &receiverSecurity, .send = &receiverSend, .receive = &receive};
  const auto dialog = agent::RunSecurityDialog(qm3End, qm1End);
  ASSERT_TRUE(dialog.completed) << dialog.Describe();
  for (agent::ExitInstance* exit : {send.get(), senderReceive.get(), &receiverSend, &receive}) exit->Call(MQXR_INIT);
  const auto result = agent::CarryMessages(qm1End, qm3End, {std::vector<std::uint8_t>(1000, 3)});
  EXPECT_TRUE(result.ok) << result.error;
  for (agent::ExitInstance* exit :
       {senderSecurity.get(), &receiverSecurity, send.get(), senderReceive.get(), &receiverSend, &receive}) {
    exit->Call(MQXR_TERM);
  }
}

// Channel threads come and go while the library stays loaded, and the agent's own thread calls it
// too. Nothing they leave behind may keep the library loaded once the agent unloads it: a library
// kept that way is unloaded only at process exit, and on Windows its clean-up then runs under the
// loader lock after the other threads are gone, where it can wait forever.
TEST_F(ManyChannels, LibraryUnloadsWhollyAfterChannelsOnSeveralThreads) {
  auto onThisThread = MakeChannel(ChannelName(3));
  ASSERT_EQ(RunChannel(*onThisThread, 3, 1), "");
  std::string outcome;
  std::thread([&] { outcome = RunChannel(*MakeChannel(ChannelName(4)), 3, 2); }).join();
  EXPECT_EQ(outcome, "");
  onThisThread.reset();
  const std::string qm1 = qm1_->path();
  const std::string qm2 = qm2_->path();
  ASSERT_TRUE(tools::platform::LibraryIsLoaded(qm1));
  qm1_.reset();
  qm2_.reset();
  EXPECT_FALSE(tools::platform::LibraryIsLoaded(qm1));
  EXPECT_FALSE(tools::platform::LibraryIsLoaded(qm2));
}

}  // namespace
}  // namespace karvelin::test
