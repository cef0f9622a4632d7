// Both ends of a channel as separate processes of karvelin-channel, talking over loopback.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "base/bytes.h"
#include "crypto/curve25519.h"
#include "mq/mq.h"
#include "platform/platform.h"
#include "support/channel_pairs.h"
#include "support/key_fixtures.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

const std::string kChannelProgram = KARVELIN_CHANNEL_PATH;
const std::filesystem::path kLibrary = KARVELIN_LIBRARY_PATH;

std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A channel type as the channel program's --type names it: MQ's constant without its prefix, in
// lower case ("MQCHT_CLNTCONN" is "clntconn").
std::string TypeOption(const ExpectedType& type) {
  std::string option = std::string(type.constant).substr(std::string_view("MQCHT_").size());
  for (char& c : option) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return option;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct EndResult {
  int status = -1;
  std::string out;
  std::string err;
  std::string log;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = dir_.Make("keys");
    logs1_ = dir_.Make("logs1");
    logs2_ = dir_.Make("logs2");
    received_ = dir_.Make("received");
    std::string error;
    ASSERT_TRUE(WriteChannelKeyFiles(keys_, ToQm2KeyFiles(), &error)) << error;
  }

  // The receiving end (QM2), listening on a free port that it writes into the file "port".
  std::string ReceiverCommand(const std::string& options) const {
    return Quote(kChannelProgram) + " receive --listen 127.0.0.1:0 --port-file " + Quote(dir_.path() / "port") +
           " --qmgr QM2 --channel TO.QM2 --keys " + Quote(keys_) + " --logs " + Quote(logs2_) + " --timeout 20 " +
           options;
  }
  // The sending end (QM1), connecting to `port` (a shell word).
  std::string SenderCommand(const std::string& port, const std::string& options) const {
    return Quote(kChannelProgram) + " send --connect 127.0.0.1:" + port + " --qmgr QM1 --channel TO.QM2 --keys " +
           Quote(keys_) + " --logs " + Quote(logs1_) + " --timeout 20 --no-progress " + options;
  }

  // Runs the receiving end, then the sending end against it; both to their finish. With
  // `killSenderAfter` the sending end is killed that many seconds after it started.
  void Run(const std::string& receiverOptions, const std::string& senderOptions, double killSenderAfter = 0) {
    const auto d = dir_.path();
    const std::string receiver = ReceiverCommand(receiverOptions);
    const std::string sender = SenderCommand("$(cat " + Quote(d / "port") + ")", senderOptions);
    std::string script = receiver + " > " + Quote(d / "r.out") + " 2> " + Quote(d / "r.err") + " & r=$!; i=0; " +
                         "while [ ! -s " + Quote(d / "port") +
                         " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; ";
    if (killSenderAfter > 0) {
      script += sender + " > " + Quote(d / "s.out") + " 2> " + Quote(d / "s.err") + " & s=$!; sleep " +
                std::to_string(killSenderAfter) + "; kill -9 $s; wait $s; echo $? > " + Quote(d / "s.rc") + "; ";
    } else {
      script +=
          sender + " > " + Quote(d / "s.out") + " 2> " + Quote(d / "s.err") + "; echo $? > " + Quote(d / "s.rc") + "; ";
    }
    script += "wait $r; echo $? > " + Quote(d / "r.rc");
    const std::string command = "sh -c " + ShellQuote(script);
    ASSERT_EQ(RunCommand(command), 0) << command;
    sender_ = Collect("s", logs1_ / "QM1.KARVELIN.LOG");
    receiver_ = Collect("r", logs2_ / "QM2.KARVELIN.LOG");
  }

  // Starts one end (`end` is "s" or "r") in the background; its status, output and errors go to
  // the files Collect reads, its status file appearing last.
  void Start(const std::string& end, const std::string& command) {
    const auto d = dir_.path();
    const std::string script = "(" + command + " > " + Quote(d / (end + ".out")) + " 2> " + Quote(d / (end + ".err")) +
                               "; echo $? > " + Quote(d / (end + ".rc-")) + "; mv " + Quote(d / (end + ".rc-")) + " " +
                               Quote(d / (end + ".rc")) + ") < /dev/null > /dev/null 2>&1 &";
    ASSERT_EQ(RunCommand("sh -c " + ShellQuote(script)), 0);
  }

  // Waits up to 20 s for a file with something in it.
  static bool AppearsSoon(const std::filesystem::path& file) {
    for (int i = 0; i < 400; ++i) {
      std::error_code failed;
      if (std::filesystem::file_size(file, failed) > 0 && !failed) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  EndResult Collect(const std::string& end, const std::filesystem::path& log) {
    EndResult result;
    result.status = std::stoi("0" + ReadText(dir_.path() / (end + ".rc")));
    result.out = ReadText(dir_.path() / (end + ".out"));
    result.err = ReadText(dir_.path() / (end + ".err"));
    result.log = ReadText(log);
    return result;
  }

  std::filesystem::path WriteMessage(const std::string& name, std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(length);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    const auto path = dir_.path() / name;
    WriteBytes(path, bytes);
    return path;
  }

  ScratchDir dir_;
  std::filesystem::path keys_, logs1_, logs2_, received_;
  EndResult sender_, receiver_;
};

TEST_F(EndToEnd, EveryMessageArrivesByteForByte) {
  std::vector<std::filesystem::path> files;
  std::string fileOptions;
  const std::size_t lengths[] = {0, 10, 299, 300, 5000, 70000, 1 << 20};
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    files.push_back(WriteMessage("in-" + std::to_string(i), lengths[i], static_cast<unsigned>(i + 1)));
    fileOptions += " --file " + Quote(files.back());
  }
  Run("--out " + Quote(received_), fileOptions + " --count 200");
  ASSERT_EQ(sender_.status, 0) << sender_.out << sender_.err;
  ASSERT_EQ(receiver_.status, 0) << receiver_.out << receiver_.err;
  EXPECT_NE(sender_.out.find("handshake:  completed"), std::string::npos) << sender_.out;
  EXPECT_NE(receiver_.out.find("every message arrived as sent (digest checked)"), std::string::npos) << receiver_.out;
  EXPECT_NE(receiver_.out.find("messages:   207 "), std::string::npos) << receiver_.out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "msg-%06zu.bin", i + 1);
    EXPECT_EQ(ReadBinary(received_ / name), ReadBinary(files[i])) << name;
  }
  EXPECT_NE(receiver_.log.find("ZOL9420I"), std::string::npos);  // the sending end passed the check
}

