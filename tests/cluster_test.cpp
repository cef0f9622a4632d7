// One cluster-receiver channel that several queue managers send to: QM1's TO.QM1, with one record
// for each partner in QM1.PUB, chosen by the partner MQ names for each channel instance.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/channel_definition.h"
#include "agent/exit_library.h"
#include "agent/security_dialog.h"
#include "base/exit_state.h"
#include "platform/platform.h"
#include "support/key_fixtures.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

constexpr char kChannel[] = "TO.QM1";

// QM1, QM2 and QM3, each a channel process of its own with its own copy of the library.
class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::current_path(dir_.path());
    keys_ = dir_.Make("keys");
    logs_ = dir_.Make("logs");
    SetEnv(kKeyDirectoryVariable, (keys_ / "").string());
    SetEnv(kLogDirectoryVariable, (logs_ / "").string());
    const TestKey& authority = CachedKey("authority");
    WriteBytes(keys_ / "QM1.PRV", Bytes(PrivateKeyFile("QM1", CachedKey("qm1"), authority)));
    std::vector<std::uint8_t> records = Bytes(ChannelRecord(kChannel, "QM2", CachedKey("qm2"), authority));
    const auto second = Bytes(ChannelRecord(kChannel, "QM3", CachedKey("qm3"), authority));
    records.insert(records.end(), second.begin(), second.end());
    WriteBytes(keys_ / "QM1.PUB", records);
    for (const char* member : {"QM2", "QM3"}) {
      const std::string name = member;
      const TestKey& own = CachedKey(name == "QM2" ? "qm2" : "qm3");
      WriteBytes(keys_ / (name + ".PRV"), Bytes(PrivateKeyFile(name, own, authority)));
      WriteBytes(keys_ / (name + ".PUB"), Bytes(ChannelRecord(kChannel, "QM1", CachedKey("qm1"), authority)));
    }
    const std::string suffix = tools::platform::SharedLibrarySuffix();
    for (int i = 0; i < 3; ++i) {
      std::string error;
      libraries_[i] = agent::ExitLibrary::LoadCopy(
          KARVELIN_LIBRARY_PATH, (dir_.path() / ("qm" + std::to_string(i + 1) + "-exit" + suffix)).string(),
          "ChannelExit", &error);
      ASSERT_NE(libraries_[i], nullptr) << error;
    }
  }

  // Queue manager `member` (1 to 3), channel TO.QM1 of the given type.
  MQCD Definition(int member, MQLONG channelType) const {
    agent::ChannelSettings settings = agent::ChannelOfType(channelType, kChannel, "QM" + std::to_string(member));
    settings.securityUserData = "DEBUG";
    return agent::MakeChannelDefinition(settings);
  }
  std::unique_ptr<agent::ExitInstance> Exit(int member, MQLONG exitId, MQCD* definition,
                                            const std::string& partner) const {
    auto exit = std::make_unique<agent::ExitInstance>(libraries_[member - 1]->entry(), exitId, definition);
    exit->SetPartner(partner);
    return exit;
  }
  bool Logged(int member, const std::string& identifier, const std::string& text) const {
    const std::string name = "QM" + std::to_string(member);
    return HasLine(WithoutTimestamps(ReadLines(logs_ / (name + ".KARVELIN.LOG"))), Line(identifier, name, text));
  }

  ScratchDir dir_;
  std::filesystem::path keys_;
  std::filesystem::path logs_;
  std::unique_ptr<agent::ExitLibrary> libraries_[3];
};

std::vector<std::uint8_t> Segment(std::size_t size, std::uint8_t fill) {
  std::vector<std::uint8_t> segment(size, fill);
  for (std::size_t i = 0; i < 8; ++i) segment[i] = static_cast<std::uint8_t>(i);
  return segment;
}

