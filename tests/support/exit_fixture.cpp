#include "support/exit_fixture.h"

#include <memory>

#include "base/exit_state.h"
#include "base/status.h"
#include "crypto/curve25519.h"
#include "keys/channel_keys.h"

namespace karvelin::test {

void ExitFixture::SetUp() {
  std::filesystem::current_path(dir_.path());
  if (!DefaultLogPathIsRelative()) {
    GTEST_SKIP() << "configure with a relative KARVELIN_DEFAULT_LOG_PATH to run the library's tests";
  }
  std::filesystem::create_directories(DefaultLog().parent_path());
  dir_.Make("logs");
  dir_.Make("keys");
  SetEnv(kLogDirectoryVariable, (LogFolder() / "").string());
  SetEnv(kKeyDirectoryVariable, (dir_.path() / "keys" / "").string());
  UnsetEnv(kSummaryMinutesVariable);
  UnsetEnv(kLogFormatVariable);
}

std::string ExitFixture::LastLineOf(const std::string& queueManager) const {
  const auto lines = LogOf(queueManager);
  return lines.empty() ? std::string() : lines.back();
}

void ExitFixture::InstallKeys(const KeyStore& keys) {
  KeysOfChannel("TO.QM2").Install(std::make_shared<const KeyStore>(keys));
}

MQCXP ExitFixture::Call(MQLONG exitId, MQLONG reason, const MQCD& definition) {
  DirectCall call(exitId, reason, definition);
  call.Run(HandedOver::kFree);
  return call.parms;
}

void Profile2LibraryEndTest::SetUp() {
  ExitFixture::SetUp();
  if (IsSkipped()) return;
  if (!backend::kHasProfile2) GTEST_SKIP() << "no profile 2 in this build";
  pairing_ = ToQm2Pairing();
  ASSERT_EQ(StartProfile2LibraryEnd(&pairing_), status::kOk);
}

std::vector<std::string> Profile2LibraryEndTest::Log() const {
  return WithoutTimestamps(ReadLines(GetExitState().logPath));
}

agent::ChannelSettings SenderSettings() {
  agent::ChannelSettings settings;
  settings.channelName = "TO.QM2";
  settings.channelType = MQCHT_SENDER;
  settings.queueManagerName = "QM1";
  return settings;
}

MQCD ChannelDefinition(MQLONG channelType, const std::string& securityUserData, const std::string& receiveUserData) {
  agent::ChannelSettings settings = SenderSettings();
  settings.channelType = channelType;
  settings.securityUserData = securityUserData;
  settings.receiveUserData = receiveUserData;
  return agent::MakeChannelDefinition(settings);
}

}  // namespace karvelin::test