// Every pair of channel types: the ends learn each other's type when they connect, and the two
// types alone decide which end's exit starts the exchange and how it completes. Types that make no
// channel are refused at both ends.
TEST_F(EndToEnd, EveryPairOfChannelTypes) {
  struct Row {
    std::string sending;
    std::string receiving;
    bool makeAChannel;
  };
  std::vector<Row> rows;
  for (const ExpectedPair& pair : ExpectedChannelPairs()) {
    rows.push_back(
        {.sending = TypeOption(pair.sending), .receiving = TypeOption(pair.receiving), .makeAChannel = true});
  }
  rows.push_back({.sending = "sender", .receiving = "svrconn", .makeAChannel = false});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.sending + " to " + row.receiving);
    std::filesystem::remove(dir_.path() / "port");
    Run(std::string("--type ") + row.receiving, std::string("--type ") + row.sending + " --count 50");
    if (!row.makeAChannel) {
      EXPECT_EQ(sender_.status, 2) << sender_.out << sender_.err;
      EXPECT_EQ(receiver_.status, 2) << receiver_.out << receiver_.err;
      EXPECT_NE(receiver_.out.find("handshake:  refused: this end and a partner of type 1 make no channel"),
                std::string::npos)
          << receiver_.out;
      continue;
    }
    EXPECT_EQ(sender_.status, 0) << sender_.out << sender_.err;
    EXPECT_EQ(receiver_.status, 0) << receiver_.out << receiver_.err;
    EXPECT_NE(sender_.out.find("handshake:  completed\n"), std::string::npos) << sender_.out;
    EXPECT_NE(receiver_.out.find("handshake:  completed\n"), std::string::npos) << receiver_.out;
    EXPECT_NE(sender_.out.find("control:    50 flows taken"), std::string::npos) << sender_.out;
    EXPECT_NE(receiver_.out.find("control:    50 flows sent"), std::string::npos) << receiver_.out;
  }
}

TEST_F(EndToEnd, TamperedChallengeClosesAtTheSender) {
  Run("--tamper security", "--count 5");
  EXPECT_EQ(sender_.status, 2);
  EXPECT_EQ(receiver_.status, 2);
  EXPECT_NE(sender_.log.find("ZOL9033E"), std::string::npos) << sender_.log;
  EXPECT_NE(sender_.log.find("Channel will be closed by the sender due to security violation"), std::string::npos);
  EXPECT_NE(receiver_.out.find("handshake:  closed by the partner"), std::string::npos) << receiver_.out;
}

TEST_F(EndToEnd, TamperedAnswerClosesAtTheReceiver) {
  Run("", "--tamper security --count 5");
  EXPECT_EQ(sender_.status, 2);
  EXPECT_EQ(receiver_.status, 2);
  EXPECT_NE(receiver_.log.find("ZOL9032E"), std::string::npos) << receiver_.log;
  EXPECT_NE(receiver_.log.find("Channel will be closed by the receiver due to security violation"), std::string::npos);
}

TEST_F(EndToEnd, TamperedSegmentClosesAtTheReceiver) {
  Run("", "--tamper segment:2 --count 20 --size 4000");
  EXPECT_EQ(sender_.status, 2);
  EXPECT_EQ(receiver_.status, 2);
  EXPECT_NE(receiver_.log.find("ZOL9069E"), std::string::npos) << receiver_.log;
  EXPECT_NE(receiver_.out.find("messages:   2 "), std::string::npos) << receiver_.out;
}

// Two real channel programs, the sending one playing the man in the middle: from segment 2 on every
// segment it sealed goes as the plain segment it was. The receiving end refuses the first of them
// and closes; with ALLOWUNSEALED in its RCVDATA it delivers every message and tells it once.
TEST_F(EndToEnd, UnsealedSegmentsCloseAtTheReceiverUnlessAllowed) {
  Run("", "--tamper unseal:2 --count 20 --size 4000");
  EXPECT_EQ(sender_.status, 2);
  EXPECT_EQ(receiver_.status, 2);
  EXPECT_NE(receiver_.log.find("ZOL9820E"), std::string::npos) << receiver_.log;
  EXPECT_NE(receiver_.log.find("Opening the transmission segment failed. Error code: 0x0A01"), std::string::npos);
  EXPECT_NE(receiver_.out.find("messages:   2 "), std::string::npos) << receiver_.out;
}

TEST_F(EndToEnd, UnsealedSegmentsArriveWhereTheReceiverAllowsThem) {
  Run("--rcvdata ALLOWUNSEALED", "--tamper unseal:2 --count 20 --size 4000");
  EXPECT_EQ(sender_.status, 0) << sender_.out;
  EXPECT_EQ(receiver_.status, 0) << receiver_.out;
  EXPECT_EQ(receiver_.log.find("ZOL9820E"), std::string::npos) << receiver_.log;
  const std::size_t told = receiver_.log.find("ZOL9806E");
  EXPECT_NE(told, std::string::npos) << receiver_.log;
  EXPECT_EQ(receiver_.log.find("ZOL9806E", told + 1), std::string::npos);  // once per channel instance
  EXPECT_NE(receiver_.out.find("messages:   20 "), std::string::npos) << receiver_.out;
}