TEST_F(ClusterTest, EachMemberAuthenticatesWithItsOwnRecordAndItsSegmentsOpen) {
  MQCD receiver = Definition(1, MQCHT_CLUSRCVR);
  for (int member : {2, 3}) {
    SCOPED_TRACE("QM" + std::to_string(member));
    MQCD sender = Definition(member, MQCHT_CLUSSDR);
    auto responder = Exit(1, MQXT_CHANNEL_SEC_EXIT, &receiver, "QM" + std::to_string(member));
    auto initiator = Exit(member, MQXT_CHANNEL_SEC_EXIT, &sender, "QM1");
    const agent::DialogResult result =
        agent::RunSecurityDialog({.channelType = MQCHT_CLUSRCVR, .security = responder.get()},
                                 {.channelType = MQCHT_CLUSSDR, .security = initiator.get()});
    EXPECT_TRUE(result.completed) << result.Describe();

    // A segment sealed by the member opens at QM1 with the member's record.
    auto send = Exit(member, MQXT_CHANNEL_SEND_EXIT, &sender, "QM1");
    auto receive = Exit(1, MQXT_CHANNEL_RCV_EXIT, &receiver, "QM" + std::to_string(member));
    ASSERT_EQ(send->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    ASSERT_EQ(receive->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    const std::vector<std::uint8_t> original = Segment(1000, static_cast<std::uint8_t>(member));
    const agent::CallResult sealed = send->Call(MQXR_XMIT, original);
    ASSERT_EQ(sealed.exitResponse, MQXCC_OK);
    ASSERT_TRUE(sealed.usedExitBuffer);
    EXPECT_NE(sealed.data, original);
    const agent::CallResult opened = receive->Call(MQXR_XMIT, sealed.data);
    ASSERT_EQ(opened.exitResponse, MQXCC_OK);
    EXPECT_EQ(opened.data, original);
  }
  EXPECT_TRUE(Logged(1, "ZOL9420I", "Sending channel exit passed security check successfully\n"));
  EXPECT_TRUE(Logged(2, "ZOL9421I", "Receiving channel exit passed security check successfully\n"));
  EXPECT_TRUE(Logged(3, "ZOL9421I", "Receiving channel exit passed security check successfully\n"));
}

TEST_F(ClusterTest, APartnerOutsideTheRecordsOrUnderAnotherNameIsRefused) {
  MQCD receiver = Definition(1, MQCHT_CLUSRCVR);
  MQCD sender = Definition(3, MQCHT_CLUSSDR);
  {
    // MQ names a partner no record of TO.QM1 names: QM1 closes the channel before it challenges.
    auto responder = Exit(1, MQXT_CHANNEL_SEC_EXIT, &receiver, "QM4");
    auto initiator = Exit(3, MQXT_CHANNEL_SEC_EXIT, &sender, "QM1");
    const agent::DialogResult result =
        agent::RunSecurityDialog({.channelType = MQCHT_CLUSRCVR, .security = responder.get()},
                                 {.channelType = MQCHT_CLUSSDR, .security = initiator.get()});
    EXPECT_FALSE(result.completed) << result.Describe();
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.closedBy, MQCHT_CLUSRCVR);
    EXPECT_TRUE(Logged(1, "ZOL9012E", "Reading keys from file unsuccessful. Error code: 0x0038\n"));
    EXPECT_TRUE(Logged(1, "ZOL9404I", "Channel will be closed by the receiver due to security violation\n"));
  }
  {
    // QM3 connects under QM2's name: the challenge is sealed for QM2's key, which QM3 does not hold.
    auto responder = Exit(1, MQXT_CHANNEL_SEC_EXIT, &receiver, "QM2");
    auto initiator = Exit(3, MQXT_CHANNEL_SEC_EXIT, &sender, "QM1");
    const agent::DialogResult result =
        agent::RunSecurityDialog({.channelType = MQCHT_CLUSRCVR, .security = responder.get()},
                                 {.channelType = MQCHT_CLUSSDR, .security = initiator.get()});
    EXPECT_FALSE(result.completed) << result.Describe();
    EXPECT_TRUE(result.closed);
    EXPECT_TRUE(Logged(3, "ZOL9033E", "Receiving channel exit failed to pass security check. Error code: 0x0409\n"));
  }
  {
    // Nor does a segment QM3 seals open at QM1 as QM2's.
    auto send = Exit(3, MQXT_CHANNEL_SEND_EXIT, &sender, "QM1");
    auto receive = Exit(1, MQXT_CHANNEL_RCV_EXIT, &receiver, "QM2");
    const agent::CallResult sealed = send->Call(MQXR_XMIT, Segment(400, 7));
    ASSERT_TRUE(sealed.usedExitBuffer);
    EXPECT_EQ(receive->Call(MQXR_XMIT, sealed.data).exitResponse, MQXCC_CLOSE_CHANNEL);
    auto stranger = Exit(1, MQXT_CHANNEL_RCV_EXIT, &receiver, "QM4");
    EXPECT_EQ(stranger->Call(MQXR_XMIT, sealed.data).exitResponse, MQXCC_CLOSE_CHANNEL);
    EXPECT_TRUE(Logged(1, "ZOL9069E", "Opening the transmission segment failed. Error code: 0x0038\n"));
  }
}

}  // namespace
}  // namespace karvelin::test
