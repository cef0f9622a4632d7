#include "handshake/security_exit.h"

#include "handshake/security_protection.h"
#include "log/log.h"
#include "log/metrics.h"
#include "mq/channel_roles.h"
#include "mq/exit_buffer.h"

namespace karvelin {

namespace {

// The instance's protection: the one that made its record, and before it has one, the one the
// channel asks for.
const SecurityProtection& ProtectionOf(const ExitCall& call, const SecurityProtection& asked) {
  if (const SecurityInstance* instance = SecurityRecord::Find(call.parms)) return *instance->protection;
  return asked;
}

// MQXR_INIT: the channel starts; the protection readies it, or refuses it.
void InitializeChannel(const ExitCall& call, const SecurityProtection& protection) {
  LogMessage(Msg::kSecurityReasonInit);
  protection.Start(call);
}

// The step of the channel's type at this point of the exchange. The instance's first exchange call
// tells the channel's start: MQ names the partner from here on.
void AtExchangePoint(const ExitCall& call, const SecurityProtection& protection, Msg reasonLine,
                     SecurityStep ChannelRole::*point) {
  LogMessage(reasonLine);
  const ChannelRole& role = RoleOf(call.definition.ChannelType);
  SecurityInstance* instance = SecurityRecord::Ensure(call.parms, [&] { return protection.NewInstance(); });
  if (instance != nullptr && instance->outcome == ExchangeOutcome::kNotRun) {
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kChannelStarts, named.channel.c_str(), named.type, named.partner.c_str());
    // The exchange's row appears in the metrics file, with zeros, before its outcome counts.
    ReportHandshake(named.channel.c_str(), named.type, named.partner.c_str(), HandshakeReport::kStarted);
  }
  const SecurityStep step = role.*point;
  LogRole(role, step != SecurityStep::kNone);
  protection.Step(call, role, step, instance);
}

// MQXR_TERM: the channel's end, and how far its exchange got; the instance lets go of its record.
void EndChannel(const ExitCall& call) {
  LogMessage(Msg::kSecurityReasonTerm);
  SecurityInstance* instance = SecurityRecord::Find(call.parms);
  if (instance != nullptr) instance->protection->End(call, *instance);
  const ExchangeOutcome exchange = instance != nullptr ? instance->outcome : ExchangeOutcome::kNotRun;
  const char* outcome = exchange == ExchangeOutcome::kPassed    ? "passed"
                        : exchange == ExchangeOutcome::kFailed  ? "failed"
                        : exchange == ExchangeOutcome::kRunning ? "not finished"
                                                                : "not run";
  // The record goes first, whatever the line costs: a line that cannot be written (no memory) is
  // left out.
  SecurityRecord::Release(call.parms);
  try {
    const ChannelNamed named = NameChannel(call.definition, call.parms);
    LogMessage(Msg::kChannelEnds, named.channel.c_str(), named.type, named.partner.c_str(), outcome);
    if (exchange == ExchangeOutcome::kPassed || exchange == ExchangeOutcome::kFailed) {
      ReportHandshake(named.channel.c_str(), named.type, named.partner.c_str(),
                      exchange == ExchangeOutcome::kPassed ? HandshakeReport::kPassed : HandshakeReport::kRefused);
    }
  } catch (...) {
  }
  call.parms.ExitResponse = MQXCC_OK;
  LogMessage(Msg::kSecurityReturnOk);
}

}  // namespace

void SecurityExit(const ExitCall& call, const SecurityProtection& asked) {
  FreeExitBuffer(call.exitBufferAddr, call.exitBufferLength);
  switch (call.parms.ExitReason) {
    case MQXR_INIT:
      InitializeChannel(call, ProtectionOf(call, asked));
      break;
    case MQXR_TERM:
      EndChannel(call);
      break;
    case MQXR_MSG:
      LogMessage(Msg::kSecurityReasonMsg);
      LogMessage(Msg::kSecurityReturnOk);
      break;
    case MQXR_XMIT:
      LogMessage(Msg::kSecurityReasonXmit);
      LogMessage(Msg::kSecurityReturnOk);
      break;
    case MQXR_INIT_SEC:
      AtExchangePoint(call, ProtectionOf(call, asked), Msg::kSecurityReasonInitSec, &ChannelRole::atInitSec);
      break;
    case MQXR_SEC_MSG:
      AtExchangePoint(call, ProtectionOf(call, asked), Msg::kSecurityReasonSecMsg, &ChannelRole::atSecMsg);
      break;
    case MQXR_SEC_PARMS:
      // A client connection's exits are called so at both ends once the exchange is over, to see
      // the connection's credentials (MQCSP); there is nothing to check or to send.
      LogMessage(Msg::kSecurityReasonSecParms);
      AnswerOk(call, Msg::kSecurityReturnOk);
      break;
    case MQXR_RETRY:
      LogMessage(Msg::kSecurityReasonRetry);
      break;
    default:
      LogMessage(Msg::kSecurityReasonUnknown);
      break;
  }
}

}  // namespace karvelin