// The sending end lets up to --window segments go unanswered. Whatever the window, every message
// arrives whole and in order, every segment is answered and every message confirmed through the
// exits, and the receiving end checks the digest.
TEST_F(EndToEnd, SegmentsInFlightArriveInOrder) {
  std::vector<std::filesystem::path> files;
  std::string fileOptions;
  const std::size_t lengths[] = {70000, 10, 1 << 20, 0, 5000, 300000};
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    files.push_back(WriteMessage("in-" + std::to_string(i), lengths[i], static_cast<unsigned>(i + 7)));
    fileOptions += " --file " + Quote(files.back());
  }
  // The number after `label` in a summary.
  auto figure = [](const std::string& out, const std::string& label) {
    const std::size_t at = out.find(label);
    return at == std::string::npos
               ? std::string("none")
               : out.substr(at + label.size(), out.find(' ', at + label.size()) - at - label.size());
  };
  for (const char* window : {"1", "3", "16", "1024"}) {
    SCOPED_TRACE(std::string("window ") + window);
    std::filesystem::remove(dir_.path() / "port");
    Run("--max-segment 4096 --out " + Quote(received_),
        fileOptions + " --count 100 --max-segment 4096 --window " + window);
    ASSERT_EQ(sender_.status, 0) << sender_.out << sender_.err;
    ASSERT_EQ(receiver_.status, 0) << receiver_.out << receiver_.err;
    EXPECT_NE(receiver_.out.find("every message arrived as sent (digest checked)"), std::string::npos) << receiver_.out;
    EXPECT_NE(sender_.out.find("messages:   106 "), std::string::npos) << sender_.out;
    EXPECT_NE(receiver_.out.find("messages:   106 "), std::string::npos) << receiver_.out;
    EXPECT_NE(sender_.out.find("control:    106 flows taken"), std::string::npos) << sender_.out;
    EXPECT_NE(receiver_.out.find("control:    106 flows sent"), std::string::npos) << receiver_.out;
    EXPECT_EQ(figure(sender_.out, "segments:   "), figure(receiver_.out, "segments:   "));
    EXPECT_NE(sender_.out.find(" segments/s\n"), std::string::npos) << sender_.out;
    for (std::size_t i = 0; i < files.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "msg-%06zu.bin", i + 1);
      EXPECT_EQ(ReadBinary(received_ / name), ReadBinary(files[i])) << name;
    }
  }
}

// A receiving end that closes the channel while segments after the one it refused are still in
// flight: the sending end sees the close, not a broken connection, and has counted only the
// messages the partner confirmed.
TEST_F(EndToEnd, PartnerThatClosesMidWindowIsNoticed) {
  for (const char* window : {"1", "32", "1024"}) {
    SCOPED_TRACE(std::string("window ") + window);
    std::filesystem::remove(dir_.path() / "port");
    Run("", std::string("--tamper segment:5 --count 200 --size 4000 --window ") + window);
    EXPECT_EQ(sender_.status, 2) << sender_.out << sender_.err;
    EXPECT_EQ(receiver_.status, 2) << receiver_.out << receiver_.err;
    EXPECT_NE(receiver_.log.find("ZOL9069E"), std::string::npos) << receiver_.log;
    EXPECT_NE(sender_.err.find("the partner closed the channel"), std::string::npos) << sender_.err;
    EXPECT_NE(sender_.out.find("messages:   5 "), std::string::npos) << sender_.out;
    EXPECT_NE(receiver_.out.find("messages:   5 "), std::string::npos) << receiver_.out;
  }
}

TEST_F(EndToEnd, WrongKeyFileClosesTheChannel) {
  // QM2's record for the channel holds a key that is not QM1's.
  WriteBytes(keys_ / "QM2.PUB", Bytes(ChannelRecord("TO.QM2", "QM1", CachedKey("rogue"), CachedKey("authority"))));
  Run("", "--count 5");
  EXPECT_EQ(sender_.status, 2);
  EXPECT_EQ(receiver_.status, 2);
  EXPECT_NE(sender_.log.find("Receiving channel exit failed to pass security check. Error code: 0x0409"),
            std::string::npos)
      << sender_.log;
}

TEST_F(EndToEnd, KilledPeerEndsTheOtherEndCleanly) {
  Run("--scydata DEBUG", "--count 1000000 --size 2000", 1.5);
  EXPECT_NE(sender_.status, 0);
  EXPECT_EQ(receiver_.status, 3) << receiver_.out << receiver_.err;
  EXPECT_NE(receiver_.err.find("the partner disconnected"), std::string::npos) << receiver_.err;
  // MQXR_TERM still reached the receiving end's exits.
  EXPECT_NE(receiver_.log.find("ZOL9661D"), std::string::npos);
  EXPECT_NE(receiver_.log.find("ZOL9610D"), std::string::npos);
}

// A partner of the test's own that speaks the channel program's frames and lies in them: it
// forges the security exchange's end, or sends more than a frame or a message may carry.
class LyingPartner {
 public:
  explicit LyingPartner(int socket) : socket_(socket) { (void)tools::platform::SetReceiveTimeout(socket, 20); }
  ~LyingPartner() { tools::platform::CloseSocket(socket_); }
  LyingPartner(const LyingPartner&) = delete;
  LyingPartner& operator=(const LyingPartner&) = delete;

  // A frame of `type` with `payload`; with `declared` its header names that length instead, and
  // only the payload given follows.
  bool Send(char type, const std::vector<std::uint8_t>& payload, std::optional<std::uint32_t> declared) {
    const std::uint32_t length = declared.value_or(static_cast<std::uint32_t>(payload.size()));
    std::vector<std::uint8_t> frame(5 + payload.size());
    ByteWriter writer(frame);
    writer.WriteU8(static_cast<std::uint8_t>(type));
    writer.WriteU32LE(length);  // as declared, which need not be the payload's size
    writer.WriteBytes(payload);
    return tools::platform::SendAll(socket_, frame.data(), frame.size());
  }
  // The type of the next frame; 0 when none came.
  char Receive() {
    std::uint8_t header[5];
    if (tools::platform::ReceiveAll(socket_, header, sizeof header) != 1) return 0;
    ByteReader reader(header);
    std::uint8_t type = 0;
    std::uint32_t length = 0;
    if (!reader.ReadU8(&type) || !reader.ReadU32LE(&length)) return 0;
    std::vector<std::uint8_t> payload(length);
    if (!payload.empty() && tools::platform::ReceiveAll(socket_, payload.data(), payload.size()) != 1) return 0;
    return static_cast<char>(type);
  }

