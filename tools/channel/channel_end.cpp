// One end of the channel: the exit library loaded and its three exit instances driven by the
// agent's rules (the security exchange, then segments), over a connection in frames.
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "agent/agent.h"
#include "base/bytes.h"
#include "base/exit_state.h"
#include "channel/channel_program.h"
#include "channel/frames.h"
#include "channel/progress.h"
#include "channel/traffic.h"
#include "crypto/backend.h"
#include "platform/platform.h"

namespace karvelin::channel {

namespace {

namespace platform = tools::platform;
using Clock = std::chrono::steady_clock;

const char* TypeName(MQLONG type) {
  const auto row = agent::FindChannelType(type);
  return row ? row->option : "channel";
}

struct Tamper {
  bool security = false;
  bool segment = false;
  bool unseal = false;  // every sealed segment from fromSegment on goes as the plain one it was
  bool repeat = false;  // the first sealed segment from fromSegment on goes twice, as a replay
  std::size_t fromSegment = 0;
  bool done = false;
};

bool ParseTamper(const std::string& text, Tamper* tamper) {
  if (text.empty()) return true;
  if (text == "security") {
    tamper->security = true;
    return true;
  }
  std::size_t word = 0;
  if (text.rfind("segment", 0) == 0) {
    tamper->segment = true;
    word = 7;
  } else if (text.rfind("unseal", 0) == 0) {
    tamper->unseal = true;
    word = 6;
  } else if (text.rfind("repeat", 0) == 0) {
    tamper->repeat = true;
    word = 6;
  } else {
    return false;
  }
  if (text.size() == word) return true;
  if (text[word] != ':' || text.size() == word + 1) return false;
  try {
    tamper->fromSegment = static_cast<std::size_t>(std::stoul(text.substr(word + 1)));
  } catch (...) {
    return false;
  }
  return true;
}

class End {
 public:
  explicit End(const Options& options) : options_(options) {}
  int Run();

 private:
  int Fail(int status, const std::string& line) {
    std::fprintf(stderr, "karvelin-channel: %s\n", line.c_str());
    return status;
  }
  bool Prepare(std::string* error);
  // Each end's first frame names its channel type; the program's status when the two make no
  // channel, -1 when they do.
  int MeetPartner(Connection& connection);
  // The security exchange; returns kExitOk when it completed at this end.
  int Authenticate(Connection& connection);
  // Sends what `move` has for the partner; the program's status when the exchange is over at
  // this end, -1 while it goes on.
  int Tell(Connection& connection, const agent::SecurityDialog& dialog, const agent::DialogMove& move);
  int SendMessages(Connection& connection);
  // At the sending end: takes the partner's answer to the oldest segment in flight, and with the
  // last segment of a message its confirmation; the program's status when the channel ended, -1
  // while it goes on.
  int TakeAnswer(Connection& connection, ProgressBar& progress);
  // At the sending end, once the channel ends early: the answers still to come are read, so that
  // a frame the partner sent before it closed is seen and neither end leaves the other's frames
  // unread. Returns the first ending status an answer brings, or `otherwise`.
  int Settle(Connection& connection, ProgressBar& progress, int otherwise);
  int ReceiveMessages(Connection& connection);
  // At the receiving end, once it sent kClosed: reads what the partner still sends until it closes.
  static void DrainUntilClosed(Connection& connection);
  // The receiving end's control flow that confirms a message, through its send exit; false when
  // the channel ended, with `status` set.
  bool Confirm(Connection& connection, std::uint64_t length, int* status);
  // At the sending end: the control flow back, through its receive exit, must confirm the message
  // just sent; false when it does not, with `status` set.
  bool TakeConfirmation(const Bytes& wire, std::uint64_t length, int* status);
  void PrintSummary(int status, double seconds);

  bool Listens() const { return options_.role == Role::kReceive; }

