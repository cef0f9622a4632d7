// The sessions of profile 2 in a channel process. The security exit of a profile-2 channel makes
// its channel instance's session at MQXR_INIT and writes the session's handle into the channel's
// SecurityUserData; the send and receive exits, which MQ gives no other way to reach the security
// exit's state, find the session by that handle at their first segment and keep a reference to it.
//
// The table's lock is held only for its own changes and look-ups; each session has a lock of its
// own for its state and its direction slots. A session lives while anyone holds a reference: the
// table until the end, and each exit instance bound to it until its MQXR_TERM.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "crypto/profile2_stream.h"
#include "crypto/toolkit.h"
#include "mq/mq.h"
#include "mq/profile2_config.h"

namespace karvelin {

enum class Profile2State { kHandshakePending, kHandshakePassed, kHandshakeFailed, kEnded };

// The two directions of a session, one for each message exit that binds to it.
enum class Profile2Direction { kSend = 0, kReceive = 1 };

class Profile2Session {
 public:
  Profile2Session(std::uint64_t handle, std::string channelName, MQLONG channelType);
  Profile2Session(const Profile2Session&) = delete;
  Profile2Session& operator=(const Profile2Session&) = delete;
  ~Profile2Session();

  std::uint64_t handle() const { return handle_; }
  const std::string& channelName() const { return channelName_; }
  MQLONG channelType() const { return channelType_; }
  Profile2State state() const;

  // The handshake's outcome: a pending session passes or fails once; otherwise nothing changes.
  void MarkPassed();
  void MarkFailed();
  // Ends the session, whatever its state, and wipes both streams' keys under the direction locks.
  void MarkEnded();

  // Takes the direction for one exit instance when the handshake has passed: 0,
  // kProfile2HandshakeNotPassed, kProfile2SessionEnded or kProfile2DirectionTaken (a slot once
  // taken stays taken for the session's life).
  [[nodiscard]] int Claim(Profile2Direction direction);

  // What a bound exit checks at every later call: 0, kProfile2SessionEnded (whatever the call's
  // SecurityUserData holds), kProfile2HandleChanged when it no longer carries this session's
  // handle. Takes no lock: the state is read as it stands, the handle compared as bytes.
  [[nodiscard]] int CheckCall(const MQCD& definition) const;

  // The lock under which a direction's stream is used.
  std::mutex& DirectionLock(Profile2Direction direction) { return directionLocks_[Index(direction)]; }
  // The stream of segments of a direction, as this end sees it: its transport key from the
  // handshake's Split and its next number. Used only under the direction's lock.
  Profile2Stream& Stream(Profile2Direction direction) { return streams_[Index(direction)]; }

 private:
  static std::size_t Index(Profile2Direction direction) { return static_cast<std::size_t>(direction); }

  const std::uint64_t handle_;
  const SessionHandleField handleField_;  // the handle as SecurityUserData carries it
  const std::string channelName_;
  const MQLONG channelType_;
  mutable std::mutex mutex_;                                            // changes of state_, and bound_
  std::atomic<Profile2State> state_{Profile2State::kHandshakePending};  // read without the lock
  bool bound_[2] = {false, false};
  std::mutex directionLocks_[2];
  Profile2Stream streams_[2];  // the transport keys, wiped at the end and when the session goes
};

// Draws a candidate handle: 0 or a status of the random source.
using Profile2HandleSource = std::function<int(std::uint64_t* handle)>;

class Profile2SessionTable {
 public:
  // The table of the channel process.
  static Profile2SessionTable& OfProcess();

  Profile2SessionTable() = default;
  Profile2SessionTable(const Profile2SessionTable&) = delete;
  Profile2SessionTable& operator=(const Profile2SessionTable&) = delete;

  // Makes a session, pending its handshake, for the definition's channel name and type, with a
  // handle no session of the table has (drawn again while one has it), and enters it. 0,
  // kRandomUnavailable or kProfile2SessionNoMemory; `session` is set only on success. The handle
  // is not written into the definition.
  [[nodiscard]] int Create(const MQCD& definition, RandomGenerator& random, std::shared_ptr<Profile2Session>* session);
  [[nodiscard]] int Create(const MQCD& definition, const Profile2HandleSource& source,
                           std::shared_ptr<Profile2Session>* session);

  // Binds a message exit to the session whose handle the call's definition carries, for
  // `direction`: 0, kProfile2NoHandle (none, or malformed), kProfile2UnknownHandle,
  // kProfile2OtherChannel (another channel name or type than the definition's), or a status of
  // Profile2Session::Claim. `session` is set only on success.
  [[nodiscard]] int Bind(const MQCD& definition, Profile2Direction direction,
                         std::shared_ptr<Profile2Session>* session);

  // Ends the session and removes it from the table; references held elsewhere stay valid.
  void End(Profile2Session& session);

  std::size_t size() const;

 private:
  std::shared_ptr<Profile2Session> Find(std::uint64_t handle) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Profile2Session>> sessions_;
};

}  // namespace karvelin