 private:
  int socket_;
};

// One word of a lying partner's script: a frame it sends, or the type of the frame it expects
// (0: the connection closes without one).
struct Word {
  bool sends = false;
  char type = 0;
  std::vector<std::uint8_t> payload;
  std::optional<std::uint32_t> declared;  // the length its header names, when that is a lie
};
Word Says(char type, std::vector<std::uint8_t> payload = {}, std::optional<std::uint32_t> declared = {}) {
  return {.sends = true, .type = type, .payload = std::move(payload), .declared = declared};
}
Word Expects(char type) {
  Word word;
  word.type = type;
  return word;
}

// The channel type frame of a partner of `type`.
Word NamesType(MQLONG type) {
  std::vector<std::uint8_t> payload(4);
  ByteWriter writer(payload);
  writer.WriteU32LE(static_cast<std::uint32_t>(type));
  return Says('T', std::move(payload));
}

// A plain segment of the agent's own, the last of its message, `length` bytes in all.
std::vector<std::uint8_t> PlainSegment(std::size_t length) {
  std::vector<std::uint8_t> segment(length, 'x');
  ByteWriter writer(segment);
  writer.WriteBytes(std::array<std::uint8_t, 4>{'K', 'V', 1, 0});
  writer.WriteU32LE(static_cast<std::uint32_t>(length));
  EXPECT_TRUE(writer.ok());
  return segment;
}

// An end goes on only when its own exit completed the exchange: every other "done" is refused,
// and so is a frame longer than its type may carry. Either way the end closes the channel,
// delivers nothing and fails.
TEST_F(EndToEnd, LyingPartnerIsRefused) {
  struct Script {
    std::string label;
    bool receiving;  // the partner lies to the receiving end (as a sender), else to the sending end
    std::vector<Word> words;
    int status;
    std::string handshake;
  };
  const std::string refusedDone =
      "handshake:  closed by this end: the partner ended the exchange before this end's exit accepted it";
  const Script scripts[] = {
      {.label = "takes the challenge, never answers, says done and sends plain segments",
       .receiving = true,
       .words = {NamesType(MQCHT_SENDER), Expects('T'), Expects('Q'), Says('D'), Says('X', PlainSegment(400)),
                 Says('X', PlainSegment(20)), Expects('C')},
       .status = 2,
       .handshake = refusedDone},
      {.label = "a receiving end that says done at once",
       .receiving = false,
       .words = {NamesType(MQCHT_RECEIVER), Expects('T'), Says('D'), Expects('C')},
       .status = 2,
       .handshake = refusedDone},
      {.label = "a receiving end that hands the start over and says done to the challenge",
       .receiving = false,
       .words = {NamesType(MQCHT_RECEIVER), Expects('T'), Says('I'), Expects('Q'), Says('D'), Expects('C')},
       .status = 2,
       .handshake = refusedDone},
      {.label = "a requester's answer that is done before the challenge came",
       .receiving = false,
       .words = {NamesType(MQCHT_REQUESTER), Expects('T'), Expects('Q'), Says('D'), Expects('C')},
       .status = 2,
       .handshake = refusedDone},
      {.label = "an answer longer than a segment",
       .receiving = true,
       .words = {NamesType(MQCHT_SENDER), Expects('T'), Expects('Q'), Says('S', {1, 2, 3}, 1u << 20), Expects(0)},
       .status = 3,
       .handshake = "handshake:  broken off: the partner sent a frame of type 'S' of 1048576 bytes, over the 32768 "
                    "it may carry"},
      {.label = "a segment longer than a segment may be, before the exchange",
       .receiving = true,
       .words = {NamesType(MQCHT_SENDER), Expects('T'), Expects('Q'), Says('X', {}, 40000), Expects(0)},
       .status = 3,
       .handshake = "handshake:  broken off: the partner sent a frame of type 'X' of 40000 bytes, over the 32768 it "
                    "may carry"},
      {.label = "a channel type frame of 4 GiB",
       .receiving = false,
       .words = {Says('T', {}, 0xFFFFFFFFu), Expects('T'), Expects(0)},
       .status = 3,
       .handshake = "handshake:  broken off: the partner sent a frame of type 'T' of 4294967295 bytes, over the 52 "
                    "it may carry"},
      {.label = "a done frame that carries something",
       .receiving = true,
       .words = {NamesType(MQCHT_SENDER), Expects('T'), Expects('Q'), Says('D', {1}), Expects(0)},
       .status = 3,
       .handshake = "handshake:  broken off: the partner sent a frame of type 'D' of 1 bytes, over the 0 it may "
                    "carry"},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.label);
    for (const char* file : {"port", "r.rc", "s.rc"}) std::filesystem::remove(dir_.path() / file);
    std::string error;
    int socket = -1;
    if (script.receiving) {
      Start("r", ReceiverCommand("--out " + Quote(received_)));
      ASSERT_TRUE(AppearsSoon(dir_.path() / "port"));
      socket = tools::platform::ConnectTcp("127.0.0.1", std::stoi(ReadText(dir_.path() / "port")), 20, &error);
    } else {
      const int listener = tools::platform::ListenTcp("127.0.0.1", 0, &error);
      ASSERT_GE(listener, 0) << error;
      Start("s", SenderCommand(std::to_string(tools::platform::ListeningPort(listener)), "--count 5"));
      socket = tools::platform::AcceptTcp(listener, 20, &error);
      tools::platform::CloseSocket(listener);
    }
    ASSERT_GE(socket, 0) << error;
    {
      LyingPartner partner(socket);
      for (const Word& word : script.words) {
        if (word.sends) {
          // The end may have closed the connection already: what it did is checked below.
          (void)partner.Send(word.type, word.payload, word.declared);
        } else {
          EXPECT_EQ(partner.Receive(), word.type);
        }
      }
    }
    const std::string end = script.receiving ? "r" : "s";
    ASSERT_TRUE(AppearsSoon(dir_.path() / (end + ".rc")));
    const EndResult result = Collect(end, script.receiving ? logs2_ / "QM2.KARVELIN.LOG" : logs1_ / "QM1.KARVELIN.LOG");
    EXPECT_EQ(result.status, script.status) << result.out << result.err;
    EXPECT_NE(result.out.find(script.handshake), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("messages:   0 "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("FAILED: the channel did not pass its security check"), std::string::npos) << result.out;
    EXPECT_TRUE(std::filesystem::is_empty(received_));
  }
}

