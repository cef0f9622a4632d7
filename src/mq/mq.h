// The parts of IBM MQ's channel-exit interface that this library and its test host use: the
// elementary types, the channel exit parameter block MQCXP, the channel definition MQCD and the
// constants, laid out byte for byte as MQ publishes them so that the real channel agent can call
// the exit. The names are MQ's own.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of MQ entry points. Windows x64 and the 64-bit Unix ABIs have a single C
// convention, so the macro stays empty there.
#ifndef MQENTRY
#define MQENTRY
#endif

// Marks the exported entry points of the exit library.
#if defined(_WIN32)
#define KARVELIN_EXPORT __declspec(dllexport)
#else
#define KARVELIN_EXPORT __attribute__((visibility("default")))
#endif

namespace karvelin {

using MQLONG = std::int32_t;
using MQCHAR = char;
using MQBYTE = unsigned char;
using MQPTR = void*;
using MQHCONN = MQLONG;
using MQBOOL = MQLONG;
using PMQLONG = MQLONG*;
using PMQVOID = void*;
using PMQPTR = MQPTR*;

inline constexpr std::size_t MQ_CHANNEL_NAME_LENGTH = 20;
inline constexpr std::size_t MQ_CHANNEL_DESC_LENGTH = 64;
inline constexpr std::size_t MQ_Q_MGR_NAME_LENGTH = 48;
inline constexpr std::size_t MQ_Q_NAME_LENGTH = 48;
inline constexpr std::size_t MQ_SHORT_CONN_NAME_LENGTH = 20;
inline constexpr std::size_t MQ_MCA_NAME_LENGTH = 20;
inline constexpr std::size_t MQ_MODE_NAME_LENGTH = 8;
inline constexpr std::size_t MQ_TP_NAME_LENGTH = 64;
inline constexpr std::size_t MQ_EXIT_NAME_LENGTH = 128;
inline constexpr std::size_t MQ_EXIT_DATA_LENGTH = 32;
inline constexpr std::size_t MQ_EXIT_USER_AREA_LENGTH = 16;
inline constexpr std::size_t MQ_SSL_SHORT_PEER_NAME_LENGTH = 12;  // SSLCertUserid

// Exit types (MQCXP.ExitId).
inline constexpr MQLONG MQXT_CHANNEL_SEC_EXIT = 11;
inline constexpr MQLONG MQXT_CHANNEL_MSG_EXIT = 12;
inline constexpr MQLONG MQXT_CHANNEL_SEND_EXIT = 13;
inline constexpr MQLONG MQXT_CHANNEL_RCV_EXIT = 14;
inline constexpr MQLONG MQXT_CHANNEL_MSG_RETRY_EXIT = 15;
inline constexpr MQLONG MQXT_CHANNEL_AUTO_DEF_EXIT = 16;

// Exit reasons (MQCXP.ExitReason).
inline constexpr MQLONG MQXR_INIT = 11;
inline constexpr MQLONG MQXR_TERM = 12;
inline constexpr MQLONG MQXR_MSG = 13;
inline constexpr MQLONG MQXR_XMIT = 14;
inline constexpr MQLONG MQXR_SEC_MSG = 15;
inline constexpr MQLONG MQXR_INIT_SEC = 16;
inline constexpr MQLONG MQXR_RETRY = 17;
inline constexpr MQLONG MQXR_AUTO_CLUSSDR = 18;
inline constexpr MQLONG MQXR_AUTO_RECEIVER = 19;
inline constexpr MQLONG MQXR_END_BATCH = 25;
inline constexpr MQLONG MQXR_ACK_RECEIVED = 26;
inline constexpr MQLONG MQXR_AUTO_SVRCONN = 27;
inline constexpr MQLONG MQXR_AUTO_CLUSRCVR = 28;
inline constexpr MQLONG MQXR_SEC_PARMS = 29;

// Exit responses (MQCXP.ExitResponse).
inline constexpr MQLONG MQXCC_OK = 0;
inline constexpr MQLONG MQXCC_SUPPRESS_FUNCTION = -1;
inline constexpr MQLONG MQXCC_SKIP_FUNCTION = -2;
inline constexpr MQLONG MQXCC_SEND_AND_REQUEST_SEC_MSG = -3;
inline constexpr MQLONG MQXCC_SEND_SEC_MSG = -4;
inline constexpr MQLONG MQXCC_SUPPRESS_EXIT = -5;
inline constexpr MQLONG MQXCC_CLOSE_CHANNEL = -6;
inline constexpr MQLONG MQXCC_REQUEST_ACK = -7;
inline constexpr MQLONG MQXCC_FAILED = -8;

// Secondary exit responses (MQCXP.ExitResponse2).
inline constexpr MQLONG MQXR2_USE_AGENT_BUFFER = 0;
inline constexpr MQLONG MQXR2_USE_EXIT_BUFFER = 4;

// Channel types (MQCD.ChannelType).
inline constexpr MQLONG MQCHT_SENDER = 1;
inline constexpr MQLONG MQCHT_SERVER = 2;
inline constexpr MQLONG MQCHT_RECEIVER = 3;
inline constexpr MQLONG MQCHT_REQUESTER = 4;
inline constexpr MQLONG MQCHT_ALL = 5;
inline constexpr MQLONG MQCHT_CLNTCONN = 6;
inline constexpr MQLONG MQCHT_SVRCONN = 7;
inline constexpr MQLONG MQCHT_CLUSRCVR = 8;
inline constexpr MQLONG MQCHT_CLUSSDR = 9;

// Boolean values (MQBOOL).
inline constexpr MQBOOL MQ_FALSE = 0;
inline constexpr MQBOOL MQ_TRUE = 1;

// Structure identifiers and versions.
inline constexpr char MQCXP_STRUC_ID[4] = {'C', 'X', 'P', ' '};
inline constexpr MQLONG MQCXP_VERSION_3 = 3;
inline constexpr MQLONG MQCXP_VERSION_5 = 5;
inline constexpr MQLONG MQCXP_VERSION_7 = 7;
inline constexpr MQLONG MQCXP_VERSION_9 = 9;
inline constexpr MQLONG MQCD_VERSION_1 = 1;

// Channel exit parameter block, through version 9 (what MQ 10 passes).
struct MQCXP {
  MQCHAR StrucId[4];
  MQLONG Version;
  MQLONG ExitId;
  MQLONG ExitReason;
  MQLONG ExitResponse;
  MQLONG ExitResponse2;
  MQLONG Feedback;
  MQLONG MaxSegmentLength;
  MQBYTE ExitUserArea[MQ_EXIT_USER_AREA_LENGTH];
  MQCHAR ExitData[MQ_EXIT_DATA_LENGTH];
  // Version 2.
  MQLONG MsgRetryCount;
  MQLONG MsgRetryInterval;
  MQLONG MsgRetryReason;
  // Version 3.
  MQLONG HeaderLength;
  MQCHAR PartnerName[MQ_Q_MGR_NAME_LENGTH];
  MQLONG FAPLevel;
  MQLONG CapabilityFlags;
  MQLONG ExitNumber;
  // Version 5.
  MQLONG ExitSpace;
  // Version 6.
  MQCHAR SSLCertUserid[MQ_SSL_SHORT_PEER_NAME_LENGTH];
  MQLONG SSLRemCertIssNameLength;
  MQPTR SSLRemCertIssNamePtr;
  MQPTR SecurityParms;
  MQLONG CurHdrCompression;
  MQLONG CurMsgCompression;
  // Version 7.
  MQHCONN Hconn;
  MQBOOL SharingConversations;
  // Version 8.
  MQLONG UserSource;
  MQPTR pEntryPoints;
  // Version 9.
  MQCHAR RemoteProduct[4];
  MQCHAR RemoteVersion[8];
};
using PMQCXP = MQCXP*;

// Channel definition, version 1 fields: everything up to and including ReceiveUserData. Later
// versions only append fields, which neither the exit nor the test host reads.
struct MQCD {
  MQCHAR ChannelName[MQ_CHANNEL_NAME_LENGTH];
  MQLONG Version;
  MQLONG ChannelType;
  MQLONG TransportType;
  MQCHAR Desc[MQ_CHANNEL_DESC_LENGTH];
  MQCHAR QMgrName[MQ_Q_MGR_NAME_LENGTH];
  MQCHAR XmitQName[MQ_Q_NAME_LENGTH];
  MQCHAR ShortConnectionName[MQ_SHORT_CONN_NAME_LENGTH];
  MQCHAR MCAName[MQ_MCA_NAME_LENGTH];
  MQCHAR ModeName[MQ_MODE_NAME_LENGTH];
  MQCHAR TpName[MQ_TP_NAME_LENGTH];
  MQLONG BatchSize;
  MQLONG DiscInterval;
  MQLONG ShortRetryCount;
  MQLONG ShortRetryInterval;
  MQLONG LongRetryCount;
  MQLONG LongRetryInterval;
  MQCHAR SecurityExit[MQ_EXIT_NAME_LENGTH];
  MQCHAR MsgExit[MQ_EXIT_NAME_LENGTH];
  MQCHAR SendExit[MQ_EXIT_NAME_LENGTH];
  MQCHAR ReceiveExit[MQ_EXIT_NAME_LENGTH];
  MQLONG SeqNumberWrap;
  MQLONG MaxMsgLength;
  MQLONG PutAuthority;
  MQLONG DataConversion;
  MQCHAR SecurityUserData[MQ_EXIT_DATA_LENGTH];
  MQCHAR MsgUserData[MQ_EXIT_DATA_LENGTH];
  MQCHAR SendUserData[MQ_EXIT_DATA_LENGTH];
  MQCHAR ReceiveUserData[MQ_EXIT_DATA_LENGTH];
};
using PMQCD = MQCD*;

// The channel exit as the agent calls it.
using MQ_CHANNEL_EXIT = void MQENTRY(PMQCXP ChannelExitParms, PMQCD ChannelDefinition, PMQLONG DataLength,
                                     PMQLONG AgentBufferLength, PMQVOID AgentBuffer, PMQLONG ExitBufferLength,
                                     PMQPTR ExitBufferAddr);

// The published offsets. Up to SSLRemCertIssNameLength both structures hold only characters and
// 4-byte integers, so 32-bit and 64-bit layouts agree; the pointer fields of MQCXP move with the
// pointer size.
static_assert(sizeof(MQLONG) == 4);
static_assert(offsetof(MQCXP, StrucId) == 0);
static_assert(offsetof(MQCXP, Version) == 4);
static_assert(offsetof(MQCXP, ExitId) == 8);
static_assert(offsetof(MQCXP, ExitReason) == 12);
static_assert(offsetof(MQCXP, ExitResponse) == 16);
static_assert(offsetof(MQCXP, ExitResponse2) == 20);
static_assert(offsetof(MQCXP, Feedback) == 24);
static_assert(offsetof(MQCXP, MaxSegmentLength) == 28);
static_assert(offsetof(MQCXP, ExitUserArea) == 32);
static_assert(offsetof(MQCXP, ExitData) == 48);
static_assert(offsetof(MQCXP, MsgRetryCount) == 80);
static_assert(offsetof(MQCXP, HeaderLength) == 92);
static_assert(offsetof(MQCXP, PartnerName) == 96);
static_assert(offsetof(MQCXP, FAPLevel) == 144);
static_assert(offsetof(MQCXP, ExitNumber) == 152);
static_assert(offsetof(MQCXP, ExitSpace) == 156);
static_assert(offsetof(MQCXP, SSLCertUserid) == 160);
static_assert(offsetof(MQCXP, SSLRemCertIssNameLength) == 172);
static_assert(offsetof(MQCXP, SSLRemCertIssNamePtr) == 176);
static_assert(sizeof(void*) == 8 || sizeof(void*) == 4);
static_assert(offsetof(MQCXP, SecurityParms) == (sizeof(void*) == 8 ? 184 : 180));
static_assert(offsetof(MQCXP, CurHdrCompression) == (sizeof(void*) == 8 ? 192 : 184));
static_assert(offsetof(MQCXP, Hconn) == (sizeof(void*) == 8 ? 200 : 192));
static_assert(offsetof(MQCXP, UserSource) == (sizeof(void*) == 8 ? 208 : 200));
static_assert(offsetof(MQCXP, pEntryPoints) == (sizeof(void*) == 8 ? 216 : 204));
static_assert(offsetof(MQCXP, RemoteProduct) == (sizeof(void*) == 8 ? 224 : 208));
static_assert(offsetof(MQCXP, RemoteVersion) == (sizeof(void*) == 8 ? 228 : 212));
static_assert(sizeof(MQCXP) == (sizeof(void*) == 8 ? 240 : 220));

static_assert(offsetof(MQCD, ChannelName) == 0);
static_assert(offsetof(MQCD, Version) == 20);
static_assert(offsetof(MQCD, ChannelType) == 24);
static_assert(offsetof(MQCD, TransportType) == 28);
static_assert(offsetof(MQCD, Desc) == 32);
static_assert(offsetof(MQCD, QMgrName) == 96);
static_assert(offsetof(MQCD, XmitQName) == 144);
static_assert(offsetof(MQCD, ShortConnectionName) == 192);
static_assert(offsetof(MQCD, MCAName) == 212);
static_assert(offsetof(MQCD, ModeName) == 232);
static_assert(offsetof(MQCD, TpName) == 240);
static_assert(offsetof(MQCD, BatchSize) == 304);
static_assert(offsetof(MQCD, LongRetryInterval) == 324);
static_assert(offsetof(MQCD, SecurityExit) == 328);
static_assert(offsetof(MQCD, MsgExit) == 456);
static_assert(offsetof(MQCD, SendExit) == 584);
static_assert(offsetof(MQCD, ReceiveExit) == 712);
static_assert(offsetof(MQCD, SeqNumberWrap) == 840);
static_assert(offsetof(MQCD, DataConversion) == 852);
static_assert(offsetof(MQCD, SecurityUserData) == 856);
static_assert(offsetof(MQCD, MsgUserData) == 888);
static_assert(offsetof(MQCD, SendUserData) == 920);
static_assert(offsetof(MQCD, ReceiveUserData) == 952);
static_assert(sizeof(MQCD) == 984);

}  // namespace karvelin
