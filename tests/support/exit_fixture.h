// A fixture for tests that drive the library in this process: the process's first call of the
// library happens inside the test, in a scratch working directory with its own log and key
// folders and, where the build's default log path is relative, a folder for it that opens.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "keys/key_files.h"
#include "mq/mq.h"
#include "support/direct_call.h"
#include "support/profile2_end.h"
#include "support/test_support.h"

namespace karvelin::test {

class ExitFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // The default log file, relative to the scratch working directory in test builds.
  std::filesystem::path DefaultLog() const { return dir_.path() / DefaultLogPath(); }
  std::filesystem::path LogFolder() const { return dir_.path() / "logs"; }
  std::filesystem::path QueueManagerLog(const std::string& queueManager) const {
    return LogFolder() / (queueManager + ".KARVELIN.LOG");
  }
  std::vector<std::string> LogLines(const std::filesystem::path& file) const {
    return WithoutTimestamps(ReadLines(file));
  }
  // The lines of a queue manager's log, without their time stamps.
  std::vector<std::string> LogOf(const std::string& queueManager) const {
    return LogLines(QueueManagerLog(queueManager));
  }
  // The last of them; empty when the log has none.
  std::string LastLineOf(const std::string& queueManager) const;
  bool Logged(const std::string& queueManager, const std::string& identifier, const std::string& text) const {
    return HasLine(LogOf(queueManager), Line(identifier, queueManager, text));
  }

  // Makes `keys` the keys of channel TO.QM2, as its security exit's MQXR_INIT would have loaded them.
  static void InstallKeys(const KeyStore& keys);

  // Calls the library's entry with a fresh MQCXP and no data; returns that MQCXP as the call left
  // it (a buffer the exit hands over is released).
  MQCXP Call(MQLONG exitId, MQLONG reason, const MQCD& definition);

  ScratchDir dir_;
};

// The library's end of a profile-2 channel TO.QM2 in this process, QM1 (support/profile2_end.h),
// its partner QM2 on the core: the process's first call made with the trace on, the end's key files
// written where the process reads keys. Skips where the library has no profile 2.
class Profile2LibraryEndTest : public ExitFixture {
 protected:
  void SetUp() override;
  // The process's log, without its time stamps.
  std::vector<std::string> Log() const;

  Profile2Pairing pairing_;
};

// QM1's channel TO.QM2, of type MQCHT_SENDER.
agent::ChannelSettings SenderSettings();
// Its definition with another channel type, security user data and receive exit data.
MQCD ChannelDefinition(MQLONG channelType = MQCHT_SENDER, const std::string& securityUserData = "",
                       const std::string& receiveUserData = "");

}  // namespace karvelin::test