// A message longer than the maximum message length: the sending end does not send it, and the
// receiving end closes the channel before it is whole. Nothing of it is delivered.
TEST_F(EndToEnd, MessageOverTheMaximumLengthIsRefused) {
  struct Row {
    std::string label;
    std::string receiverOptions;
    std::string senderOptions;
    int senderStatus;
    int receiverStatus;
    std::string line;  // in the output of the end that refused it
    bool atReceiver;
  };
  const auto file = WriteMessage("long", 200000, 3);
  const Row rows[] = {
      {.label = "refused where it arrives",
       .receiverOptions = "--max-message 100000",
       .senderOptions = "",
       .senderStatus = 2,
       .receiverStatus = 2,
       .line = " bytes at segment 3, over the maximum message length 100000",
       .atReceiver = true},
      {.label = "refused where it would go",
       .receiverOptions = "",
       .senderOptions = "--max-message 100000",
       .senderStatus = 1,
       .receiverStatus = 2,
       .line = "FAILED: message 0 of 200000 bytes is longer than the maximum message length 100000",
       .atReceiver = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove(dir_.path() / "port");
    Run("--out " + Quote(received_) + " " + row.receiverOptions, "--file " + Quote(file) + " " + row.senderOptions);
    EXPECT_EQ(sender_.status, row.senderStatus) << sender_.out << sender_.err;
    EXPECT_EQ(receiver_.status, row.receiverStatus) << receiver_.out << receiver_.err;
    const std::string& out = row.atReceiver ? receiver_.out : sender_.out;
    EXPECT_NE(out.find(row.line), std::string::npos) << out;
    EXPECT_NE(receiver_.out.find("messages:   0 "), std::string::npos) << receiver_.out;
    EXPECT_TRUE(std::filesystem::is_empty(received_));
  }
}

// The port file is put in place through a new file of its own: symbolic links planted at its name,
// or at the name a temporary file beside it might take, are replaced or left alone, never
// followed, and what they point to stays as it was.
TEST_F(EndToEnd, PortFileFollowsNoSymbolicLink) {
  const auto victim = dir_.path() / "victim";
  const auto victimOfTemporary = dir_.path() / "victim-tmp";
  WriteBytes(victim, {});
  WriteBytes(victimOfTemporary, {});
  std::filesystem::create_symlink(victim, dir_.path() / "port");
  std::filesystem::create_symlink(victimOfTemporary, dir_.path() / "port.tmp");
  Run("", "--count 5");
  EXPECT_EQ(sender_.status, 0) << sender_.out << sender_.err;
  EXPECT_EQ(receiver_.status, 0) << receiver_.out << receiver_.err;
  EXPECT_TRUE(ReadBinary(victim).empty());
  EXPECT_TRUE(ReadBinary(victimOfTemporary).empty());
  EXPECT_FALSE(std::filesystem::is_symlink(dir_.path() / "port"));
  EXPECT_NE(ReadText(dir_.path() / "port"), "");
}

// Both ends take the exit as a channel definition names it: the library file by the name it is
// installed under, with a folder or bare, and with the blanks that pad the definition's field.
TEST_F(EndToEnd, TakesTheExitAsAChannelDefinitionNamesIt) {
  struct Case {
    std::string label;
    std::string exitName;
    bool bare = false;  // found through the loader's search path, which then holds the library's folder
  };
  const std::string relative = std::filesystem::relative(kLibrary).string();
  ASSERT_NE(relative.find('/'), std::string::npos) << relative;  // a path, not a bare name
  const Case cases[] = {
      {.label = "full path", .exitName = kLibrary.string() + "(ChannelExit)"},
      {.label = "relative path", .exitName = relative + "(ChannelExit)"},
      {.label = "blank padded", .exitName = kLibrary.string() + "(ChannelExit)        "},
      {.label = "bare name", .exitName = kLibrary.filename().string() + "(ChannelExit)", .bare = true},
  };
  const char* const searchPath = std::getenv("LD_LIBRARY_PATH");
  const std::string savedSearchPath = searchPath != nullptr ? searchPath : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + ": " + c.exitName);
    std::filesystem::remove(dir_.path() / "port");
    if (c.bare) {
      const std::string folders =
          kLibrary.parent_path().string() + (savedSearchPath.empty() ? "" : ":" + savedSearchPath);
      ASSERT_TRUE(tools::platform::WriteEnvironment("LD_LIBRARY_PATH", folders.c_str()));
    }
    Run("--exit " + Quote(c.exitName), "--count 5 --exit " + Quote(c.exitName));
    if (c.bare) {
      ASSERT_TRUE(searchPath != nullptr ? tools::platform::WriteEnvironment("LD_LIBRARY_PATH", savedSearchPath.c_str())
                                        : tools::platform::RemoveEnvironment("LD_LIBRARY_PATH"));
    }
    EXPECT_EQ(sender_.status, 0) << sender_.out << sender_.err;
    EXPECT_EQ(receiver_.status, 0) << receiver_.out << receiver_.err;
    EXPECT_NE(sender_.out.find("handshake:  completed"), std::string::npos) << sender_.out;
    EXPECT_NE(receiver_.out.find("every message arrived as sent (digest checked)"), std::string::npos) << receiver_.out;
  }
}

