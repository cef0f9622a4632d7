/*
 * Runs one end of a message channel over a single TCP connection and returns the program's status.
 * Run prepares the exit library and its three instances, connects or accepts, lets the security
 * exits talk in Authenticate, starts the send and receive exits, and then carries messages in
 * SendMessages or ReceiveMessages. Data goes from message to segments, through the send exit, into
 * frames, and at the other end through the receive exit back into a message. The two ends work in
 * lock step: each segment waits for its answer before the next goes, and a closing digest shows
 * whether both ends saw the same messages. The counters and the handshake_ and outcome_ texts in
 * End are filled on the way and printed last.
 */
#include "channel/channel_program.h"


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

#include "agent/agent.h"
#include "base/bytes.h"
#include "crypto/backend.h"
#include "base/exit_state.h"
#include "exit/platform.h"

namespace karvelin::channel {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The letter itself is the first byte of a frame, so both ends must agree on these values. Receive
// casts whatever byte arrives to this type, so code that looks at a frame must also handle values
// that are not listed here.
enum class FrameType : std::uint8_t {
  kSecurityMessage = 'S',  // a security message for the partner's security exit
  kNullReply = 'N',        // the partner's exit answered MQXCC_OK: a null reply
  kStartExchange = 'I',    // the responding end did not start the exchange: the initiator may
  kExchangeDone = 'D',     // the end that started the exchange accepted it
  kClosed = 'C',           // an exit closed the channel at the sender of this frame
  kSegment = 'X',          // a transmission segment
  kAck = 'A',              // the segment was taken
  kEnd = 'E',              // all messages were sent: count, bytes, digest
  kResult = 'R',           // the receiving end's verdict: 1 and nothing, or 0 and why
};

// One type byte and a four-byte little-endian payload length.
constexpr std::size_t kFrameHeaderSize = 5;
// 64 MiB. Without a limit the four-byte length could ask the reader to allocate almost 4 GiB.
constexpr std::uint32_t kMaxFramePayload = 64u << 20;

// Owns the socket and closes it when destroyed. Copying is deleted because a second copy would
// close the same descriptor again.
class Connection {
 public:
  explicit Connection(int socket) : socket_(socket) {}
  ~Connection() { platform::CloseSocket(socket_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the header and then the payload, if there is one. An acknowledgement goes as the letter
  // A and four zero bytes; a segment of 300 bytes goes as X, 2C 01 00 00 and then its data. False
  // means that some part could not be sent, after which the stream can no longer be relied on to
  // stand at a frame boundary.
  bool Send(FrameType type, const Bytes& payload = {}) {
    std::uint8_t header[kFrameHeaderSize];
    ByteWriter writer(header);
    writer.WriteBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&type), 1));
    writer.WriteU32LE(static_cast<std::uint32_t>(payload.size()));
    return platform::SendAll(socket_, header, sizeof header) &&
           (payload.empty() || platform::SendAll(socket_, payload.data(), payload.size()));
  }

  // False when the partner went away, sent something malformed or did not answer in time.
  bool Receive(FrameType* type, Bytes* payload, std::string* error) {
    std::uint8_t header[kFrameHeaderSize];
    const int got = platform::ReceiveAll(socket_, header, sizeof header);
    // A result of 1 means the whole header arrived, 0 that the partner closed the connection;
    // anything else is reported as a timeout.
    if (got != 1) {
      *error = got == 0 ? "the partner disconnected" : "the partner did not answer in time";
      return false;
    }
    ByteReader reader(header);
    std::uint8_t kind = 0;
    std::uint32_t length = 0;
    (void)reader.ReadBytes(std::span<std::uint8_t>(&kind, 1));
    (void)reader.ReadU32LE(&length);
    // Must come before the resize, which allocates as much as the partner's length asks for.
    if (length > kMaxFramePayload) {
      *error = "the partner sent a frame of " + std::to_string(length) + " bytes";
      return false;
    }
    payload->resize(length);
    // A frame without payload is complete with its header, so nothing more is read for it.
    if (length != 0 && platform::ReceiveAll(socket_, payload->data(), length) != 1) {
      *error = "the partner disconnected in the middle of a frame";
      return false;
    }
    *type = static_cast<FrameType>(kind);
    return true;
  }

 private:
  int socket_;
};

