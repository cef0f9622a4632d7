#include "support/channel_fixture.h"

#include <algorithm>

#include "exit/exit_state.h"
#include "platform/platform.h"

namespace karvelin::test {

void TwoQueueManagers::SetUp() {
  std::filesystem::current_path(dir_.path());
  keys_ = dir_.Make("keys");
  logs_ = dir_.Make("logs");
  SetEnv(kKeyDirectoryVariable, (keys_ / "").string());
  SetEnv(kLogDirectoryVariable, (logs_ / "").string());
  WriteKeys(CachedKey("qm1"), CachedKey("qm2"), CachedKey("authority"), CachedKey("authority"));
  const std::string suffix = tools::platform::SharedLibrarySuffix();
  std::string error;
  qm1_ = agent::ExitLibrary::LoadCopy(KARVELIN_LIBRARY_PATH, (dir_.path() / ("qm1-exit" + suffix)).string(),
                                      "ChannelExit", &error);
  ASSERT_NE(qm1_, nullptr) << error;
  qm2_ = agent::ExitLibrary::LoadCopy(KARVELIN_LIBRARY_PATH, (dir_.path() / ("qm2-exit" + suffix)).string(),
                                      "ChannelExit", &error);
  ASSERT_NE(qm2_, nullptr) << error;
}

void TwoQueueManagers::WriteKeys(const TestKey& keyOfQm1, const TestKey& keyOfQm2, const TestKey& authorityOfQm1Pub,
                                 const TestKey& authorityOfQm2Pub) {
  const TestKey& authority = CachedKey("authority");
  WriteBytes(keys_ / "QM1.PRV", Bytes(PrivateKeyFile("QM1", CachedKey("qm1"), authority)));
  WriteBytes(keys_ / "QM2.PRV", Bytes(PrivateKeyFile("QM2", CachedKey("qm2"), authority)));
  WriteBytes(keys_ / "QM1.PUB", Bytes(ChannelRecord("TO.QM2", "QM2", keyOfQm2, authorityOfQm1Pub)));
  WriteBytes(keys_ / "QM2.PUB", Bytes(ChannelRecord("TO.QM2", "QM1", keyOfQm1, authorityOfQm2Pub)));
}

MQCD TwoQueueManagers::Definition(const std::string& queueManager, MQLONG channelType) const {
  agent::ChannelSettings settings;
  settings.channelName = "TO.QM2";
  settings.channelType = channelType;
  settings.queueManagerName = queueManager;
  settings.securityUserData = securityUserData_;
  return agent::MakeChannelDefinition(settings);
}

std::unique_ptr<agent::ExitInstance> TwoQueueManagers::Exit(int queueManager, MQLONG exitId,
                                                           const MQCD* definition) const {
  const agent::ExitLibrary& library = queueManager == 1 ? *qm1_ : *qm2_;
  return std::make_unique<agent::ExitInstance>(library.entry(), exitId, definition);
}

std::vector<std::string> TwoQueueManagers::LogOf(const std::string& queueManager) const {
  return WithoutTimestamps(ReadLines(logs_ / (queueManager + ".KARVELIN.LOG")));
}

bool TwoQueueManagers::Logged(const std::string& queueManager, const std::string& identifier,
                              const std::string& text) const {
  const auto lines = LogOf(queueManager);
  return std::find(lines.begin(), lines.end(), Line(identifier, queueManager, text)) != lines.end();
}

}  // namespace karvelin::test