  const Options& options_;
  Tamper tamper_;
  std::unique_ptr<agent::ExitLibrary> library_;
  MQCD definition_{};
  std::unique_ptr<agent::ExitInstance> security_;
  std::unique_ptr<agent::ExitInstance> send_;
  std::unique_ptr<agent::ExitInstance> receive_;
  std::string handshake_ = "not run";
  std::string outcome_;
  std::uint64_t messages_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t segments_ = 0;
  std::uint64_t protected_ = 0;  // segments sealed (sending end) or opened (receiving end)
  std::uint64_t control_ = 0;    // control flows sent (receiving end) or taken (sending end)
  MQLONG partnerType_ = 0;
  double exitSeconds_ = 0;    // time in the exit calls that seal (sending end) or open (receiving end)
  double makingSeconds_ = 0;  // time the sending end spent making up or reading its messages
  // The segments sent and not yet answered, oldest first: whether each is its message's last, and
  // the message's length, which the confirmation must name.
  struct InFlight {
    bool last;
    std::uint64_t length;
  };
  std::deque<InFlight> inFlight_;
};

bool End::Prepare(std::string* error) {
  if (!ParseTamper(options_.tamper, &tamper_)) {
    *error = "--tamper takes 'security', 'segment[:N]', 'unseal[:N]' or 'repeat[:N]'";
    return false;
  }
  auto folder = [](const std::string& path) {
    std::string prefix = path;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    return prefix;
  };
  if (!platform::WriteEnvironment(kKeyDirectoryVariable, folder(options_.keyFolder).c_str()) ||
      !platform::WriteEnvironment(kLogDirectoryVariable, folder(options_.logFolder).c_str())) {
    *error = "cannot set the environment for the exit";
    return false;
  }
  library_ = agent::ExitLibrary::Load(options_.exitName, error);
  if (library_ == nullptr) return false;

  agent::ChannelSettings settings =
      agent::ChannelOfType(options_.channelType, options_.channelName, options_.queueManager);
  settings.securityUserData = options_.securityData;
  settings.receiveUserData = options_.receiveData;
  settings.securityExit = settings.sendExit = settings.receiveExit = options_.exitName;
  definition_ = agent::MakeChannelDefinition(settings);
  security_ = std::make_unique<agent::ExitInstance>(library_->entry(), MQXT_CHANNEL_SEC_EXIT, &definition_,
                                                    options_.maxSegment);
  send_ = std::make_unique<agent::ExitInstance>(library_->entry(), MQXT_CHANNEL_SEND_EXIT, &definition_,
                                                options_.maxSegment);
  receive_ = std::make_unique<agent::ExitInstance>(library_->entry(), MQXT_CHANNEL_RCV_EXIT, &definition_,
                                                   options_.maxSegment);
  return true;
}

int End::Tell(Connection& connection, const agent::SecurityDialog& dialog, const agent::DialogMove& move) {
  using agent::DialogNote;
  using agent::DialogOutcome;
  switch (move.send) {
    case DialogNote::kNothing:
      break;
    case DialogNote::kMessage:
    case DialogNote::kRequest: {
      Bytes message = move.message;
      // Byte 100 of a profile-1 message; a profile-2 handshake message (63 bytes) in its middle,
      // its ephemeral key.
      if (tamper_.security && !tamper_.done && !message.empty()) {
        message[message.size() > 100 ? 100 : message.size() / 2] ^= 0x01;
        tamper_.done = true;
      }
      if (!connection.Send(*FrameOf(move.send), message)) return kExitConnection;
      break;
    }
    case DialogNote::kNullReply:
    case DialogNote::kStart:
    case DialogNote::kParms:
      if (!connection.Send(*FrameOf(move.send))) return kExitConnection;
      break;
    case DialogNote::kDone:
    case DialogNote::kClosed:
      (void)connection.Send(*FrameOf(move.send));
      break;
  }
  switch (move.outcome) {
    case DialogOutcome::kGoesOn:
      return -1;
    case DialogOutcome::kCompleted:
      // Neither exit started an exchange when asked.
      handshake_ = dialog.exchanged() ? "completed" : "completed without an exchange";
      return kExitOk;
    case DialogOutcome::kClosedByExit:
      handshake_ =
          move.why.empty() ? std::string("closed by this end") : "closed by this end: " + std::string(move.why);
      return kExitChannelClosed;
    case DialogOutcome::kClosedByPartner:
      handshake_ = "closed by the partner";
      return kExitChannelClosed;
    case DialogOutcome::kRefused:
      handshake_ = "closed by this end: " + std::string(move.why);
      return kExitChannelClosed;
  }
  return kExitConnection;
}

int End::MeetPartner(Connection& connection) {
  std::string error;
  FrameType type{};
  Bytes payload;
  if (!connection.Send(FrameType::kChannelType, EncodeChannelType(options_.channelType, options_.queueManager)) ||
      !connection.Receive(&type, &payload, &error)) {
    handshake_ = "broken off: " + (error.empty() ? std::string("the partner disconnected") : error);
    return kExitConnection;
  }
  std::string partnerQueueManager;
  if (type != FrameType::kChannelType || !DecodeChannelType(payload, &partnerType_, &partnerQueueManager)) {
    handshake_ = "broken off: the partner did not name its channel type";
    return kExitConnection;
  }
  for (agent::ExitInstance* exit : {security_.get(), send_.get(), receive_.get()})
    exit->SetPartner(partnerQueueManager);
  if (!agent::FindChannelPair(options_.channelType, partnerType_)) {
    (void)connection.Send(FrameType::kClosed);
    handshake_ = "refused: this end and a partner of type " + std::to_string(partnerType_) + " make no channel";
    return kExitChannelClosed;
  }
  return -1;
}

int End::Authenticate(Connection& connection) {
  agent::SecurityDialog dialog(options_.channelType, partnerType_);
  // Calls the security exit for as long as the dialog asks to.
  auto play = [&](agent::DialogMove move) {
    while (move.call) move = dialog.Answer(security_->Call(*move.call, move.data));
    return move;
  };
  agent::DialogMove move = play(dialog.Begin());
  if (move.outcome != agent::DialogOutcome::kGoesOn) {
    (void)connection.Send(FrameType::kClosed);
    handshake_ = "refused here at start (the keys did not load)";
    return kExitChannelClosed;
  }
  if (dialog.asksFirst()) move = play(dialog.Start());
  for (;;) {
    if (const int status = Tell(connection, dialog, move); status >= 0) return status;
    FrameType type{};
    Bytes payload;
    std::string error;
    if (!connection.Receive(&type, &payload, &error)) {
      handshake_ = "broken off: " + error;
      return kExitConnection;
    }
    const agent::DialogNote note = NoteOf(type);
    if (note == agent::DialogNote::kNothing) {
      handshake_ = "broken off: the partner sent an unexpected frame";
      return kExitConnection;
    }
    move = play(dialog.Receive(note, std::move(payload)));
  }
}

int End::SendMessages(Connection& connection) {
  std::vector<Bytes> messages;
  std::string error;
  const auto loading = Clock::now();
  const bool loaded = LoadMessages(options_, &messages, &error);
  makingSeconds_ += std::chrono::duration<double>(Clock::now() - loading).count();
  if (!loaded) {
    outcome_ = error;
    return kExitUsage;
  }
  const std::size_t perSegment = agent::PayloadPerSegment(*send_);
  if (perSegment == 0) {
    outcome_ = "the maximum segment length leaves no room for data";
    return kExitUsage;
  }
  std::uint64_t total = 0;
  for (const Bytes& message : messages) total += message.size();
  ProgressBar progress(options_.progress && platform::StderrIsTerminal() && options_.durationSeconds == 0, total);
  MessageDigest digest;
  const auto deadline = Clock::now() + std::chrono::seconds(options_.durationSeconds);
  std::mt19937 random(options_.seed);
  Bytes generated;
  for (std::size_t next = 0;; ++next) {
    const Bytes* message = nullptr;
    if (next < messages.size()) {
      message = &messages[next];
    } else if (options_.durationSeconds > 0 && Clock::now() < deadline) {
      const auto making = Clock::now();
      const bool made = GenerateMessage(options_.sizes, random, &generated, &error);
      makingSeconds_ += std::chrono::duration<double>(Clock::now() - making).count();
      if (!made) {
        outcome_ = error;
        return kExitUsage;
      }
      message = &generated;
    } else {
      break;
    }
    if (message->size() > options_.maxMessage) {
      (void)connection.Send(FrameType::kClosed);
      outcome_ = "message " + std::to_string(next) + " of " + std::to_string(message->size()) +
                 " bytes is longer than the maximum message length " + std::to_string(options_.maxMessage);
      return Settle(connection, progress, kExitUsage);
    }
    const std::vector<Bytes> segments = agent::SplitIntoSegments(*message, perSegment);
    for (std::size_t s = 0; s < segments.size(); ++s) {
      // The partner answers each segment; the last one with its confirmation of the message. Up to
      // the window's count of segments go unanswered, so that this end seals while the partner opens.
      const bool last = s + 1 == segments.size();
      const auto called = Clock::now();
      agent::SentSegment sent = agent::SendSegment(*send_, segments[s]);
      exitSeconds_ += std::chrono::duration<double>(Clock::now() - called).count();
      if (sent.fault == agent::SegmentFault::kSendExitClosed) {
        (void)connection.Send(FrameType::kClosed);
        outcome_ = "the send exit closed the channel";
        return Settle(connection, progress, kExitChannelClosed);
      }
      if (sent.sealed) ++protected_;
      if (sent.fault == agent::SegmentFault::kTooLong) {
        (void)connection.Send(FrameType::kClosed);
        outcome_ = "the send exit made a segment longer than the maximum segment length";
        return Settle(connection, progress, kExitChannelClosed);
      }
      Bytes& wire = sent.wire;
      if (tamper_.segment && !tamper_.done && segments_ >= tamper_.fromSegment && sent.sealed) {
        wire[wire.size() / 2] ^= 0x01;
        tamper_.done = true;
      }
      if (tamper_.unseal && segments_ >= tamper_.fromSegment && sent.sealed) wire = segments[s];
      if (!connection.Send(FrameType::kSegment, wire)) {
        // The partner may have closed the channel before it went: its answers say why.
        outcome_ = "the partner disconnected";
        return Settle(connection, progress, kExitConnection);
      }
      ++segments_;
      inFlight_.push_back({last, message->size()});
      if (tamper_.repeat && !tamper_.done && segments_ > tamper_.fromSegment && sent.sealed) {
        // The same segment again: the partner answers it as it would the first, if it took it.
        tamper_.done = true;
        if (!connection.Send(FrameType::kSegment, wire)) {
          outcome_ = "the partner disconnected";
          return Settle(connection, progress, kExitConnection);
        }
        ++segments_;
        inFlight_.push_back({last, message->size()});
      }
      while (inFlight_.size() >= static_cast<std::size_t>(options_.window)) {
        if (const int status = TakeAnswer(connection, progress); status >= 0) return status;
      }
    }
    digest.Add(*message);
  }
  while (!inFlight_.empty()) {
    if (const int status = TakeAnswer(connection, progress); status >= 0) return status;
  }
  progress.Finish();
  EndSummary summary;
  summary.count = static_cast<std::uint32_t>(messages_);
  summary.bytes = bytes_;
  summary.digest = digest.Finish();  // none: zeros are sent, and the receiving end reports a mismatch
  FrameType type{};
  Bytes verdict;
  if (!connection.Send(FrameType::kEnd, EncodeEndSummary(summary)) || !connection.Receive(&type, &verdict, &error)) {
    outcome_ = error.empty() ? "the partner disconnected" : error;
    return kExitConnection;
  }
  if (type != FrameType::kResult || verdict.empty() || verdict[0] != 1) {
    outcome_ = "the partner reports: " + std::string(verdict.begin() + (verdict.empty() ? 0 : 1), verdict.end());
    return kExitDataMismatch;
  }
  outcome_ = "every message arrived as sent";
  return kExitOk;
}

int End::TakeAnswer(Connection& connection, ProgressBar& progress) {
  const InFlight oldest = inFlight_.front();
  inFlight_.pop_front();
  FrameType type{};
  Bytes reply;
  std::string error;
  if (!connection.Receive(&type, &reply, &error)) {
    outcome_ = error;
    progress.Finish();
    return kExitConnection;
  }
  if (type == FrameType::kClosed) {
    outcome_ = oldest.last ? "the partner closed the channel" : "the partner's receive exit closed the channel";
    progress.Finish();
    return kExitChannelClosed;
  }
  if (type != (oldest.last ? FrameType::kControl : FrameType::kAck)) {
    outcome_ = "the partner sent an unexpected frame";
    progress.Finish();
    return kExitConnection;
  }
  if (!oldest.last) return -1;
  int status = kExitOk;
  if (!TakeConfirmation(reply, oldest.length, &status)) {
    (void)connection.Send(FrameType::kClosed);
    progress.Finish();
    return Settle(connection, progress, status);
  }
  ++messages_;
  bytes_ += oldest.length;
  progress.Update(bytes_);
  return -1;
}

int End::Settle(Connection& connection, ProgressBar& progress, int otherwise) {
  progress.Finish();
  const std::string outcome = outcome_;
  while (!inFlight_.empty()) {
    const InFlight oldest = inFlight_.front();
    inFlight_.pop_front();
    FrameType type{};
    Bytes reply;
    std::string error;
    if (!connection.Receive(&type, &reply, &error)) break;
    if (type == FrameType::kClosed && otherwise == kExitConnection) {
      outcome_ = oldest.last ? "the partner closed the channel" : "the partner's receive exit closed the channel";
      return kExitChannelClosed;
    }
    if (type == FrameType::kClosed) break;
  }
  outcome_ = outcome;
  inFlight_.clear();
  return otherwise;
}

void End::DrainUntilClosed(Connection& connection) {
  FrameType type{};
  Bytes payload;
  std::string error;
  while (connection.Receive(&type, &payload, &error) && type != FrameType::kClosed) {
  }
}

int End::ReceiveMessages(Connection& connection) {
  std::string error;
  MessageDigest digest;
  agent::SegmentReceiver receiver(*receive_);
  std::uint64_t written = 0;
  Bytes payload;  // kept from frame to frame, so that its memory is reused
  for (;;) {
    FrameType type{};
    if (!connection.Receive(&type, &payload, &error)) {
      outcome_ = error;
      return kExitConnection;
    }
    if (type == FrameType::kClosed) {
      outcome_ = "the partner's send exit closed the channel";
      return kExitChannelClosed;
    }
    if (type == FrameType::kEnd) {
      EndSummary announced;
      const bool ok = DecodeEndSummary(payload, &announced);
      const Bytes ours = digest.Finish();
      const bool match = ok && announced.count == messages_ && announced.bytes == bytes_ && !receiver.midMessage() &&
                         ours == announced.digest;
      Bytes verdict = {static_cast<std::uint8_t>(match ? 1 : 0)};
      const std::string why = "the messages that arrived differ from those sent";
      if (!match) verdict.insert(verdict.end(), why.begin(), why.end());
      (void)connection.Send(FrameType::kResult, verdict);
      outcome_ = match ? "every message arrived as sent (digest checked)" : why;
      return match ? kExitOk : kExitDataMismatch;
    }
    if (type != FrameType::kSegment) {
      outcome_ = "the partner sent an unexpected frame";
      return kExitConnection;
    }
    ++segments_;
    const auto called = Clock::now();
    agent::ReceivedSegment arrived = receiver.Receive(payload);
    exitSeconds_ += std::chrono::duration<double>(Clock::now() - called).count();
    if (arrived.fault == agent::SegmentFault::kReceiveExitClosed) {
      (void)connection.Send(FrameType::kClosed);
      outcome_ = "the receive exit closed the channel at segment " + std::to_string(segments_ - 1);
      DrainUntilClosed(connection);
      return kExitChannelClosed;
    }
    if (arrived.opened) ++protected_;
    if (const std::size_t length = arrived.message ? arrived.message->size() : receiver.pending();
        arrived.fault == agent::SegmentFault::kNone && length > options_.maxMessage) {
      (void)connection.Send(FrameType::kClosed);
      outcome_ = "message " + std::to_string(messages_) + " grew to " + std::to_string(length) + " bytes at segment " +
                 std::to_string(segments_ - 1) + ", over the maximum message length " +
                 std::to_string(options_.maxMessage);
      DrainUntilClosed(connection);
      return kExitChannelClosed;
    }
    if (arrived.fault == agent::SegmentFault::kDamaged) {
      (void)connection.Send(FrameType::kClosed);
      outcome_ = "segment " + std::to_string(segments_ - 1) + " arrived damaged";
      DrainUntilClosed(connection);
      return kExitDataMismatch;
    }
    if (!arrived.message) {
      if (!connection.Send(FrameType::kAck)) {
        outcome_ = "the partner disconnected";
        return kExitConnection;
      }
      continue;
    }
    const Bytes& message = *arrived.message;
    digest.Add(message);
    if (!options_.outFolder.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "msg-%06llu.bin", static_cast<unsigned long long>(++written));
      std::ofstream out(std::filesystem::path(options_.outFolder) / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(message.data()), static_cast<std::streamsize>(message.size()));
    }
    int status = kExitOk;
    if (!Confirm(connection, message.size(), &status)) {
      if (status == kExitChannelClosed) DrainUntilClosed(connection);
      return status;
    }
    ++messages_;
    bytes_ += message.size();
    receiver.Reuse(std::move(*arrived.message));
  }
}

bool End::Confirm(Connection& connection, std::uint64_t length, int* status) {
  const agent::SentSegment back =
      agent::SendSegment(*send_, agent::Confirmation(static_cast<std::uint32_t>(messages_), length));
  if (back.fault != agent::SegmentFault::kNone) {
    (void)connection.Send(FrameType::kClosed);
    outcome_ = back.fault == agent::SegmentFault::kTooLong
                   ? "the send exit made a control flow longer than the maximum segment length"
                   : "the send exit closed the channel at control flow " + std::to_string(messages_);
    *status = kExitChannelClosed;
    return false;
  }
  if (!connection.Send(FrameType::kControl, back.wire)) {
    outcome_ = "the partner disconnected";
    *status = kExitConnection;
    return false;
  }
  ++control_;
  return true;
}

bool End::TakeConfirmation(const Bytes& wire, std::uint64_t length, int* status) {
  const agent::ArrivedSegment arrived = agent::ReceiveSegment(*receive_, wire);
  if (arrived.fault == agent::SegmentFault::kReceiveExitClosed) {
    outcome_ = "the receive exit closed the channel at control flow " + std::to_string(messages_);
    *status = kExitChannelClosed;
    return false;
  }
  std::uint32_t index = 0;
  std::uint64_t confirmed = 0;
  if (arrived.fault != agent::SegmentFault::kNone || !agent::ReadConfirmation(arrived.segment, &index, &confirmed) ||
      index != static_cast<std::uint32_t>(messages_) || confirmed != length) {
    outcome_ = "the partner's confirmation of message " + std::to_string(messages_) + " arrived damaged";
    *status = kExitDataMismatch;
    return false;
  }
  ++control_;
  return true;
}

void End::PrintSummary(int status, double seconds) {
  const bool sending = options_.role == Role::kSend;
  std::printf("karvelin-channel %s: %s %s end of %s\n", sending ? "send" : "receive", options_.queueManager.c_str(),
              TypeName(options_.channelType), options_.channelName.c_str());
  std::printf("  handshake:  %s\n", handshake_.c_str());
  std::printf("  messages:   %llu (%llu bytes)\n", static_cast<unsigned long long>(messages_),
              static_cast<unsigned long long>(bytes_));
  std::printf("  segments:   %llu %s, %llu %s\n", static_cast<unsigned long long>(segments_),
              sending ? "sent" : "received", static_cast<unsigned long long>(protected_),
              sending ? "sealed" : "opened");
  std::printf("  control:    %llu flows %s\n", static_cast<unsigned long long>(control_), sending ? "taken" : "sent");
  auto rate = [](double amount, double over) { return over > 0 ? amount / over : 0.0; };
  std::printf("  time:       %.3f s, %.2f MB/s, %.0f segments/s\n", seconds,
              rate(static_cast<double>(bytes_), seconds) / 1e6, rate(static_cast<double>(segments_), seconds));
  // The exit's own share: what the exit that seals (or opens) alone would carry in its time.
  std::printf("  exit time:  %.3f s in the %s exit, %.2f MB/s alone\n", exitSeconds_, sending ? "send" : "receive",
              rate(static_cast<double>(bytes_), exitSeconds_) / 1e6);
  std::printf("  result:     %s\n", status == kExitOk ? outcome_.c_str() : ("FAILED: " + outcome_).c_str());
  std::fflush(stdout);
}

int End::Run() {
  std::string error;
  if (!Prepare(&error)) return Fail(kExitUsage, error);

  int socket = -1;
  if (Listens()) {
    const int listener = platform::ListenTcp(options_.host, options_.port, &error);
    if (listener < 0) return Fail(kExitUsage, error);
    if (!options_.portFile.empty()) {
      // Written whole through a new temporary file and put in place, so that a reader sees the
      // port or nothing, and a symbolic link at either name is never followed.
      const std::string port = std::to_string(platform::ListeningPort(listener)) + "\n";
      std::string reason;
      if (platform::WriteFileAtomically(
              options_.portFile,
              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(port.data()), port.size()), true,
              false, &reason) != platform::WriteResult::kWritten) {
        platform::CloseSocket(listener);
        return Fail(kExitUsage, "the port file " + options_.portFile + " " + reason);
      }
    }
    socket = platform::AcceptTcp(listener, options_.timeoutSeconds, &error);
    platform::CloseSocket(listener);
  } else {
    socket = platform::ConnectTcp(options_.host, options_.port, options_.timeoutSeconds, &error);
  }
  if (socket < 0) return Fail(kExitConnection, error);
  (void)platform::SetReceiveTimeout(socket, options_.timeoutSeconds);
  Connection connection(socket, static_cast<std::size_t>(options_.maxSegment));

  const auto start = Clock::now();
  int status = MeetPartner(connection);
  if (status < 0) status = Authenticate(connection);
  if (status == kExitOk) {
    for (agent::ExitInstance* exit : {send_.get(), receive_.get()}) {
      if (agent::EndsChannel(exit->Call(MQXR_INIT).exitResponse)) status = kExitChannelClosed;
    }
  }
  if (status == kExitOk) {
    status = options_.role == Role::kSend ? SendMessages(connection) : ReceiveMessages(connection);
  } else {
    outcome_ = "the channel did not pass its security check";
  }
  agent::EndChannel({security_.get(), send_.get(), receive_.get()});
  // The channel's time: from connecting to the end, less the time spent making up or reading the
  // messages to send, which is not the channel's work.
  PrintSummary(status, std::chrono::duration<double>(Clock::now() - start).count() - makingSeconds_);
  if (status != kExitOk) std::fprintf(stderr, "karvelin-channel: %s\n", outcome_.c_str());
  return status;
}

}  // namespace

int Run(const Options& options) { return End(options).Run(); }

}  // namespace karvelin::channel