// Both responses end the channel here, a suppressed function just like an explicit close. Callers
// test this before they look at the response in any other way.
bool EndsChannel(MQLONG response) { return response == MQXCC_SUPPRESS_FUNCTION || response == MQXCC_CLOSE_CHANNEL; }

const char* TypeName(MQLONG type) {
  switch (type) {
    case MQCHT_SENDER: return "sender";
    case MQCHT_RECEIVER: return "receiver";
    case MQCHT_CLNTCONN: return "client-connection";
    case MQCHT_SVRCONN: return "server-connection";
    default: return "channel";
  }
}

// SHA-256 over every message's length and bytes, in order: what the sending end announces.
class Digest {
 public:
  // ok_ remembers the first failure: once a step fails, later ones are skipped and Finish returns
  // nothing.
  Digest() { ok_ = sha256_.Start(); }
  void Add(const Bytes& message) {
    std::uint8_t length[8];
    ByteWriter writer(length);
    // The length goes in front of the bytes so that message borders count. Without it the messages
    // "ab" and "c" would give the same digest as "a" and "bc".
    writer.WriteU64LE(message.size());
    ok_ = ok_ && sha256_.Add(length, sizeof length) && sha256_.Add(message.data(), message.size());
  }
  // Empty if the digest could not be made, which never matches the other end's.
  Bytes Finish() {
    Bytes out(backend::Sha256::kSize);
    if (!ok_ || !sha256_.Finish(out.data())) out.clear();
    return out;
  }

 private:
  backend::Sha256 sha256_;
  bool ok_ = false;
};

// A deliberate change to what this end sends: one bit of a security message or of a sealed
// segment. done limits it to one change per run, and fromSegment counts segments from zero.
struct Tamper {
  bool security = false;
  bool segment = false;
  std::size_t fromSegment = 0;
  bool done = false;
};