TEST_F(EndToEnd, BadArgumentsSayWhy) {
  struct Row {
    std::string arguments;
    std::string message;
  };
  const std::string sendOne = "send --connect 127.0.0.1:1 --qmgr Q --channel C --keys k --logs l --count 1 ";
  const std::string library = kLibrary.string();
  const std::string withoutSuffix = (kLibrary.parent_path() / kLibrary.stem()).string();
  const Row rows[] = {
      {"send --connect nowhere --qmgr Q --channel C --keys k --logs l --count 1", "is not HOST:PORT"},
      {"send --connect 127.0.0.1:1 --qmgr Q --channel C --keys k --logs l", "nothing to send"},
      {"receive --listen 127.0.0.1:0 --qmgr Q --channel C --keys k --logs l --type sender", "--type"},
      {"send --connect 127.0.0.1:1 --qmgr Q --channel C --keys k --logs l --count 1 --exit nowhere", "path(function)"},
      // Malformed exit names: no function, no library, the definition's quotes kept.
      {sendOne + "--exit " + Quote(library), "path(function)"},
      {sendOne + "--exit '(ChannelExit)'", "path(function)"},
      {sendOne + "--exit \"'" + library + "(ChannelExit)'\"", "path(function)"},
      // The library named without its file's suffix: that file is not there.
      {sendOne + "--exit " + Quote(withoutSuffix + "(ChannelExit)"),
       "as it is installed, suffix and all, as in '" + library + "(ChannelExit)'"},
      {sendOne + "--exit 'libkarvelin-nowhere.so(ChannelExit)'", "looked for only where the system's loader looks"},
      {sendOne + "--exit " + Quote(library + "(NoSuchExit)"), "exports no function 'NoSuchExit'"},
      {sendOne + "--profile 3", "--profile"},
      {sendOne + "--tamper twice", "--tamper takes"},
      {"fly", "karvelin-channel: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.arguments);
    const auto err = dir_.path() / "err";
    EXPECT_EQ(RunCommand(Quote(kChannelProgram) + " " + row.arguments + " > /dev/null 2> " + Quote(err)), 1);
    const std::string text = ReadText(err);
    EXPECT_NE(text.find(row.message), std::string::npos) << text;
    EXPECT_EQ(text.rfind("karvelin-channel: ", 0), 0u) << text;
  }
}

// Profile 2 between two channel programs, both ends given --profile 2 (the word PROFILE2 in their
// SCYDATA) and profile 2's keys, made with the key tool's commands as docs/keys.md gives them.
class EndToEndProfile2 : public EndToEnd {
 protected:
  void SetUp() override {
    if (!backend::kHasProfile2) GTEST_SKIP() << "this build has no profile 2";
    EndToEnd::SetUp();
    WriteProfile2Keys();
  }

  void WriteProfile2Keys() {
#ifdef KARVELIN_KEYTOOL_PATH
    const std::string tool = Quote(KARVELIN_KEYTOOL_PATH);
    const auto pem = [&](const std::string& name) { return Quote(dir_.path() / (name + ".pem")); };
    const std::vector<std::string> commands = {
        "p2-genkey --type ed25519 --out " + pem("authority-p2"),
        "p2-export-public --in " + pem("authority-p2") + " --out " + pem("authority-p2-public"),
        "p2-genkey --type x25519 --out " + pem("qm1-p2"),
        "p2-export-public --in " + pem("qm1-p2") + " --out " + pem("qm1-p2-public"),
        "p2-genkey --type x25519 --out " + pem("qm2-p2"),
        "p2-export-public --in " + pem("qm2-p2") + " --out " + pem("qm2-p2-public"),
        "p2-key-file --qmgr QM1 --key " + pem("qm1-p2") + " --authority " + pem("authority-p2-public") + " --out " +
            Quote(keys_),
        "p2-key-file --qmgr QM2 --key " + pem("qm2-p2") + " --authority " + pem("authority-p2-public") + " --out " +
            Quote(keys_),
        "p2-add-partner --authority-key " + pem("authority-p2") +
            " --channel TO.QM2 --partner-qmgr QM2 --partner-key " + pem("qm2-p2-public") + " --file " +
            Quote(keys_ / "QM1.P2P"),
        "p2-add-partner --authority-key " + pem("authority-p2") +
            " --channel TO.QM2 --partner-qmgr QM1 --partner-key " + pem("qm1-p2-public") + " --file " +
            Quote(keys_ / "QM2.P2P"),
    };
    for (const std::string& command : commands) {
      ASSERT_EQ(RunCommand(tool + " " + command + " > /dev/null"), 0) << command;
    }
#else
    WriteProfile2KeyFiles(keys_, "QM1", 1, {{"TO.QM2", "QM2", Profile2PublicKey(Profile2Key(2))}});
    WriteProfile2KeyFiles(keys_, "QM2", 2, {{"TO.QM2", "QM1", Profile2PublicKey(Profile2Key(1))}});
#endif
  }

  // Whether a log has a line of severity E (ZOL9nnnE).
  static bool HasErrorLine(const std::string& log) {
    for (std::size_t at = log.find("ZOL9"); at != std::string::npos; at = log.find("ZOL9", at + 1)) {
      if (at + 7 < log.size() && log[at + 7] == 'E') return true;
    }
    return false;
  }

  // The plain lengths in the debug lines "Profile 2 segment N sealed: L bytes into L+25" (887) or
  // "... opened: L bytes from L+25" (888) of a log; every sealed length must be its plain one and 25.
  static std::multiset<std::size_t> TracedLengths(const std::string& log, const std::string& line,
                                                  const std::string& verb) {
    std::multiset<std::size_t> lengths;
    const std::string joint = " bytes " + std::string(verb == "sealed" ? "into " : "from ");
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      const std::size_t text = log.find(" " + verb + ": ", at);
      const std::size_t end = log.find('\n', at);
      if (text == std::string::npos || text > end) {
        ADD_FAILURE() << log.substr(at, end - at);
        continue;
      }
      const std::size_t plain = std::stoul(log.substr(text + verb.size() + 3));
      const std::size_t sealed = std::stoul(log.substr(log.find(joint, text) + joint.size()));
      EXPECT_EQ(sealed, plain + 25) << log.substr(at, end - at);
      lengths.insert(plain);
    }
    return lengths;
  }
};

