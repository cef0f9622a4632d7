#include "support/channel_fixture.h"

#include <algorithm>

#include "base/exit_state.h"
#include "platform/platform.h"

namespace karvelin::test {

std::string QueueManagerEnd::ChannelName() const {
  std::string name(definition.ChannelName, sizeof definition.ChannelName);
  return name.substr(0, name.find_last_not_of(' ') + 1);
}

std::string QueueManagerEnd::Named() const {
  return "Channel " + ChannelName() + " of type " + ChannelTypeName(definition.ChannelType) +
         " with partner queue manager " + partner + ": ";
}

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
  ChannelKeyFiles files = ToQm2KeyFiles();
  files.recordedPartnerKey[0] = &keyOfQm2;
  files.recordedPartnerKey[1] = &keyOfQm1;
  files.recordSigner[0] = &authorityOfQm1Pub;
  files.recordSigner[1] = &authorityOfQm2Pub;
  std::string error;
  ASSERT_TRUE(WriteChannelKeyFiles(keys_, files, &error)) << error;
}

void TwoQueueManagers::WriteProfile2Keys() {
  WriteProfile2KeyFiles(keys_, "QM1", 1, {{"TO.QM2", "QM2", Profile2PublicKey(Profile2Key(2))}});
  WriteProfile2KeyFiles(keys_, "QM2", 2, {{"TO.QM2", "QM1", Profile2PublicKey(Profile2Key(1))}});
}

MQCD TwoQueueManagers::Definition(const std::string& queueManager, MQLONG channelType) const {
  agent::ChannelSettings settings = agent::ChannelOfType(channelType, "TO.QM2", queueManager);
  settings.securityUserData = securityUserData_;
  settings.receiveUserData = receiveUserData_;
  return agent::MakeChannelDefinition(settings);
}

std::unique_ptr<agent::ExitInstance> TwoQueueManagers::Exit(int queueManager, MQLONG exitId, MQCD* definition,
                                                            MQLONG maxSegmentLength) const {
  const agent::ExitLibrary& library = queueManager == 1 ? *qm1_ : *qm2_;
  auto exit = std::make_unique<agent::ExitInstance>(library.entry(), exitId, definition, maxSegmentLength);
  exit->SetPartner(queueManager == 1 ? "QM2" : "QM1");
  return exit;
}

std::unique_ptr<QueueManagerEnd> TwoQueueManagers::MakeEnd(int queueManager, MQLONG type,
                                                           const EndSettings& settings) const {
  auto end = std::make_unique<QueueManagerEnd>();
  end->queueManager = queueManager == 1 ? "QM1" : "QM2";
  end->partner = queueManager == 1 ? "QM2" : "QM1";
  agent::ChannelSettings channel = agent::ChannelOfType(type, settings.channel, end->queueManager);
  channel.securityUserData = settings.securityUserData.value_or(securityUserData_);
  channel.receiveUserData = receiveUserData_;
  end->definition = agent::MakeChannelDefinition(channel);
  if (settings.securityExit) {
    end->security = Exit(queueManager, MQXT_CHANNEL_SEC_EXIT, &end->definition, settings.maxSegmentLength);
  }
  end->send = Exit(queueManager, MQXT_CHANNEL_SEND_EXIT, &end->definition, settings.maxSegmentLength);
  end->receive = Exit(queueManager, MQXT_CHANNEL_RCV_EXIT, &end->definition, settings.maxSegmentLength);
  end->logMark = LogOf(end->queueManager).size();
  return end;
}

std::vector<std::string> TwoQueueManagers::LogOf(const std::string& queueManager) const {
  return WithoutTimestamps(ReadLines(logs_ / (queueManager + ".KARVELIN.LOG")));
}

std::vector<std::string> TwoQueueManagers::Since(const QueueManagerEnd& end) const {
  return LinesAfter(LogOf(end.queueManager), end.logMark);
}

std::string TwoQueueManagers::Dump(const QueueManagerEnd& end) const {
  std::string text;
  for (const std::string& line : Since(end)) text += "  " + line;
  return end.queueManager + " wrote:\n" + text;
}

void TwoQueueManagers::ClearLogs() const {
  for (const char* queueManager : {"QM1", "QM2"}) {
    std::filesystem::remove(logs_ / (std::string(queueManager) + ".KARVELIN.LOG"));
  }
}

bool TwoQueueManagers::Logged(const std::string& queueManager, const std::string& identifier,
                              const std::string& text) const {
  const auto lines = LogOf(queueManager);
  return std::find(lines.begin(), lines.end(), Line(identifier, queueManager, text)) != lines.end();
}

}  // namespace karvelin::test