// Empty text asks for no change and is valid. "segment" picks the first sealed segment, and
// "segment:3" the first sealed one from the fourth segment on.
bool ParseTamper(const std::string& text, Tamper* tamper) {
  if (text.empty()) return true;
  if (text == "security") {
    tamper->security = true;
    return true;
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (text.rfind("segment", 0) != 0) return false;
  tamper->segment = true;
  if (text.size() == 7) return true;
  if (text[7] != ':') return false;
  // stoul throws when no number follows the colon or when it is too large; both count as a wrong
  // option.
  try {
    tamper->fromSegment = static_cast<std::size_t>(std::stoul(text.substr(8)));
  } catch (...) {
    return false;
  }
  return true;
}

// One generated message: 'mixed' sizes are mostly short messages that travel in the clear, many
// that are sealed, and a few large ones that span several segments.
bool GenerateMessage(const std::string& sizes, std::mt19937& random, Bytes* message, std::string* error) {
  std::size_t length = 0;
  if (sizes == "mixed") {
    const unsigned pick = random() % 100;
    // Of 100 picks, 30 give 0 to 299 bytes, 60 give 300 to 8299, 8 give up to 65535 and 2 give up
    // to 1048575. With a pick of 45 and a next draw of 10000, the length is 300 + 10000 % 8000 =
    // 2300.
    length = pick < 30 ? random() % 300 : pick < 90 ? 300 + random() % 8000 : pick < 98 ? random() % 65536 : random() % (1 << 20);
  } else {
    try {
      length = static_cast<std::size_t>(std::stoul(sizes));
    } catch (...) {
      *error = "--size takes a number of bytes or 'mixed'";
      return false;
    }
  }
  message->resize(length);
  // Each byte is the low part of one draw. Lengths and contents come from the same generator, so a
  // seed and a size option fix the whole sequence of messages.
  for (auto& byte : *message) byte = static_cast<std::uint8_t>(random());
  return true;
}

// The messages the sending end carries.
bool LoadMessages(const Options& options, std::vector<Bytes>* messages, std::string* error) {
  // Messages keep this order: the files as listed, then standard input, then the generated ones.
  // All of them are held in memory before the first is sent.
  for (const std::string& file : options.files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      *error = file + ": cannot be read";
      return false;
    }
    messages->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (options.fromStdin) {
    // Reads to the end of input as one message; empty input still adds a message of zero bytes.
    messages->emplace_back(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  // SendMessages seeds a second generator with the same value for its timed messages, so those
  // begin with the same contents as the ones made here.
  std::mt19937 random(options.seed);
  for (int i = 0; i < options.count; ++i) {
    Bytes message;
    if (!GenerateMessage(options.sizes, random, &message, error)) return false;
    messages->push_back(std::move(message));
  }
  return true;
}

class ProgressBar {
 public:
  // Totals of up to 1 MiB show no bar, even when it is asked for.
  ProgressBar(bool enabled, std::uint64_t total) : enabled_(enabled && total > (1u << 20)), total_(total) {}
  void Update(std::uint64_t done) {
    if (!enabled_) return;
    const auto now = Clock::now();
    // Redraws at most ten times a second, but the update that reaches the total is let through so
    // that the bar ends full.
    if (now - last_ < std::chrono::milliseconds(100) && done != total_) return;
    last_ = now;
    const double share = total_ == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
    // The bar is 30 characters wide, so half of the total draws 15 marks. The carriage return in
    // the output makes each drawing replace the one before.
    const int filled = static_cast<int>(share * 30);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r[%-30s] %3d%%  %.1f MB/s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 static_cast<int>(share * 100), seconds > 0 ? static_cast<double>(done) / seconds / 1e6 : 0.0);
    std::fflush(stderr);
  }
  // Ends the line the bar was drawn on, so that later output starts on a fresh one. A second call
  // would print an empty line.
  void Finish() {
    if (enabled_) std::fprintf(stderr, "\n");
  }

 private:
  bool enabled_;
  std::uint64_t total_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
};

// Serves one run: the counters start at zero and are not reset.
class End {
 public:
  explicit End(const Options& options) : options_(options) {}
  int Run();

 private:
  // For failures before a connection exists; the exits have not been called yet, so there is no
  // summary to print.
  int Fail(int status, const std::string& line) {
    std::fprintf(stderr, "karvelin-channel: %s\n", line.c_str());
    return status;
  }
  bool Prepare(std::string* error);
  // The security exchange; returns kExitOk when it completed.
  int Authenticate(Connection& connection);
  int SendMessages(Connection& connection);
  int ReceiveMessages(Connection& connection);
  void Terminate();
  void PrintSummary(int status, double seconds);

  // The receiving role is the one that listens, and its security exit is the first to be asked to
  // start the exchange.
  bool Responder() const { return options_.role == Role::kReceive; }

  // Held by reference, so the options must outlive this object.
  const Options& options_;
  Tamper tamper_;
  // Declared before the instances that use its entry point. Members are destroyed in reverse
  // order, so the instances go first and the library after them; the same holds for definition_,
  // whose address they are given.
  std::unique_ptr<agent::ExitLibrary> library_;
  MQCD definition_{};
  std::unique_ptr<agent::ExitInstance> security_;
  std::unique_ptr<agent::ExitInstance> send_;
  std::unique_ptr<agent::ExitInstance> receive_;
  std::string handshake_ = "not run";
  std::string outcome_;
  std::uint64_t messages_ = 0;
  std::uint64_t bytes_ = 0;
  // The sending end counts a segment once it is sent, the receiving end as soon as it arrives.
  // While a received segment is being handled its index is therefore segments_ - 1.
  std::uint64_t segments_ = 0;
  std::uint64_t protected_ = 0;  // segments sealed (sending end) or opened (receiving end)
};

bool End::Prepare(std::string* error) {
  if (!ParseTamper(options_.tamper, &tamper_)) {
    *error = "--tamper takes 'security' or 'segment[:N]'";
    return false;
  }
  // Makes the path end in a separator: "keys" becomes "keys/", while "keys/" and an empty path
  // stay as they are.
  auto folder = [](const std::string& path) {
    std::string prefix = path;
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    return prefix;
  };
  // The exit gets its folders through the process environment, which is set before the library is
  // loaded so that they are in place before any of its code runs.
  if (!platform::WriteEnvironment(kKeyDirectoryVariable, folder(options_.keyFolder).c_str()) ||
      !platform::WriteEnvironment(kLogDirectoryVariable, folder(options_.logFolder).c_str())) {
    *error = "cannot set the environment for the exit";
    return false;
  }
  library_ = agent::ExitLibrary::Load(options_.exitName, error);
  if (library_ == nullptr) return false;

  agent::ChannelSettings settings;
  settings.channelName = options_.channelName;
  settings.channelType = options_.channelType;
  settings.securityUserData = options_.securityData;
  // A client-connection definition names no queue manager of its own; its send exit data does.
  if (options_.channelType == MQCHT_CLNTCONN) {
    settings.sendUserData = options_.queueManager;
  } else {
    settings.queueManagerName = options_.queueManager;
  }
  // One library serves all three exits; the exit id given to each instance below tells them apart.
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

// The receiving end's exit is asked first to start. If it has nothing to send, the other end is
// invited with kStartExchange. From then on the ends take turns, one frame each, until the exit at
// the end that started answers MQXCC_OK or either side closes.
int End::Authenticate(Connection& connection) {
  std::string error;
  // The partner is told with kClosed, since it may already be waiting for a frame and would
  // otherwise learn of it only from the lost connection.
  if (EndsChannel(security_->Call(MQXR_INIT).exitResponse)) {
    (void)connection.Send(FrameType::kClosed);
    handshake_ = "refused here at start (the keys did not load)";
    return kExitChannelClosed;
  }
  // Decides what MQXCC_OK means in answer: the end of the exchange at the end that started it, a
  // null reply at the other.
  bool started = false;  // this end started the exchange
  // Turns one result of the security exit into one frame for the partner. A status of zero or more
  // ends Authenticate with that status; -1 means that the partner's next frame is awaited.
  auto answer = [&](const agent::CallResult& result) -> int {
    if (EndsChannel(result.exitResponse)) {
      (void)connection.Send(FrameType::kClosed);
      handshake_ = "closed by this end";
      return kExitChannelClosed;
    }
    if (result.exitResponse == MQXCC_OK) {
      if (started) {
        (void)connection.Send(FrameType::kExchangeDone);
        handshake_ = "completed";
        return kExitOk;
      }
      return connection.Send(FrameType::kNullReply) ? -1 : kExitConnection;
    }
    // Any response other than a close or MQXCC_OK sends a security message, which is empty when
    // the exit did not fill its own buffer.
    Bytes message = result.usedExitBuffer ? result.data : Bytes{};
    // Flips the lowest bit of byte 100 in the first message long enough to have one. Shorter
    // messages pass unchanged and leave the change still to be made.
    if (tamper_.security && !tamper_.done && message.size() > 100) {
      message[100] ^= 0x01;
      tamper_.done = true;
    }
    return connection.Send(FrameType::kSecurityMessage, message) ? -1 : kExitConnection;
  };

  if (Responder()) {
    const agent::CallResult first = security_->Call(MQXR_INIT_SEC);
    if (first.exitResponse == MQXCC_OK) {
      if (!connection.Send(FrameType::kStartExchange)) return kExitConnection;
    } else {
      // Set before the answer goes out, so that a later MQXCC_OK from this exit is taken as
      // acceptance and not as a null reply.
      started = true;
      if (const int done = answer(first); done >= 0) return done;
    }
  }
  for (;;) {
    FrameType type{};
    Bytes payload;
    if (!connection.Receive(&type, &payload, &error)) {
      handshake_ = "broken off: " + error;
      return kExitConnection;
    }
    switch (type) {
      case FrameType::kStartExchange: {
        const agent::CallResult result = security_->Call(MQXR_INIT_SEC);
        // Neither exit wants to start, so the exchange ends here without a security message.
        // kExchangeDone releases the partner, which is waiting for a frame.
        if (result.exitResponse == MQXCC_OK) {
          (void)connection.Send(FrameType::kExchangeDone);
          handshake_ = "completed without an exchange";
          return kExitOk;
        }
        // MQXCC_OK is already handled, so the exit either sends a first message or closes the
        // channel; only the first counts as a start.
        started = !EndsChannel(result.exitResponse);
        if (const int done = answer(result); done >= 0) return done;
        break;
      }
      // A null reply reaches the exit by the same call as a message, with no data.
      case FrameType::kSecurityMessage:
      case FrameType::kNullReply:
        if (const int done = answer(security_->Call(MQXR_SEC_MSG, payload)); done >= 0) return done;
        break;
      case FrameType::kExchangeDone:
        handshake_ = "completed";
        return kExitOk;
      case FrameType::kClosed:
        handshake_ = "closed by the partner";
        return kExitChannelClosed;
      // Segment frames, acknowledgements and unknown letters have no place before the exchange is
      // over.
      default:
        handshake_ = "broken off: the partner sent an unexpected frame";
        return kExitConnection;
    }
  }
}

int End::SendMessages(Connection& connection) {
  std::vector<Bytes> messages;
  std::string error;
  if (!LoadMessages(options_, &messages, &error)) {
    outcome_ = error;
    return kExitUsage;
  }
  // Asked of the send exit's instance because the room for data in a segment depends on it. Zero
  // is refused, as no message could then be cut into segments.
  const std::size_t perSegment = agent::PayloadPerSegment(*send_);
  if (perSegment == 0) {
    outcome_ = "the maximum segment length leaves no room for data";
    return kExitUsage;
  }
  std::uint64_t total = 0;
  for (const Bytes& message : messages) total += message.size();
  // A timed run has no total known in advance, so it shows no bar.
  ProgressBar progress(options_.progress && platform::StderrIsTerminal() && options_.durationSeconds == 0, total);
  Digest digest;
  // Taken after loading, so reading files or making messages beforehand does not use up the
  // duration.
  const auto deadline = Clock::now() + std::chrono::seconds(options_.durationSeconds);
  std::mt19937 random(options_.seed);
  Bytes generated;
  // Sends the loaded messages first, all of them even if the deadline passes, and then generated
  // ones while time remains. The clock is checked only between messages, so one that was begun is
  // sent to its end.
  for (std::size_t next = 0;; ++next) {
    const Bytes* message = nullptr;
    if (next < messages.size()) {
      message = &messages[next];
    } else if (options_.durationSeconds > 0 && Clock::now() < deadline) {
      if (!GenerateMessage(options_.sizes, random, &generated, &error)) {
        outcome_ = error;
        return kExitUsage;
      }
      message = &generated;
    } else {
      break;
    }
    for (const Bytes& segment : agent::SplitIntoSegments(*message, perSegment)) {
      const agent::CallResult sent = send_->Call(MQXR_XMIT, segment);
      if (EndsChannel(sent.exitResponse)) {
        (void)connection.Send(FrameType::kClosed);
        outcome_ = "the send exit closed the channel";
        progress.Finish();
        return kExitChannelClosed;
      }
      Bytes wire = sent.data;
      if (sent.usedExitBuffer) ++protected_;
      // Checked after the exit ran, since its output may be longer than the segment that went in.
      if (wire.size() > static_cast<std::size_t>(options_.maxSegment)) {
        (void)connection.Send(FrameType::kClosed);
        outcome_ = "the send exit made a segment longer than the maximum segment length";
        progress.Finish();
        return kExitChannelClosed;
      }
      // segments_ is still the zero-based index of this segment, because it is raised only after
      // sending. With "segment:3" the first three pass; if the fourth is not sealed, the next
      // sealed one is changed instead. A wire segment of 1000 bytes is changed at byte 500.
      if (tamper_.segment && !tamper_.done && segments_ >= tamper_.fromSegment && sent.usedExitBuffer) {
        wire[wire.size() / 2] ^= 0x01;
        tamper_.done = true;
      }
      if (!connection.Send(FrameType::kSegment, wire)) {
        outcome_ = "the partner disconnected";
        progress.Finish();
        return kExitConnection;
      }
      ++segments_;
      FrameType type{};
      Bytes reply;
      // Waiting here keeps at most one segment unanswered, so a close by the partner is known to
      // be about this segment.
      if (!connection.Receive(&type, &reply, &error)) {
        outcome_ = error;
        progress.Finish();
        return kExitConnection;
      }
      if (type == FrameType::kClosed) {
        outcome_ = "the partner's receive exit closed the channel";
        progress.Finish();
        return kExitChannelClosed;
      }
      if (type != FrameType::kAck) {
        outcome_ = "the partner sent an unexpected frame";
        progress.Finish();
        return kExitConnection;
      }
    }
    // Covers the message as it was before segmenting and sealing, and only once its last segment
    // was acknowledged, so the digest and both counters describe the same messages.
    digest.Add(*message);
    ++messages_;
    bytes_ += message->size();
    progress.Update(bytes_);
  }
  progress.Finish();
  // 44 bytes: the count in 4, the total length in 8 and the SHA-256 digest in 32. ReceiveMessages
  // reads them back in this order.
  Bytes summary(4 + 8 + 32);
  ByteWriter writer(summary);
  writer.WriteU32LE(static_cast<std::uint32_t>(messages_));
  writer.WriteU64LE(bytes_);
  Bytes announced = digest.Finish();
  announced.resize(backend::Sha256::kSize);  // zeros when there is none: the receiver then reports a mismatch
  writer.WriteBytes(announced);
  FrameType type{};
  Bytes verdict;
  if (!connection.Send(FrameType::kEnd, summary) || !connection.Receive(&type, &verdict, &error)) {
    // error is still empty when the send failed, because Receive was then not called.
    outcome_ = error.empty() ? "the partner disconnected" : error;
    return kExitConnection;
  }
  // Success needs a kResult frame whose first byte is 1. Otherwise the text after that byte is the
  // partner's reason, and an empty payload gives an empty reason.
  if (type != FrameType::kResult || verdict.empty() || verdict[0] != 1) {
    outcome_ = "the partner reports: " + std::string(verdict.begin() + (verdict.empty() ? 0 : 1), verdict.end());
    return kExitDataMismatch;
  }
  outcome_ = "every message arrived as sent";
  return kExitOk;
}

int End::ReceiveMessages(Connection& connection) {
  std::string error;
  Digest digest;
  // Collects the data of the message being received, so it must live across turns of the loop. It
  // is empty exactly when no message data is pending.
  Bytes message;
  std::uint64_t written = 0;
  for (;;) {
    FrameType type{};
    Bytes payload;
    if (!connection.Receive(&type, &payload, &error)) {
      outcome_ = error;
      return kExitConnection;
    }
    if (type == FrameType::kClosed) {
      outcome_ = "the partner's send exit closed the channel";
      return kExitChannelClosed;
    }
    if (type == FrameType::kEnd) {
      ByteReader reader(payload);
      std::uint32_t count = 0;
      std::uint64_t bytes = 0;
      std::span<const std::uint8_t> announced;
      // Stops at the first field that is missing, so a summary that is too short counts as a
      // mismatch.
      const bool ok = reader.ReadU32LE(&count) && reader.ReadU64LE(&bytes) && reader.ReadView(32, &announced);
      const Bytes ours = digest.Finish();
      // Data left in message means that its last segment never came. The sizes are compared first
      // because std::equal goes by the length of the first range alone and would read past a
      // shorter second one.
      const bool match = ok && count == messages_ && bytes == bytes_ && message.empty() &&
                         ours.size() == announced.size() && std::equal(ours.begin(), ours.end(), announced.begin());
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
    const agent::CallResult arrived = receive_->Call(MQXR_XMIT, payload);
    if (EndsChannel(arrived.exitResponse)) {
      (void)connection.Send(FrameType::kClosed);
      // For the third segment segments_ is 3, and the text names segment 2, counting from zero as
      // --tamper does.
      outcome_ = "the receive exit closed the channel at segment " + std::to_string(segments_ - 1);
      return kExitChannelClosed;
    }
    if (arrived.usedExitBuffer) ++protected_;
    bool last = false;
    // The header is checked on what the receive exit returned, after any opening. This also sets
    // last, which tells whether the message is complete.
    if (!agent::CheckSegmentHeader(arrived.data, &last)) {
      (void)connection.Send(FrameType::kClosed);
      outcome_ = "segment " + std::to_string(segments_ - 1) + " arrived damaged";
      return kExitDataMismatch;
    }
    // Drops the header and keeps the data. The iterator arithmetic needs at least
    // kSegmentHeaderSize bytes, so this must stay after the header check.
    message.insert(message.end(), arrived.data.begin() + agent::kSegmentHeaderSize, arrived.data.end());
    if (last) {
      digest.Add(message);
      if (!options_.outFolder.empty()) {
        char name[32];
        // Files are numbered from msg-000001.bin. Even a 20-digit number needs only 29 characters
        // with its ending zero, which fits in name.
        std::snprintf(name, sizeof name, "msg-%06llu.bin", static_cast<unsigned long long>(++written));
        std::ofstream out(std::filesystem::path(options_.outFolder) / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(message.data()), static_cast<std::streamsize>(message.size()));
      }
      ++messages_;
      bytes_ += message.size();
      // The next message must start empty, and the check at kEnd relies on it too.
      message.clear();
    }
    // Sent only after the segment was accepted and, for the last one, after the message was
    // counted. The sending end waits for this before its next segment.
    if (!connection.Send(FrameType::kAck)) {
      outcome_ = "the partner disconnected";
      return kExitConnection;
    }
  }
}

// Also calls the send and receive exits when the security exchange failed and they never had
// MQXR_INIT.
void End::Terminate() {
  for (agent::ExitInstance* exit : {security_.get(), send_.get(), receive_.get()}) {
    if (exit != nullptr) exit->Call(MQXR_TERM);
  }
}

void End::PrintSummary(int status, double seconds) {
  const bool sending = options_.role == Role::kSend;
  std::printf("karvelin-channel %s: %s %s end of %s\n", sending ? "send" : "receive", options_.queueManager.c_str(),
              TypeName(options_.channelType), options_.channelName.c_str());
  std::printf("  handshake:  %s\n", handshake_.c_str());
  std::printf("  messages:   %llu (%llu bytes)\n", static_cast<unsigned long long>(messages_),
              static_cast<unsigned long long>(bytes_));
  std::printf("  segments:   %llu %s, %llu %s\n", static_cast<unsigned long long>(segments_),
              sending ? "sent" : "received", static_cast<unsigned long long>(protected_), sending ? "sealed" : "opened");
  // MB means 1,000,000 bytes: 50,000,000 bytes in 2 seconds print as 25.00 MB/s. A time of zero
  // prints a rate of 0 instead of dividing by it.
  std::printf("  time:       %.3f s, %.2f MB/s\n", seconds, seconds > 0 ? static_cast<double>(bytes_) / seconds / 1e6 : 0.0);
  // The joined "FAILED: " text is a temporary that lives until the end of this statement, so
  // printf may use its pointer.
  std::printf("  result:     %s\n", status == kExitOk ? outcome_.c_str() : ("FAILED: " + outcome_).c_str());
  // Flushed so that the summary comes before the error line Run writes to stderr when both go to
  // the same place.
  std::fflush(stdout);
}

int End::Run() {
  std::string error;
  if (!Prepare(&error)) return Fail(kExitUsage, error);

  int socket = -1;
  if (Responder()) {
    const int listener = platform::ListenTcp(options_.host, options_.port, &error);
    if (listener < 0) return Fail(kExitUsage, error);
    if (!options_.portFile.empty()) {
      const std::string port = std::to_string(platform::ListeningPort(listener)) + "\n";
      const std::string temporary = options_.portFile + ".tmp";
      // The stream is a temporary, closed at the end of this statement, so the port is written out
      // before the rename. A reader waiting for the final name then does not meet a half-written
      // file.
      std::ofstream(temporary) << port;
      std::filesystem::rename(temporary, options_.portFile);
    }
    socket = platform::AcceptTcp(listener, options_.timeoutSeconds, &error);
    // One partner is served per run, so the listener is closed whether or not the accept
    // succeeded.
    platform::CloseSocket(listener);
  } else {
    socket = platform::ConnectTcp(options_.host, options_.port, options_.timeoutSeconds, &error);
  }
  if (socket < 0) return Fail(kExitConnection, error);
  (void)platform::SetReceiveTimeout(socket, options_.timeoutSeconds);
  // Takes over the socket and closes it when Run returns, after the exits were ended and the
  // summary printed.
  Connection connection(socket);

  // Starts once connected, so waiting for the partner is not counted, while the security exchange
  // and the loading of messages are.
  const auto start = Clock::now();
  int status = Authenticate(connection);
  if (status == kExitOk) {
    // The send and receive exits are started only after the security exchange completed. Both are
    // called even if the first one refuses, and either refusal keeps messages from being carried.
    for (agent::ExitInstance* exit : {send_.get(), receive_.get()}) {
      if (EndsChannel(exit->Call(MQXR_INIT).exitResponse)) status = kExitChannelClosed;
    }
  }
  if (status == kExitOk) {
    status = options_.role == Role::kSend ? SendMessages(connection) : ReceiveMessages(connection);
  } else {
    outcome_ = "the channel did not pass its security check";
  }
  // MQXR_TERM reaches every exit, however the channel ended.
  Terminate();
  PrintSummary(status, std::chrono::duration<double>(Clock::now() - start).count());
  if (status != kExitOk) std::fprintf(stderr, "karvelin-channel: %s\n", outcome_.c_str());
  return status;
}

}  // namespace

// The End object lasts for this one statement, so its exits and library are released before the
// status reaches the caller.
int Run(const Options& options) { return End(options).Run(); }

}  // namespace karvelin::channel