// Messages of every length from 0 to what one segment holds at a MaxSegmentLength of 1024 (991
// bytes behind the agent's 8, 25 left for the seal), then two that take several segments: every
// plain segment length the channel program makes, 8 to 999, crosses the channel, sealed into 33 to
// 1024 bytes, MaxSegmentLength itself included. (A segment is never shorter than the agent's
// header, so lengths 0 to 7 come only from the in-process tests of the exits.) The control flows
// go back sealed the other way. The initiator writes 870 I, the responder 871 I, and each end 872 I
// when its partner's first sealed segment opened.
TEST_F(EndToEndProfile2, EverySegmentLengthCrossesSealedBothWays) {
  constexpr std::size_t kMaxSegment = 1024;
  constexpr std::size_t kPerSegment = kMaxSegment - 25 - 8;
  std::vector<std::filesystem::path> files;
  std::string fileOptions;
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= kPerSegment; ++length) lengths.push_back(length);
  lengths.push_back(5000);
  lengths.push_back(70000);
  std::size_t segments = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    files.push_back(WriteMessage("in-" + std::to_string(i), lengths[i], static_cast<unsigned>(i + 1)));
    fileOptions += " --file " + Quote(files.back());
    segments += lengths[i] == 0 ? 1 : (lengths[i] + kPerSegment - 1) / kPerSegment;
  }
  struct Row {
    std::string sending;
    std::string receiving;
    std::string profile;  // how both ends ask for profile 2, DEBUG first for the trace
    bool receiverStarts;  // the receiving end is the initiator
  };
  const auto rowOf = [](const char* label, std::string profile) {
    const ExpectedPair& pair = ExpectedPairNamed(label);
    return Row{.sending = TypeOption(pair.sending),
               .receiving = TypeOption(pair.receiving),
               .profile = std::move(profile),
               .receiverStarts = pair.askedToStart == pair.receiving};
  };
  const Row rows[] = {
      rowOf("SenderReceiver", "--scydata DEBUG --profile 2"),
      rowOf("ClientServerConnection", "--scydata 'DEBUG PROFILE2'"),
      rowOf("ServerRequester", "--scydata 'DEBUG PROFILE2' --profile 2"),
  };
  const std::string count = std::to_string(lengths.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.sending) + " to " + row.receiving);
    for (const auto& file : {dir_.path() / "port", logs1_ / "QM1.KARVELIN.LOG", logs2_ / "QM2.KARVELIN.LOG"}) {
      std::filesystem::remove(file);
    }
    std::filesystem::remove_all(received_);
    std::filesystem::create_directory(received_);
    const std::string common = row.profile + " --max-segment " + std::to_string(kMaxSegment) + " --type ";
    Run(common + row.receiving + " --out " + Quote(received_), common + row.sending + fileOptions);
    ASSERT_EQ(sender_.status, 0) << sender_.out << sender_.err;
    ASSERT_EQ(receiver_.status, 0) << receiver_.out << receiver_.err;
    EXPECT_NE(receiver_.out.find("every message arrived as sent (digest checked)"), std::string::npos) << receiver_.out;
    const std::string all = std::to_string(segments);
    EXPECT_NE(sender_.out.find("messages:   " + count + " "), std::string::npos) << sender_.out;
    EXPECT_NE(sender_.out.find("segments:   " + all + " sent, " + all + " sealed"), std::string::npos) << sender_.out;
    EXPECT_NE(receiver_.out.find("segments:   " + all + " received, " + all + " opened"), std::string::npos)
        << receiver_.out;
    EXPECT_NE(sender_.out.find("control:    " + count + " flows taken"), std::string::npos) << sender_.out;
    EXPECT_NE(receiver_.out.find("control:    " + count + " flows sent"), std::string::npos) << receiver_.out;
    for (std::size_t i = 0; i < files.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "msg-%06zu.bin", i + 1);
      EXPECT_EQ(ReadBinary(received_ / name), ReadBinary(files[i])) << name;
    }

    // Every plain length 8 to 999 sealed at the sending end and opened at the receiving end; the
    // confirmations (20 bytes) sealed at the receiving end and opened at the sending end.
    const auto sealed = TracedLengths(sender_.log, "ZOL9887D", "sealed");
    const auto opened = TracedLengths(receiver_.log, "ZOL9888D", "opened");
    EXPECT_EQ(sealed.size(), segments);
    EXPECT_EQ(sealed, opened);
    for (std::size_t length = 8; length <= kMaxSegment - 25; ++length) {
      ASSERT_GT(sealed.count(length), 0u) << length;
    }
    EXPECT_EQ(*sealed.rbegin() + 25, kMaxSegment);
    const auto flowsSealed = TracedLengths(receiver_.log, "ZOL9887D", "sealed");
    const auto flowsOpened = TracedLengths(sender_.log, "ZOL9888D", "opened");
    const std::vector<std::size_t> confirmations(lengths.size(), 20);
    EXPECT_EQ(flowsSealed, std::multiset<std::size_t>(confirmations.begin(), confirmations.end()));
    EXPECT_EQ(flowsOpened, flowsSealed);

    const EndResult& initiator = row.receiverStarts ? receiver_ : sender_;
    const EndResult& responder = row.receiverStarts ? sender_ : receiver_;
    EXPECT_NE(initiator.log.find("ZOL9870I"), std::string::npos) << initiator.log;
    EXPECT_EQ(initiator.log.find("ZOL9871I"), std::string::npos);
    EXPECT_NE(responder.log.find("ZOL9871I"), std::string::npos) << responder.log;
    EXPECT_EQ(responder.log.find("ZOL9870I"), std::string::npos);
    for (const EndResult* end : {&sender_, &receiver_}) {
      const std::size_t first = end->log.find("ZOL9872I");
      EXPECT_NE(first, std::string::npos) << end->log;
      EXPECT_EQ(end->log.find("ZOL9872I", first + 1), std::string::npos);  // once per receive exit
      EXPECT_NE(end->log.find("passed security check successfully"), std::string::npos);
      EXPECT_FALSE(HasErrorLine(end->log)) << end->log;
    }
  }
}

