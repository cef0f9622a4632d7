// The catalogue of every line the library logs: number, severity letter and text. Code names a
// line by its entry here and never spells a number or a text of its own. Numbers do not identify
// a text: several texts share a number, and one text may carry different numbers.
#pragma once

#include <cstdint>
#include <span>

namespace karvelin {

// X(name, number, severity, text)
#define KARVELIN_LOG_MESSAGES(X)                                                                                       \
  /* Log writer */                                                                                                     \
  X(kBanner, 400, 'I', "*********** ChannelExit started ***********\n")                                                \
  X(kLibraryVersion, 810, 'I', "Library version %s\n")                                                                 \
  X(kLogFileOpenFailed, 40, 'E', "Error opening logfile %s.\n")                                                        \
  X(kLogToStdout, 441, 'I', "Using stdout for log messages\n")                                                         \
  X(kDumpToStdout, 41, 'E', "Using stdout for log messages\n")                                                         \
  X(kLogFileCannotBeOpened, 842, 'E', "Log file %s cannot be opened: %s\n")                                            \
  X(kLogFileCannotBeWritten, 841, 'E', "Log file %s cannot be written: %s\n")                                          \
  X(kLogLinesGoElsewhere, 843, 'I',                                                                                    \
    "Lines go to %s while log file %s cannot be written; it is tried again at the next channel start and at most "     \
    "once a minute\n")                                                                                                 \
  X(kLogFileWrittenAgain, 840, 'I', "Log file %s is written again; %s lines of this process went meanwhile to %s\n")   \
  /* Entry and dispatch */                                                                                             \
  X(kSecurityExitStarted, 400, 'I', ">>>>> Security exit started\n")                                                   \
  X(kSendExitStarted, 410, 'I', ">>>>> Send message exit started\n")                                                   \
  X(kReceiveExitStarted, 420, 'I', ">>>>> Receive message exit started\n")                                             \
  X(kMessageExitNotHandled, 1, 'E', "Channel message exit will not be handled here\n")                                 \
  X(kCallFailed, 2, 'E', "Exit call failed unexpectedly and is answered as a failure\n")                               \
  /* Process set-up */                                                                                                 \
  X(kHostNameFailed, 56, 'E', "Function GetHostName() was unsuccessful\n")                                             \
  X(kLogDirectoryUndefined, 43, 'E', "Environment variable %s not defined\n")                                          \
  X(kKeyDirectoryUndefined, 44, 'E', "Environment variable %s not defined\n")                                          \
  X(kLogDirectoryTooLong, 43, 'E', "Environment variable %s too long\n")                                               \
  X(kKeyDirectoryTooLong, 44, 'E', "Environment variable %s too long\n")                                               \
  /* Key files */                                                                                                      \
  X(kOpeningPrivateKeyFile, 690, 'D', "Opening private key file\n")                                                    \
  X(kOpeningPublicKeyFile, 691, 'D', "Opening public key file\n")                                                      \
  X(kPrivateKeysRead, 700, 'D', "Reading private keys was successful\n")                                               \
  X(kPublicKeysRead, 701, 'D', "Reading public keys was successful\n")                                                 \
  /* Security exit */                                                                                                  \
  X(kSecurityReasonInit, 600, 'D', "ExitReason = MQXR_INIT\n")                                                         \
  X(kKeysUnreadable, 12, 'E', "Reading keys from file unsuccessful. Error code: 0x%04lX\n")                            \
  X(kSecurityReturnOk, 605, 'D', "return(MQXCC_OK)\n")                                                                 \
  X(kSecurityReasonTerm, 610, 'D', "ExitReason = MQXR_TERM\n")                                                         \
  X(kSecurityReasonMsg, 611, 'D', "ExitReason = MQXR_MSG\n")                                                           \
  X(kSecurityReasonXmit, 612, 'D', "ExitReason = MQXR_XMIT\n")                                                         \
  X(kSecurityReasonInitSec, 620, 'D', "ExitReason = MQXR_INIT_SEC\n")                                                  \
  X(kSecurityReasonSecMsg, 630, 'D', "ExitReason = MQXR_SEC_MSG\n")                                                    \
  X(kSecurityReasonRetry, 631, 'D', "ExitReason = MQXR_RETRY\n")                                                       \
  X(kSecurityReasonSecParms, 613, 'D', "ExitReason = MQXR_SEC_PARMS\n")                                                \
  X(kSecurityReasonUnknown, 39, 'E', "Unknown ExitReason in channel security exit call\n")                             \
  X(kExitBufferAllocationFailed, 56, 'E', "Buffer allocation failed for ExitBuffer\n")                                 \
  X(kHamBuildFailedWithCode, 57, 'E', "Error building the HAM. Error code: 0x%04lX\n")                                 \
  X(kHamBuildFailed, 57, 'E', "Error building the HAM\n")                                                              \
  X(kSendingExitFailed, 32, 'E', "Sending channel exit failed to pass security check. Error code: 0x%04lX\n")          \
  X(kReceivingExitFailed, 33, 'E', "Receiving channel exit failed to pass security check. Error code: 0x%04lX\n")      \
  X(kPartnerDidNotStart, 35, 'E', "Partner did not start the security exchange\n")                                     \
  X(kClosedByReceiver, 404, 'I', "Channel will be closed by the receiver due to security violation\n")                 \
  X(kClosedBySender, 404, 'I', "Channel will be closed by the sender due to security violation\n")                     \
  X(kSendingExitPassed, 420, 'I', "Sending channel exit passed security check successfully\n")                         \
  X(kReceivingExitPassed, 421, 'I', "Receiving channel exit passed security check successfully\n")                     \
  X(kReturnSendAndRequest, 606, 'D', "return(MQXCC_SEND_AND_REQUEST_SEC_MSG)\n")                                       \
  X(kReturnSendSecMsg, 606, 'D', "return(MQXCC_SEND_SEC_MSG)\n")                                                       \
  X(kReturnClose, 606, 'D', "return(MQXCC_CLOSE_CHANNEL)\n")                                                           \
  X(kReturnSuppress, 606, 'D', "return(MQXCC_SUPPRESS_FUNCTION)\n")                                                    \
  X(kReturnOk, 606, 'D', "return(MQXCC_OK)\n")                                                                         \
  /* Channel types, as the exits name them */                                                                          \
  X(kChannelTypeSender, 621, 'D', "Channel type = MQCHT_SENDER\n")                                                     \
  X(kChannelTypeReceiver, 622, 'D', "Channel type = MQCHT_RECEIVER\n")                                                 \
  X(kChannelTypeServer, 623, 'D', "Channel type = MQCHT_SERVER\n")                                                     \
  X(kChannelTypeRequester, 624, 'D', "Channel type = MQCHT_REQUESTER\n")                                               \
  X(kChannelTypeClientConnection, 625, 'D', "Channel type = MQCHT_CLNTCONN\n")                                         \
  X(kChannelTypeServerConnection, 626, 'D', "Channel type = MQCHT_SVRCONN\n")                                          \
  X(kChannelTypeClusterReceiver, 627, 'D', "Channel type = MQCHT_CLUSRCVR\n")                                          \
  X(kChannelTypeClusterSender, 628, 'D', "Channel type = MQCHT_CLUSSDR\n")                                             \
  X(kChannelTypeUnknown, 67, 'E', "Channel type = (unknown type)\n")                                                   \
  /* A channel's start and end, and what an administrator must see */                                                  \
  X(kChannelStarts, 800, 'I', "Channel %s of type %s starts with partner queue manager %s\n")                          \
  X(kChannelEnds, 801, 'I', "Channel %s of type %s with partner queue manager %s ends; security exchange %s\n")        \
  X(kKeyFileFailure, 802, 'E', "Key file %s of channel %s: %s\n")                                                      \
  X(kSendExitTotals, 803, 'I',                                                                                         \
    "Channel %s of type %s with partner queue manager %s: send exit ends after %s segments sealed, %s passed "         \
    "unsealed, %s bytes\n")                                                                                            \
  X(kReceiveExitTotals, 804, 'I',                                                                                      \
    "Channel %s of type %s with partner queue manager %s: receive exit ends after %s segments opened, %s passed "      \
    "unsealed, %s bytes\n")                                                                                            \
  X(kDirectoryWithoutSeparator, 805, 'E',                                                                              \
    "Environment variable %s does not end in a path separator; file names are joined to it as they are\n")             \
  X(kUnsealedSegmentPassed, 806, 'E',                                                                                  \
    "Channel %s of type %s with partner queue manager %s: a segment of %d bytes arrived unsealed and was passed on; "  \
    "check the partner's SENDEXIT\n")                                                                                  \
  X(kUnsealedSegmentRefused, 820, 'E',                                                                                 \
    "Channel %s of type %s with partner queue manager %s: a segment of %d bytes arrived without a valid seal and "     \
    "was refused; the channel is closed\n")                                                                            \
  X(kSendExitSummary, 850, 'I',                                                                                        \
    "Channel %s of type %s with partner queue manager %s: send exit running; in the last %s minutes %s segments "      \
    "sealed, %s passed unsealed, %s bytes, %s refused\n")                                                              \
  X(kReceiveExitSummary, 851, 'I',                                                                                     \
    "Channel %s of type %s with partner queue manager %s: receive exit running; in the last %s minutes %s segments "   \
    "opened, %s passed unsealed, %s bytes, %s refused\n")                                                              \
  X(kSummaryMinutesInvalid, 852, 'E',                                                                                  \
    "Environment variable %s is not a whole number of minutes from 0 to %d; channel summaries are written every %d "   \
    "minutes\n")                                                                                                       \
  X(kLogFormatInvalid, 860, 'E', "Environment variable %s is not text, json or both; the log is written as text\n")    \
  X(kMetricsFileFailed, 865, 'E', "Metrics file %s cannot be written: %s; the channels run on without it\n")           \
  X(kMetricsDirectoryTooLong, 866, 'E', "Environment variable %s too long; no metrics file is written\n")              \
  X(kProfile2NotInThisBuild, 878, 'E',                                                                                 \
    "Channel %s: profile 2 is not available in this build of the library; the channel is not started. Error "          \
    "code: 0x%04lX\n")                                                                                                 \
  X(kProfile2InitiatorPassed, 870, 'I',                                                                                \
    "Channel %s of type %s with partner queue manager %s: profile 2 handshake passed as initiator; segments are "      \
    "sealed in both directions\n")                                                                                     \
  X(kProfile2ResponderAnswered, 871, 'I',                                                                              \
    "Channel %s of type %s with partner queue manager %s: profile 2 handshake answered as responder; the partner is "  \
    "proved by its first sealed segment\n")                                                                            \
  X(kProfile2FirstSegmentOpened, 872, 'I',                                                                             \
    "Channel %s of type %s with partner queue manager %s: profile 2: the partner's first sealed segment opened\n")     \
  X(kProfile2PartnerSentProfile1, 873, 'E',                                                                            \
    "Channel %s of type %s with partner queue manager %s: this end is configured for profile 2 and the partner sent "  \
    "a profile 1 handshake message; the channel is closed\n")                                                          \
  X(kProfile2NoPartnerMessage, 874, 'E',                                                                               \
    "Channel %s of type %s with partner queue manager %s: this end is configured for profile 2 and the partner sent "  \
    "no profile 2 handshake message; the channel is closed. Error code: 0x%04lX\n")                                    \
  X(kProfile2MessageRefused, 875, 'E',                                                                                 \
    "Channel %s of type %s with partner queue manager %s: profile 2 handshake message %d was refused; the channel is " \
    "closed. Error code: 0x%04lX\n")                                                                                   \
  X(kProfile2PartnerRefusedHandshake, 876, 'E',                                                                        \
    "Channel %s of type %s with partner queue manager %s: the partner refused the profile 2 handshake with status "    \
    "0x%04lX; the channel is closed\n")                                                                                \
  X(kProfile2CannotRun, 877, 'E',                                                                                      \
    "Channel %s of type %s: profile 2 cannot run: %s; the channel is not started. Error code: 0x%04lX\n")              \
  X(kProfile2NotTied, 879, 'E',                                                                                        \
    "Channel %s of type %s with partner queue manager %s: the %s exit cannot be tied to its profile 2 session; the "   \
    "channel is closed. Error code: 0x%04lX\n")                                                                        \
  X(kProfile2SegmentUnsealed, 880, 'E',                                                                                \
    "Channel %s of type %s with partner queue manager %s: a segment of %d bytes arrived without the profile 2 seal; "  \
    "the channel is closed. Error code: 0x%04lX\n")                                                                    \
  X(kProfile2SegmentOutOfTurn, 881, 'E',                                                                               \
    "Channel %s of type %s with partner queue manager %s: a segment numbered %s arrived where %s was due; the "        \
    "channel is closed. Error code: 0x%04lX\n")                                                                        \
  X(kProfile2SegmentNotOpened, 882, 'E',                                                                               \
    "Channel %s of type %s with partner queue manager %s: a sealed segment of %d bytes did not open; the channel is "  \
    "closed. Error code: 0x%04lX\n")                                                                                   \
  X(kProfile2SegmentNotSealed, 883, 'E',                                                                               \
    "Channel %s of type %s with partner queue manager %s: a segment of %d bytes could not be sealed; the channel is "  \
    "closed. Error code: 0x%04lX\n")                                                                                   \
  X(kProfile2HandshakeUnfinished, 884, 'E',                                                                            \
    "Channel %s of type %s with partner queue manager %s: the profile 2 handshake did not finish; the partner may "    \
    "run profile 1 or no security exit\n")                                                                             \
  X(kProfile2MessageAgain, 885, 'E',                                                                                   \
    "Channel %s of type %s with partner queue manager %s: a profile 2 handshake message answered before arrived "      \
    "again; the channel is closed. Error code: 0x%04lX\n")                                                             \
  X(kProfile2MessageLengthDebug, 886, 'D', "Profile 2 handshake message %d: %d bytes\n")                               \
  X(kProfile2SegmentSealedDebug, 887, 'D', "Profile 2 segment %s sealed: %d bytes into %d\n")                          \
  X(kProfile2SegmentOpenedDebug, 888, 'D', "Profile 2 segment %s opened: %d bytes from %d\n")                          \
  X(kProfile2RekeyDebug, 889, 'D', "Profile 2 rekey of the %s direction after segment %s\n")                           \
  X(kSegmentSeenBefore, 830, 'E',                                                                                      \
    "Channel %s of type %s with partner queue manager %s: a sealed segment seen before arrived again; the channel "    \
    "is closed. Error code: 0x%04lX\n")                                                                                \
  X(kChallengeSeenBefore, 831, 'E',                                                                                    \
    "Channel %s of type %s with partner queue manager %s: a challenge answered before arrived again; the channel "     \
    "is closed. Error code: 0x%04lX\n")                                                                                \
  /* Handshake messages */                                                                                             \
  X(kEncryptingHam, 700, 'D', "Encrypting the Handshaking Authentication Message\n")                                   \
  X(kBuildingHamBuffer, 705, 'D', "Building the buffer to send the HAM\n")                                             \
  X(kSendingHam, 607, 'D', "Sending %d bytes. Encypted buffer length %d\n")                                            \
  X(kHamRead, 700, 'D', "%d bytes read. Encypted buffer length is %d\n")                                               \
  X(kReceivingHam, 720, 'D', "Receiving the Handshaking Authentication Message\n")                                     \
  X(kVerifyingHam, 725, 'D', "Verifying the HAM\n")                                                                    \
  X(kReceivingAnswer, 730, 'D', "Receiving the answer to the Handshaking Authentication Message\n")                    \
  X(kVerifyingAnswer, 735, 'D', "Verifying the answer to the HAM\n")                                                   \
  /* Send exit */                                                                                                      \
  X(kSendReasonInit, 630, 'D', "ExitReason = MQXR_INIT\n")                                                             \
  X(kSendReasonTerm, 631, 'D', "ExitReason = MQXR_TERM\n")                                                             \
  X(kSendReturnOkAtTerm, 645, 'D', "return(MQXCC_OK)\n")                                                               \
  X(kSendReasonMsg, 640, 'D', "ExitReason = MQXR_MSG\n")                                                               \
  X(kSendReasonXmit, 650, 'D', "ExitReason = MQXR_XMIT\n")                                                             \
  X(kSendReasonSecMsg, 651, 'D', "ExitReason = MQXR_SEC_MSG\n")                                                        \
  X(kSendReasonInitSec, 652, 'D', "ExitReason = MQXR_INIT_SEC\n")                                                      \
  X(kSendReasonRetry, 653, 'D', "ExitReason = MQXR_RETRY\n")                                                           \
  X(kSendReasonUnknown, 40, 'E', "Unknown ExitReason in send message exit call\n")                                     \
  X(kSealFailed, 68, 'E', "Sealing the transmission segment failed. Error code: 0x%04lX\n")                            \
  X(kMallocSize, 923, 'D', "Malloc size %d\n")                                                                         \
  /* Receive exit */                                                                                                   \
  X(kReceiveReasonInit, 660, 'D', "ExitReason = MQXR_INIT\n")                                                          \
  X(kReceiveReasonTerm, 661, 'D', "ExitReason = MQXR_TERM\n")                                                          \
  X(kReceiveReturnOkAtTerm, 650, 'D', "return(MQXCC_OK)\n")                                                            \
  X(kReceiveReasonMsg, 662, 'D', "ExitReason = MQXR_MSG\n")                                                            \
  X(kReceiveReasonXmit, 663, 'D', "ExitReason = MQXR_XMIT\n")                                                          \
  X(kReceiveReasonSecMsg, 664, 'D', "ExitReason = MQXR_SEC_MSG\n")                                                     \
  X(kReceiveReasonInitSec, 665, 'D', "ExitReason = MQXR_INIT_SEC\n")                                                   \
  X(kReceiveReasonRetry, 666, 'D', "ExitReason = MQXR_RETRY\n")                                                        \
  X(kReceiveReasonUnknown, 41, 'E', "Unknown ExitReason in receive message exit call\n")                               \
  X(kReceiveChannelTypeUnknown, 67, 'E', "Channel type = (unknown type )\n")                                           \
  X(kReceiveBufferLength, 632, 'D', "Receive buffer length: %d\n")                                                     \
  X(kOpenFailed, 69, 'E', "Opening the transmission segment failed. Error code: 0x%04lX\n")                            \
  X(kDumpingLength, 890, 'D', "Dumping 'unsigned int inlen' value\n")                                                  \
  /* Both message exits */                                                                                             \
  X(kSendingBufferLength, 632, 'D', "Sending buffer length: %d\n")                                                     \
  X(kUsingExitBuffer, 666, 'D', "ExitResponse2 = MQXR2_USE_EXIT_BUFFER\n")                                             \
  X(kUsingAgentBuffer, 666, 'D', "ExitResponse2 = MQXR2_USE_AGENT_BUFFER\n")

enum class Msg : int {
#define KARVELIN_MESSAGE_ENUM(name, number, severity, text) name,
  KARVELIN_LOG_MESSAGES(KARVELIN_MESSAGE_ENUM)
#undef KARVELIN_MESSAGE_ENUM
};

struct MessageSpec {
  const char* name;  // the entry's name in code, for documentation and checks
  int number;        // 1 to 999, printed with three digits
  char severity;     // 'I', 'E' or 'D'; 'D' lines are written only under the debug switch
  const char* text;  // printf format; every text ends with a line end
};

const MessageSpec& Describe(Msg message);

// The whole catalogue, in declaration order.
std::span<const MessageSpec> MessageCatalogue();

// A status as the "Error code: 0x%04lX" texts print it: unsigned 32 bits on every platform.
inline unsigned long ErrorCode(int status) { return static_cast<unsigned long>(static_cast<std::uint32_t>(status)); }

// The start-up banner on standard output; the argument is the host name. It carries no time stamp.
inline constexpr char kStdoutBanner[] = "ZOL9400I %s RK38061V KARVELIN ChannelExit started\n";

}  // namespace karvelin
