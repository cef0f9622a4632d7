// The security exit of a profile-2 channel: at MQXR_INIT it checks what profile 2 needs, loads the
// queue manager's profile-2 keys and makes the channel instance's session, whose handle it writes
// into SecurityUserData; at MQXR_INIT_SEC and MQXR_SEC_MSG it runs the Noise handshake as the role
// row's steps say; at MQXR_TERM it ends the session. Each step writes its lines and answers MQ.
// Profile2SecurityProtection is that exit behind the security exit's seam; Profile2Security is the
// state an instance keeps once its start succeeded.
#pragma once

#include <memory>

#include "crypto/noise.h"
#include "handshake/profile2_handshake.h"
#include "handshake/security_protection.h"
#include "keys/profile2_keys.h"
#include "mq/channel_roles.h"
#include "mq/exit_call.h"
#include "mq/profile2_sessions.h"

namespace karvelin {

const SecurityProtection& Profile2SecurityProtection();

class Profile2Security {
 public:
  // MQXR_INIT of a channel that asks for profile 2: the instance's profile-2 state, or null after
  // the channel was refused (its line written, MQXCC_SUPPRESS_FUNCTION answered).
  static std::unique_ptr<Profile2Security> Initialize(const ExitCall& call);

  // The step of the role row at MQXR_INIT_SEC or MQXR_SEC_MSG. A finish-or-respond is a finish when
  // this end wrote message 1. An MQCXP that no longer lets profile 2 run closes the channel first.
  void Step(const ExitCall& call, const ChannelRole& role, SecurityStep step);

  // Where the handshake stands.
  Profile2State state() const { return session_->state(); }

  // Gives up the session for a call that cannot go on with it: a handshake still pending fails, a
  // session that passed ends. Its exits close the channel at their next call either way.
  void Abandon();

  // MQXR_TERM: 884 when the handshake never finished, then the session ends and the handle is
  // blanked in the call's definition.
  void End(const ExitCall& call);

  Profile2Security(std::unique_ptr<const Profile2KeyStore> keys, std::shared_ptr<Profile2Session> session)
      : keys_(std::move(keys)), session_(std::move(session)) {}
  Profile2Security(const Profile2Security&) = delete;
  Profile2Security& operator=(const Profile2Security&) = delete;
  // Ends the session if End did not: a security instance that goes ends its session with it.
  ~Profile2Security();

 private:
  void WriteFirst(const ExitCall& call, const ChannelRole& role);
  void Answer(const ExitCall& call, const ChannelRole& role);
  void Check(const ExitCall& call, const ChannelRole& role);
  // Starts the handshake in `role` with the partner MQ names: 0, or the channel was closed.
  int StartHandshake(const ExitCall& call, const ChannelRole& role, noise::Role noiseRole);
  // The handshake failed at this end: the line of `status`, then the channel closes (an initiator)
  // or the refusal goes back (a responder).
  void Refuse(const ExitCall& call, const ChannelRole& role, int status, std::uint32_t partnerStatus);

  std::unique_ptr<const Profile2KeyStore> keys_;
  std::shared_ptr<Profile2Session> session_;
  noise::KeyPair ownStatic_;
  Profile2Handshake handshake_;
  bool initiated_ = false;  // this end wrote message 1
};

}  // namespace karvelin
