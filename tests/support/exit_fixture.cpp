#include "support/exit_fixture.h"

#include <cstring>

#include "exit/channel_exit.h"
#include "base/exit_state.h"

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
}

MQCXP ExitFixture::Call(MQLONG exitId, MQLONG reason, const MQCD& definition) {
  MQCXP parms{};
  std::memcpy(parms.StrucId, MQCXP_STRUC_ID, sizeof parms.StrucId);
  parms.Version = MQCXP_VERSION_9;
  parms.ExitId = exitId;
  parms.ExitReason = reason;
  MQCD copy = definition;
  MQLONG dataLength = 0;
  MQLONG agentBufferLength = 0;
  MQLONG exitBufferLength = 0;
  MQPTR exitBuffer = nullptr;
  ChannelExit(&parms, &copy, &dataLength, &agentBufferLength, nullptr, &exitBufferLength, &exitBuffer);
  return parms;
}

agent::ChannelSettings SenderSettings() {
  agent::ChannelSettings settings;
  settings.channelName = "TO.QM2";
  settings.channelType = MQCHT_SENDER;
  settings.queueManagerName = "QM1";
  return settings;
}

}  // namespace karvelin::test