// The channel program's --tamper options on a profile-2 channel: a changed byte of a sealed
// segment, a segment sent as the plain one it was, a sealed segment played again, and a changed
// byte of either handshake message. Each closes the channel at both ends with its profile-2 line
// and nothing is delivered.
TEST_F(EndToEndProfile2, TamperingClosesTheChannelAndDeliversNothing) {
  struct Row {
    std::string label;
    std::string receiverTamper = "";
    std::string senderOptions;
    std::string receiverLine;     // in the receiving end's (QM2's) log
    std::string senderLine = "";  // in the sending end's (QM1's) log, or nothing
  };
  const std::string partner = "Channel TO.QM2 of type MQCHT_RECEIVER with partner queue manager QM1: ";
  const Row rows[] = {
      {.label = "a byte of a sealed segment",
       .senderOptions = "--tamper segment --count 20 --size 4000",
       .receiverLine = "ZOL9882E vm QM2 KARVELIN " + partner +
                       "a sealed segment of 4033 bytes did not open; the channel is closed. Error code: 0x0B24\n"},
      {.label = "a segment without its seal",
       .senderOptions = "--tamper unseal --count 20 --size 4000",
       .receiverLine = "ZOL9880E vm QM2 KARVELIN " + partner +
                       "a segment of 4008 bytes arrived without the profile 2 seal; the channel is closed. Error "
                       "code: 0x0B20\n"},
      {.label = "a sealed segment played again",
       .senderOptions = "--tamper repeat --count 5 --size 70000",
       .receiverLine = "ZOL9881E vm QM2 KARVELIN " + partner +
                       "a segment numbered 0 arrived where 1 was due; the channel is closed. Error code: 0x0B22\n"},
      {.label = "a byte of handshake message 1",
       .receiverTamper = "--tamper security",
       .senderOptions = "--count 5",
       .receiverLine = "ZOL9876E vm QM2 KARVELIN " + partner +
                       "the partner refused the profile 2 handshake with status 0x0B14; the channel is closed\n",
       .senderLine = "ZOL9875E vm QM1 KARVELIN Channel TO.QM2 of type MQCHT_SENDER with partner queue manager QM2: "
                     "profile 2 handshake message 1 was refused; the channel is closed. Error code: 0x0B14\n"},
      {.label = "a byte of handshake message 2",
       .senderOptions = "--tamper security --count 5",
       .receiverLine = "ZOL9875E vm QM2 KARVELIN " + partner +
                       "profile 2 handshake message 2 was refused; the channel is closed. Error code: 0x0B14\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove(dir_.path() / "port");
    Run("--profile 2 --out " + Quote(received_) + " " + row.receiverTamper, "--profile 2 " + row.senderOptions);
    EXPECT_EQ(sender_.status, 2) << sender_.out << sender_.err;
    EXPECT_EQ(receiver_.status, 2) << receiver_.out << receiver_.err;
    EXPECT_NE(receiver_.log.find(row.receiverLine), std::string::npos) << receiver_.log;
    if (!row.senderLine.empty()) {
      EXPECT_NE(sender_.log.find(row.senderLine), std::string::npos) << sender_.log;
    }
    EXPECT_NE(sender_.out.find("messages:   0 "), std::string::npos) << sender_.out;
    EXPECT_NE(receiver_.out.find("messages:   0 "), std::string::npos) << receiver_.out;
    EXPECT_TRUE(std::filesystem::is_empty(received_));
  }
}

// A profile-2 end never falls back to profile 1: against an end without --profile 2 the channel
// closes at both ends, each with its own lines, whichever end starts the exchange.
TEST_F(EndToEndProfile2, AgainstProfile1ClosesAtBothEnds) {
  struct Row {
    std::string label;
    std::string receiverOptions;
    std::string senderOptions;
    std::vector<std::string> receiverLines;  // in QM2's log
    std::vector<std::string> senderLines;    // in QM1's log
  };
  const std::string qm1 = "Channel TO.QM2 of type MQCHT_SENDER with partner queue manager QM2";
  const std::string qm2 = "Channel TO.QM2 of type MQCHT_RECEIVER with partner queue manager QM1";
  const Row rows[] = {
      {.label = "profile 2 starts, profile 1 answers",
       .receiverOptions = "--profile 2",
       .senderOptions = "",
       .receiverLines = {"ZOL9884E vm QM2 KARVELIN " + qm2 +
                             ": the profile 2 handshake did not finish; the partner may run profile 1 or no security "
                             "exit\n",
                         "ZOL9801I vm QM2 KARVELIN " + qm2 + " ends; security exchange not finished\n"},
       .senderLines = {"ZOL9033E vm QM1 KARVELIN Receiving channel exit failed to pass security check. Error code: "
                       "0x0064\n",
                       "ZOL9404I vm QM1 KARVELIN Channel will be closed by the sender due to security violation\n"}},
      {.label = "profile 1 starts, profile 2 answers",
       .receiverOptions = "",
       .senderOptions = "--profile 2",
       .receiverLines = {"ZOL9032E vm QM2 KARVELIN Sending channel exit failed to pass security check. Error code: "
                         "0x0064\n",
                         "ZOL9404I vm QM2 KARVELIN Channel will be closed by the receiver due to security violation\n"},
       .senderLines = {"ZOL9873E vm QM1 KARVELIN " + qm1 +
                       ": this end is configured for profile 2 and the partner sent a profile 1 handshake message; "
                       "the channel is closed\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove(dir_.path() / "port");
    Run(row.receiverOptions + " --out " + Quote(received_), row.senderOptions + " --count 5");
    EXPECT_EQ(sender_.status, 2) << sender_.out << sender_.err;
    EXPECT_EQ(receiver_.status, 2) << receiver_.out << receiver_.err;
    for (const std::string& line : row.receiverLines) {
      EXPECT_NE(receiver_.log.find(line), std::string::npos) << line << receiver_.log;
    }
    for (const std::string& line : row.senderLines) {
      EXPECT_NE(sender_.log.find(line), std::string::npos) << line << sender_.log;
    }
    EXPECT_NE(receiver_.out.find("FAILED: the channel did not pass its security check"), std::string::npos)
        << receiver_.out;
    EXPECT_NE(sender_.out.find("messages:   0 "), std::string::npos) << sender_.out;
    EXPECT_TRUE(std::filesystem::is_empty(received_));
  }
}

}  // namespace
}  // namespace karvelin::test
