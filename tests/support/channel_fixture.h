// Two queue managers in one test process: each its own copy of the exit library (as each has its
// own channel process), with key files for the channel TO.QM2 between them. QM1 is the sending
// end, QM2 the receiving end. Both keep their key files and logs in one folder each, told apart by
// the queue manager's name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "support/key_fixtures.h"
#include "support/test_support.h"

namespace karvelin::test {

class TwoQueueManagers : public ::testing::Test {
 protected:
  void SetUp() override;

  // Writes both ends' key files: each end's record holds `qm1Key` / `qm2Key` as the partner's key.
  void WriteKeys(const TestKey& keyOfQm1, const TestKey& keyOfQm2, const TestKey& authorityOfQm1Pub,
                 const TestKey& authorityOfQm2Pub);

  // Writes both ends' profile-2 key files for TO.QM2 (QM1's key from seed 1, QM2's from seed 2,
  // one authority), beside their profile-1 files.
  void WriteProfile2Keys();

  // The channel definitions of the two ends; `sendingType` / `receivingType` as MQ names them.
  MQCD Definition(const std::string& queueManager, MQLONG channelType) const;

  std::unique_ptr<agent::ExitInstance> Exit(int queueManager, MQLONG exitId, MQCD* definition) const;

  std::vector<std::string> LogOf(const std::string& queueManager) const;
  bool Logged(const std::string& queueManager, const std::string& identifier, const std::string& text) const;

  ScratchDir dir_;
  std::filesystem::path keys_;
  std::filesystem::path logs_;
  std::unique_ptr<agent::ExitLibrary> qm1_;
  std::unique_ptr<agent::ExitLibrary> qm2_;
  std::string securityUserData_ = "DEBUG";
  std::string receiveUserData_;  // RCVDATA of both ends' definitions
};

}  // namespace karvelin::test
