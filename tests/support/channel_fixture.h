// Two queue managers in one test process: each its own copy of the exit library (as each has its
// own channel process), with key files for the channel TO.QM2 between them. QM1 is the sending
// end, QM2 the receiving end. Both keep their key files and logs in one folder each, told apart by
// the queue manager's name. The two-end tests of both profiles make their ends here.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "support/key_fixtures.h"
#include "support/test_support.h"

namespace karvelin::test {

// One queue manager's end of a channel: its definition and its three exits, which share it as
// MQ's exits of one MCA instance share theirs. It stays where it was made, as the exits point at
// its definition.
struct QueueManagerEnd {
  std::string queueManager;
  std::string partner;
  MQCD definition{};
  std::unique_ptr<agent::ExitInstance> security, send, receive;
  std::size_t logMark = 0;  // how many lines its queue manager's log had when the end was made

  agent::ChannelEnd Exits() const {
    return {.channelType = definition.ChannelType,
            .security = security.get(),
            .send = send.get(),
            .receive = receive.get()};
  }
  std::string ChannelName() const;
  // "Channel TO.QM2 of type ... with partner queue manager ...: ", as this end's lines name it.
  std::string Named() const;
};

// How an end differs from one of TO.QM2 with all three exits and the fixture's security user data.
struct EndSettings {
  std::optional<std::string> securityUserData = std::nullopt;  // the fixture's when not given
  bool securityExit = true;
  std::string channel = "TO.QM2";
  MQLONG maxSegmentLength = 32 * 1024;
};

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

  std::unique_ptr<agent::ExitInstance> Exit(int queueManager, MQLONG exitId, MQCD* definition,
                                            MQLONG maxSegmentLength = 32 * 1024) const;
  // QM1's (1) or QM2's (2) end of a channel of `type`.
  std::unique_ptr<QueueManagerEnd> MakeEnd(int queueManager, MQLONG type, const EndSettings& settings = {}) const;

  std::vector<std::string> LogOf(const std::string& queueManager) const;
  bool Logged(const std::string& queueManager, const std::string& identifier, const std::string& text) const;
  // Whether `end`'s log has the line `identifier` naming its channel, followed by `text`.
  bool LoggedAt(const QueueManagerEnd& end, const std::string& identifier, const std::string& text) const {
    return Logged(end.queueManager, identifier, end.Named() + text);
  }
  // The lines the end's queue manager wrote since the end was made.
  std::vector<std::string> Since(const QueueManagerEnd& end) const;
  // Those lines as a failure message shows them.
  std::string Dump(const QueueManagerEnd& end) const;
  // Removes both logs, so that what a case looks for is read from its own lines only (the library
  // starts a new file at its next line).
  void ClearLogs() const;

  ScratchDir dir_;
  std::filesystem::path keys_;
  std::filesystem::path logs_;
  std::unique_ptr<agent::ExitLibrary> qm1_;
  std::unique_ptr<agent::ExitLibrary> qm2_;
  std::string securityUserData_ = "DEBUG";
  std::string receiveUserData_;  // RCVDATA of both ends' definitions
};

}  // namespace karvelin::test
