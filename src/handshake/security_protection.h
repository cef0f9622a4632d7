// The security exit's seam between its dispatch (security_exit.cpp), which switches on the exit
// reason and writes the lines of a channel's start and end, and a protection profile, which does
// the work: what the channel needs at MQXR_INIT, each step of the exchange its role row names, and
// what ends with the channel at MQXR_TERM. Each profile keeps what an instance needs between its
// calls in a record type of its own, made by the profile and kept in the instance's ExitUserArea;
// the record also holds the outcome of the exchange, which the dispatch reports at the end.
#pragma once

#include "mq/channel_roles.h"
#include "mq/exit_call.h"

namespace karvelin {

// How far the exchange of an instance got, as the line at the channel's end tells it.
enum class ExchangeOutcome { kNotRun, kRunning, kPassed, kFailed };

class SecurityProtection;

// The record of a security-exit instance: the protection that made it and the exchange's outcome;
// each protection derives its own record from it.
struct SecurityInstance {
  explicit SecurityInstance(const SecurityProtection& maker) : protection(&maker) {}
  SecurityInstance(const SecurityInstance&) = delete;
  SecurityInstance& operator=(const SecurityInstance&) = delete;
  virtual ~SecurityInstance() = default;

  const SecurityProtection* protection;
  ExchangeOutcome outcome = ExchangeOutcome::kNotRun;
};
using SecurityRecord = InstanceRecord<SecurityInstance>;

// One protection profile's security exit. Its functions write their own lines and answer MQ.
class SecurityProtection {
 public:
  // A new record for an instance of this protection; null when no memory can be had.
  virtual SecurityInstance* NewInstance() const = 0;

  // MQXR_INIT: readies the channel, or refuses it. A refused channel keeps no record.
  virtual void Start(const ExitCall& call) const = 0;

  // The role row's `step` at MQXR_INIT_SEC or MQXR_SEC_MSG, after the row's lines, with the
  // instance's record (null when none could be made), whose outcome it moves on.
  virtual void Step(const ExitCall& call, const ChannelRole& role, SecurityStep step,
                    SecurityInstance* instance) const = 0;

  // MQXR_TERM, before the instance's record goes: ends what the protection keeps for the channel.
  virtual void End(const ExitCall& call, SecurityInstance& instance) const = 0;

  // The record when this protection made it, else null.
  template <typename Record>
  Record* Own(SecurityInstance* instance) const {
    return instance != nullptr && instance->protection == this ? static_cast<Record*>(instance) : nullptr;
  }
  // The instance's record of this protection, made when first needed; null when no memory can be
  // had.
  template <typename Record>
  Record* Ensure(MQCXP& parms) const {
    return Own<Record>(SecurityRecord::Ensure(parms, [this] { return NewInstance(); }));
  }

 protected:
  ~SecurityProtection() = default;
};

}  // namespace karvelin
