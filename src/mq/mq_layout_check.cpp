// Built only when KARVELIN_MQ_INCLUDE_DIR names a folder with IBM MQ's own C headers: it compiles
// nothing into the library and fails the build if a declared field is not where MQ puts it.
#include <cstddef>

#include "mq/mq.h"

// MQ's headers define MQENTRY and constants of the same names as macros; ours are already parsed.
#undef MQENTRY
#include <cmqc.h>
#include <cmqxc.h>

#define KARVELIN_SAME_FIELD(type, field)                                                                               \
  static_assert(offsetof(::type, field) == offsetof(karvelin::type, field) &&                                          \
                    sizeof(::type{}.field) == sizeof(karvelin::type{}.field),                                          \
                #type "." #field " differs from MQ's layout")

KARVELIN_SAME_FIELD(MQCXP, StrucId);
KARVELIN_SAME_FIELD(MQCXP, Version);
KARVELIN_SAME_FIELD(MQCXP, ExitId);
KARVELIN_SAME_FIELD(MQCXP, ExitReason);
KARVELIN_SAME_FIELD(MQCXP, ExitResponse);
KARVELIN_SAME_FIELD(MQCXP, ExitResponse2);
KARVELIN_SAME_FIELD(MQCXP, Feedback);
KARVELIN_SAME_FIELD(MQCXP, MaxSegmentLength);
KARVELIN_SAME_FIELD(MQCXP, ExitUserArea);
KARVELIN_SAME_FIELD(MQCXP, ExitData);
KARVELIN_SAME_FIELD(MQCXP, MsgRetryCount);
KARVELIN_SAME_FIELD(MQCXP, MsgRetryInterval);
KARVELIN_SAME_FIELD(MQCXP, MsgRetryReason);
KARVELIN_SAME_FIELD(MQCXP, HeaderLength);
KARVELIN_SAME_FIELD(MQCXP, PartnerName);
KARVELIN_SAME_FIELD(MQCXP, FAPLevel);
KARVELIN_SAME_FIELD(MQCXP, CapabilityFlags);
KARVELIN_SAME_FIELD(MQCXP, ExitNumber);
KARVELIN_SAME_FIELD(MQCXP, ExitSpace);
KARVELIN_SAME_FIELD(MQCXP, SSLCertUserid);
KARVELIN_SAME_FIELD(MQCXP, SSLRemCertIssNameLength);
KARVELIN_SAME_FIELD(MQCXP, SSLRemCertIssNamePtr);
KARVELIN_SAME_FIELD(MQCXP, SecurityParms);
KARVELIN_SAME_FIELD(MQCXP, CurHdrCompression);
KARVELIN_SAME_FIELD(MQCXP, CurMsgCompression);
KARVELIN_SAME_FIELD(MQCXP, Hconn);
KARVELIN_SAME_FIELD(MQCXP, SharingConversations);
KARVELIN_SAME_FIELD(MQCXP, UserSource);
KARVELIN_SAME_FIELD(MQCXP, pEntryPoints);
KARVELIN_SAME_FIELD(MQCXP, RemoteProduct);
KARVELIN_SAME_FIELD(MQCXP, RemoteVersion);

KARVELIN_SAME_FIELD(MQCD, ChannelName);
KARVELIN_SAME_FIELD(MQCD, Version);
KARVELIN_SAME_FIELD(MQCD, ChannelType);
KARVELIN_SAME_FIELD(MQCD, TransportType);
KARVELIN_SAME_FIELD(MQCD, Desc);
KARVELIN_SAME_FIELD(MQCD, QMgrName);
KARVELIN_SAME_FIELD(MQCD, XmitQName);
KARVELIN_SAME_FIELD(MQCD, ShortConnectionName);
KARVELIN_SAME_FIELD(MQCD, MCAName);
KARVELIN_SAME_FIELD(MQCD, ModeName);
KARVELIN_SAME_FIELD(MQCD, TpName);
KARVELIN_SAME_FIELD(MQCD, BatchSize);
KARVELIN_SAME_FIELD(MQCD, DiscInterval);
KARVELIN_SAME_FIELD(MQCD, ShortRetryCount);
KARVELIN_SAME_FIELD(MQCD, ShortRetryInterval);
KARVELIN_SAME_FIELD(MQCD, LongRetryCount);
KARVELIN_SAME_FIELD(MQCD, LongRetryInterval);
KARVELIN_SAME_FIELD(MQCD, SecurityExit);
KARVELIN_SAME_FIELD(MQCD, MsgExit);
KARVELIN_SAME_FIELD(MQCD, SendExit);
KARVELIN_SAME_FIELD(MQCD, ReceiveExit);
KARVELIN_SAME_FIELD(MQCD, SeqNumberWrap);
KARVELIN_SAME_FIELD(MQCD, MaxMsgLength);
KARVELIN_SAME_FIELD(MQCD, PutAuthority);
KARVELIN_SAME_FIELD(MQCD, DataConversion);
KARVELIN_SAME_FIELD(MQCD, SecurityUserData);
KARVELIN_SAME_FIELD(MQCD, MsgUserData);
KARVELIN_SAME_FIELD(MQCD, SendUserData);
KARVELIN_SAME_FIELD(MQCD, ReceiveUserData);
