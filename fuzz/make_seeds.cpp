// Writes the seed corpora of the fuzz targets, made by the library's and the key tool's own code
// with the fuzzing keys: for each target a few valid inputs and some truncations of them, in
// FOLDER/<target>/, and a dictionary of the format's markers in FOLDER/<target>.dict.
// Usage: karvelin_fuzz_seeds [FOLDER]; the build's fuzz-corpus folder by default. Each target's
// folder is emptied first.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/channel_definition.h"
#include "agent/transfer.h"
#include "base/bytes.h"
#include "channel/frames.h"
#include "crypto/envelope.h"
#include "fuzz_support.h"
#include "handshake/handshake.h"
#include "handshake/profile2_handshake.h"
#include "keys/key_files.h"
#include "keys/profile2_keys.h"
#include "keytool/key_material.h"
#include "mq/channel_roles.h"
#include "mq/exit_buffer.h"
#include "segment/profile2_segment.h"
#include "segment/segment.h"

namespace karvelin::fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "karvelin_fuzz_seeds: %s\n", what.c_str());
  std::exit(1);
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

template <std::size_t N>
Bytes FromArray(const std::array<std::uint8_t, N>& bytes) {
  return Bytes(bytes.begin(), bytes.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
}

// A deterministic filler, so that a content is not all one byte.
Bytes Pattern(std::size_t length, std::uint8_t seed) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// An input a writer filled: every seed is made whole, so a writer that ran out of room ends the run.
Bytes Written(const ByteWriter& writer, Bytes bytes) {
  if (!writer.ok() || writer.written() != bytes.size()) Die("a seed does not fit its own layout");
  return bytes;
}

class Corpus {
 public:
  Corpus(const std::filesystem::path& root, const std::string& name)
      : folder_(root / name), dict_(root / (name + ".dict")) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }

  void Add(const std::string& name, const Bytes& bytes) {
    if (!WriteWholeFile(folder_ / ("seed-" + name), bytes)) Die("cannot write " + (folder_ / name).string());
    ++count_;
  }

  // The input and its first `lengths` bytes, each where shorter than the input.
  void AddWithTruncations(const std::string& name, const Bytes& bytes, std::initializer_list<std::size_t> lengths) {
    Add(name, bytes);
    for (const std::size_t length : lengths) {
      if (length < bytes.size()) Add(name + "-cut" + std::to_string(length), Prefix(bytes, length));
    }
  }

  // Dictionary entries in libFuzzer's form: quoted, every byte outside plain ASCII escaped.
  void Dictionary(std::initializer_list<std::string_view> entries) {
    std::string text;
    for (const std::string_view entry : entries) {
      text += '"';
      for (const char c : entry) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
          text += c;
        } else {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
          text += escaped;
        }
      }
      text += "\"\n";
    }
    if (!WriteWholeFile(dict_, Text(text))) Die("cannot write " + dict_.string());
  }

  std::size_t count() const { return count_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path dict_;
  std::size_t count_ = 0;
};

// A tag with its terminating zero byte, as the files store it.
template <std::size_t N>
std::string_view Stored(const char (&tag)[N]) {
  return std::string_view(tag, N);
}

const KeyStore& SenderStore() {
  static const KeyStore store = MakeStore(SenderKeys(), ReceiverKeys());
  return store;
}

const KeyStore& ReceiverStore() {
  static const KeyStore store = MakeStore(ReceiverKeys(), SenderKeys());
  return store;
}

Bytes Ham(const Bytes& content, const KeyStore& keys) {
  HandshakeContext context;
  if (!content.empty()) std::memcpy(context.content.data(), content.data(), content.size());
  context.contentLength = static_cast<std::uint32_t>(content.size());
  std::uint8_t buffer[kHamMaxSize];
  MQLONG length = 0;
  if (BuildHam(buffer, &length, &context, keys) != 0) Die("BuildHam failed");
  return Bytes(buffer, buffer + length);
}

void HamSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "ham");
  const Bytes saved(std::begin(kSavedChallenge), std::end(kSavedChallenge));
  corpus.AddWithTruncations("answer", Ham(saved, SenderStore()), {0, 5, 6, 100, 277, 278, 281, 282, 290, 305});
  HandshakeContext challenge;
  if (NewChallenge(&challenge) != 0) Die("NewChallenge failed");
  corpus.Add("challenge",
             Ham(Bytes(challenge.content.data(), challenge.content.data() + kChallengeSize), SenderStore()));
  corpus.Add("empty-content", Ham({}, SenderStore()));
  corpus.Add("content-31", Ham(Pattern(31, 1), SenderStore()));
  corpus.Add("answer-with-more", Concat({Ham(saved, SenderStore()), Pattern(10, 2)}));
  corpus.Add("own-direction", Ham(saved, ReceiverStore()));  // sealed for the sender: does not open here
  corpus.Dictionary({Stored(kHamMarker)});
  std::printf("ham: %zu seeds\n", corpus.count());
}

// The name the agent gives `type`, for a seed's name.
std::string TypeOption(MQLONG type) {
  const auto row = agent::FindChannelType(type);
  if (!row) Die("the agent has no row for the channel type");
  return row->option;
}

// A security dialog input: the byte that picks `type`, the switches, then each message with its
// 16-bit length.
Bytes Dialog(MQLONG type, std::uint8_t switches, std::initializer_list<Bytes> messages) {
  std::size_t size = 2;
  for (const Bytes& message : messages) size += 2 + message.size();
  Bytes input(size);
  ByteWriter writer(input);
  writer.WriteU8(ChannelTypeByte(type));
  writer.WriteU8(switches);
  for (const Bytes& message : messages) writer.WriteU16LEPrefixed(message);
  return Written(writer, std::move(input));
}

// A fresh challenge from QM1, sealed for QM2, as QM1's exit sends it.
Bytes FreshChallenge() {
  HandshakeContext challenge;
  if (NewChallenge(&challenge) != 0) Die("NewChallenge failed");
  return Ham(Bytes(challenge.content.data(), challenge.content.data() + kChallengeSize), SenderStore());
}

void SecurityDialogSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "security_dialog");
  // The target's switches.
  constexpr std::uint8_t kPlain = 0;
  constexpr std::uint8_t kAskedToStart = 1;
  constexpr std::uint8_t kOverstated = 2;
  const Bytes answer = Ham(Bytes(std::begin(kSavedChallenge), std::end(kSavedChallenge)), SenderStore());
  for (const MQLONG type : KnownChannelTypes()) {
    // The answering end: the partner's challenge comes first.
    corpus.Add("answers-" + TypeOption(type), Dialog(type, kPlain, {FreshChallenge()}));
    // The checking end: its own challenge goes out at MQXR_INIT_SEC, the partner's answer comes back.
    corpus.Add("checks-" + TypeOption(type), Dialog(type, kAskedToStart, {answer}));
  }
  corpus.Add("client-asked-to-start", Dialog(MQCHT_CLNTCONN, kAskedToStart, {}));
  corpus.Add("challenge-then-more", Dialog(MQCHT_SENDER, kPlain, {FreshChallenge(), FreshChallenge(), answer}));
  corpus.Add("null-reply", Dialog(MQCHT_RECEIVER, kAskedToStart, {{}}));
  corpus.Add("not-a-ham", Dialog(MQCHT_SVRCONN, kAskedToStart, {Pattern(306, 9)}));
  corpus.Add("own-direction",
             Dialog(MQCHT_SENDER, kPlain,
                    {Ham(Bytes(std::begin(kSavedChallenge), std::end(kSavedChallenge)), ReceiverStore())}));
  corpus.Add("overstated", Dialog(MQCHT_SENDER, kOverstated, {FreshChallenge()}));
  const Bytes challenge = FreshChallenge();
  for (const std::size_t length : {5, 6, 281, 282, 305}) {
    corpus.Add("challenge-cut" + std::to_string(length), Dialog(MQCHT_SENDER, kPlain, {Prefix(challenge, length)}));
  }
  corpus.Dictionary({Stored(kHamMarker)});
  std::printf("security_dialog: %zu seeds\n", corpus.count());
}

// A plain segment of `length` bytes whose agent header starts with `first`.
Bytes PlainSegment(std::size_t length, std::uint8_t first) {
  Bytes segment = Pattern(length, 3);
  const std::uint8_t header[kAgentHeaderSize] = {first, 'T', 'S', 'H', 0, 0, 0x01, 0x2C};
  std::memcpy(segment.data(), header, std::min(length, sizeof header));
  return segment;
}

Bytes Sealed(Bytes plain, const KeyStore& keys) {
  const SegmentResult result = SealSegment(plain.data(), static_cast<MQLONG>(plain.size()), keys);
  if (result.buffer == nullptr) Die("SealSegment failed");
  const auto* bytes = static_cast<const std::uint8_t*>(result.buffer);
  Bytes sealed(bytes, bytes + result.length);
  void* buffer = result.buffer;
  FreeExitBuffer(&buffer, nullptr);
  return sealed;
}

void ReceiveExitSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "receive_exit");
  for (const std::size_t length : {300, 301, 1000, 2500, 5000}) {
    corpus.Add("sealed-" + std::to_string(length), Sealed(PlainSegment(length, 0x01), SenderStore()));
  }
  corpus.AddWithTruncations("sealed-1000-even", Sealed(PlainSegment(1000, 0x54), SenderStore()),
                            {19, 299, 300, 594, 1002});
  corpus.Add("sealed-own-direction", Sealed(PlainSegment(600, 0x01), ReceiverStore()));
  corpus.Add("plain-299", PlainSegment(299, 0x54));
  corpus.Add("plain-400", PlainSegment(400, 0x54));
  corpus.Add("plain-8", PlainSegment(8, 0x54));
  corpus.Dictionary({Stored(kSegmentMarker)});
  std::printf("receive_exit: %zu seeds\n", corpus.count());
}

// A send exit input: the byte that picks `type`, the mode byte (how the lengths are made), the two
// numbers the lengths are made from, 32-bit little-endian, and the segment.
Bytes SendExitInput(MQLONG type, std::uint8_t mode, std::uint32_t first, std::uint32_t second, const Bytes& segment) {
  Bytes input(1 + 1 + 4 + 4 + segment.size());
  ByteWriter writer(input);
  writer.WriteU8(ChannelTypeByte(type));
  writer.WriteU8(mode);
  writer.WriteU32LE(first);
  writer.WriteU32LE(second);
  writer.WriteBytes(segment);
  return Written(writer, std::move(input));
}

std::string LittleEndian(std::uint32_t number) {
  std::uint8_t bytes[4];
  ByteWriter writer(bytes);
  writer.WriteU32LE(number);
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void SendExitSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "send_exit");
  // Mode bits: 0-1 the lengths (0 the buffer's, 1 DataLength as given, 2 DataLength within the
  // buffer, 3 past the longest sealable), 2 AgentBufferLength as given, at most the buffer's.
  for (const std::size_t length : {8, 299, 300, 301, 1000, 32 * 1024}) {
    corpus.Add("sender-" + std::to_string(length), SendExitInput(MQCHT_SENDER, 0, 0, 0, PlainSegment(length, 0x01)));
  }
  for (const MQLONG type : KnownChannelTypes()) {
    if (type == MQCHT_SENDER) continue;
    corpus.Add(TypeOption(type) + "-600", SendExitInput(type, 0, 0, 0, PlainSegment(600, 0x01)));
  }
  const auto sender = [](std::uint8_t mode, std::uint32_t first, std::uint32_t second) {
    return SendExitInput(MQCHT_SENDER, mode, first, second, PlainSegment(400, 0x01));
  };
  corpus.Add("length-given-short", sender(1, 310, 0));
  corpus.Add("length-given-negative", sender(1, 0xFFFFFFFBu, 0));
  corpus.Add("length-given-huge", sender(1, 0x7FFFFFFFu, 0));
  corpus.Add("length-within", SendExitInput(MQCHT_SENDER, 2, 777, 0, PlainSegment(1000, 0x01)));
  corpus.Add("length-past-sealable", sender(3, 0, 0));
  corpus.Add("length-past-sealable-most", sender(3, 0xFFFF, 0));
  corpus.Add("buffer-shorter", sender(4, 0, 350));
  corpus.Add("buffer-negative", sender(4, 0, 0xFFFFFFFFu));
  const std::string numbers[] = {LittleEndian(299), LittleEndian(300), LittleEndian(0x7FFFFFFFu),
                                 LittleEndian(static_cast<std::uint32_t>(kMaxSealableSegment)),
                                 LittleEndian(static_cast<std::uint32_t>(kMaxSealableSegment) + 1)};
  corpus.Dictionary({numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]});
  std::printf("send_exit: %zu seeds\n", corpus.count());
}

PrivateKeyFileBytes PrivateFile(std::string_view queueManager, const KeyPair& own) {
  PrivateKeyFileBytes bytes{};
  if (!test::MakePrivateKeyFile(queueManager, own, AuthorityKeys(), &bytes)) Die("BuildPrivateKeyFile failed");
  return bytes;
}

ChannelRecordBytes Record(std::string_view channel, std::string_view partner, const KeyPair& partnerKeys) {
  ChannelRecordBytes bytes{};
  if (!test::MakeChannelRecord(channel, partner, partnerKeys, AuthorityKeys(), &bytes)) {
    Die("BuildChannelRecord failed");
  }
  return bytes;
}

// The selector bytes of the key file targets: the index of the name in their lists.
Bytes Selector(std::uint8_t index) { return Bytes{index}; }

void PrivateKeyFileSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "private_key_file");
  const Bytes file = FromArray(PrivateFile(kSenderQueueManager, SenderKeys()));
  corpus.Add("qm1", Concat({Selector(0), file}));
  for (const std::size_t length : {0, 19, 20, 68, 86, 344, 620, 639, 1344}) {
    corpus.Add("qm1-cut" + std::to_string(length), Concat({Selector(0), Prefix(file, length)}));
  }
  corpus.Add("qm1-with-more", Concat({Selector(0), file, Pattern(20, 4)}));
  corpus.Add("qm1-read-as-qm", Concat({Selector(1), file}));
  corpus.Add("unnamed", Concat({Selector(2), FromArray(PrivateFile("", SenderKeys()))}));
  corpus.Add(
      "name-of-48",
      Concat({Selector(3), FromArray(PrivateFile("QUEUE.MANAGER.WITH.A.NAME.OF.FORTY.EIGHT.LETTERS", SenderKeys()))}));
  corpus.Add("key-of-1024", Concat({Selector(0), FromArray(PrivateFile(kSenderQueueManager, AuthorityKeys()))}));
  corpus.Dictionary(
      {Stored(kQueueManagerTag), Stored(kAuthorityKeyTag), Stored(kPublicKeyTag), Stored(kPrivateKeyTag)});
  std::printf("private_key_file: %zu seeds\n", corpus.count());
}

void PublicKeyFileSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "public_key_file");
  const Bytes record = FromArray(Record(kChannel, kSenderQueueManager, SenderKeys()));
  corpus.AddWithTruncations("to-qm2", Concat({Selector(0), record}), {15, 16, 36, 101, 379, 399, 403, 531});
  corpus.Add("second-of-two", Concat({Selector(0), FromArray(Record("OTHER", "QM9", ReceiverKeys())), record}));
  corpus.Add("to-qm2-read-as-to-qm", Concat({Selector(1), record}));
  corpus.Add("unnamed", Concat({Selector(2), FromArray(Record("", kSenderQueueManager, SenderKeys()))}));
  corpus.Add("name-of-20",
             Concat({Selector(3), FromArray(Record("CHANNEL.OF.20.LETTER", kSenderQueueManager, SenderKeys()))}));
  corpus.Add("key-of-1024", Concat({Selector(0), FromArray(Record(kChannel, kSenderQueueManager, AuthorityKeys()))}));
  corpus.Dictionary({Stored(kChannelTag), Stored(kQueueManagerTag), Stored(kPublicKeyTag), Stored(kSignatureTag)});
  std::printf("public_key_file: %zu seeds\n", corpus.count());
}

Bytes SealedContent(const Bytes& plain) {
  Bytes content = plain;
  Bytes ciphertext(CiphertextLength(content.size()));
  std::uint32_t ciphertextLength = 0;
  SealedBlock block;
  if (SealContent(ciphertext.data(), &ciphertextLength, content.data(), static_cast<std::uint32_t>(content.size()),
                  SenderStore().partnerPublic, SenderStore().ownPrivate, &block) != 0) {
    Die("SealContent failed");
  }
  Bytes bytes(kSealedBlockSize);
  ByteWriter writer(bytes);
  WriteSealedBlock(writer, block);
  bytes.insert(bytes.end(), ciphertext.begin(), ciphertext.begin() + ciphertextLength);
  return bytes;
}

void OpenContentSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "open_content");
  for (const std::size_t length : {0, 1, 8, 16, 1023, 1024, 1500, 3000}) {
    corpus.Add("content-" + std::to_string(length), SealedContent(Pattern(length, 5)));
  }
  corpus.AddWithTruncations("content-100", SealedContent(Pattern(100, 6)),
                            {136, 140, 268, 271, 272, 273, 280, 300, 371});
  std::printf("open_content: %zu seeds\n", corpus.count());
}

std::string TraditionalPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (bio == nullptr ||
      PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Die("cannot write a traditional PEM");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void KeytoolImportSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "keytool_import");
  EVP_PKEY* sender = SenderKeys().pkey.get();
  const Bytes privatePem = Text(keytool::PrivateKeyPem(sender));
  corpus.AddWithTruncations("private.pem", privatePem, {11, 28, 100, privatePem.size() - 30});
  corpus.Add("public.pem", Text(keytool::PublicKeyPem(sender)));
  corpus.Add("authority-public.pem", Text(keytool::PublicKeyPem(AuthorityKeys().pkey.get())));
  corpus.Add("traditional.pem", Text(TraditionalPem(sender)));
  corpus.Add("public-and-private.pem", Concat({Text(keytool::PublicKeyPem(sender)), privatePem}));
  const PkeyHandle ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  if (ec == nullptr) Die("cannot make an EC key");
  corpus.Add("ec-private.pem", Text(keytool::PrivateKeyPem(ec.get())));
  corpus.Add("ec-public.pem", Text(keytool::PublicKeyPem(ec.get())));
  const Bytes privateFile = FromArray(PrivateFile(kSenderQueueManager, SenderKeys()));
  corpus.AddWithTruncations("QM1.PRV", privateFile, {19, 68, 344, 1344});
  const Bytes records = Concat({FromArray(Record(kChannel, kReceiverQueueManager, ReceiverKeys())),
                                FromArray(Record("OTHER", "QM9", AuthorityKeys()))});
  corpus.AddWithTruncations("QM1.PUB", records, {35, 530, 600});
  corpus.Dictionary({"-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----", "-----BEGIN PUBLIC KEY-----",
                     "-----END PUBLIC KEY-----", "-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----",
                     "-----BEGIN RSA PUBLIC KEY-----", "-----END RSA PUBLIC KEY-----", Stored(kQueueManagerTag),
                     Stored(kAuthorityKeyTag), Stored(kPublicKeyTag), Stored(kPrivateKeyTag), Stored(kChannelTag),
                     Stored(kSignatureTag)});
  std::printf("keytool_import: %zu seeds\n", corpus.count());
}

// A frame of the channel program: its header and payload.
Bytes Frame(channel::FrameType type, const Bytes& payload = {}) {
  Bytes frame(channel::kFrameHeaderSize + payload.size());
  ByteWriter writer(frame);
  writer.WriteU8(static_cast<std::uint8_t>(type));
  writer.WriteU32LEPrefixed(payload);
  return Written(writer, std::move(frame));
}

void ChannelFramesSeeds(const std::filesystem::path& root) {
  using channel::FrameType;
  Corpus corpus(root, "channel_frames");
  // The exit's answers, as the target's answer bytes pick them.
  const Bytes ok = {0}, send = {1}, sendAndRequest = {2};
  // This end's and the partner's types, and a maximum segment length of 32768.
  auto ends = [](MQLONG own, MQLONG partner) {
    return Bytes{ChannelTypeByte(own), ChannelTypeByte(partner), 0x00, 0x7C};
  };
  const Bytes message = Pattern(120, 3);
  const Bytes transfer =
      Concat({Frame(FrameType::kSegment, agent::SplitIntoSegments(Pattern(500, 9), 400)[0]),
              Frame(FrameType::kSegment, agent::SplitIntoSegments(Pattern(40, 9), 400)[0]),
              Frame(FrameType::kControl, agent::Confirmation(0, 540)), Frame(FrameType::kAck),
              Frame(FrameType::kEnd, channel::EncodeEndSummary({.count = 2, .bytes = 540, .digest = Pattern(32, 5)})),
              Frame(FrameType::kResult, Text("\x01")),
              Frame(FrameType::kChannelType, channel::EncodeChannelType(MQCHT_SENDER, "QM1"))});
  // A receiving end: its exit challenges, the partner answers and the exit accepts the answer.
  corpus.AddWithTruncations("receiver-completes",
                            Concat({ends(MQCHT_RECEIVER, MQCHT_SENDER), ok, sendAndRequest,
                                    Frame(FrameType::kSecurityMessage, message), ok, transfer}),
                            {4, 6, 12, 20});
  // The same end told "done" where its exit awaits the answer.
  corpus.Add("receiver-forged-done", Concat({ends(MQCHT_RECEIVER, MQCHT_SENDER), ok, sendAndRequest,
                                             Frame(FrameType::kExchangeDone), transfer}));
  corpus.Add("receiver-null-reply", Concat({ends(MQCHT_RECEIVER, MQCHT_SENDER), ok, sendAndRequest,
                                            Frame(FrameType::kNullReply), ok, transfer}));
  // A sending end answers the challenge and is told the exchange is done; or is told so at once.
  corpus.Add("sender-answers",
             Concat({ends(MQCHT_SENDER, MQCHT_RECEIVER), ok, Frame(FrameType::kSecurityRequest, message), send,
                     Frame(FrameType::kExchangeDone), transfer}));
  corpus.Add("sender-done-at-once",
             Concat({ends(MQCHT_SENDER, MQCHT_RECEIVER), ok, Frame(FrameType::kExchangeDone), transfer}));
  corpus.Add("sender-asked-to-start", Concat({ends(MQCHT_SENDER, MQCHT_RECEIVER), ok, Frame(FrameType::kStartExchange),
                                              sendAndRequest, Frame(FrameType::kSecurityMessage, message), ok}));
  corpus.Add("requester-done", Concat({ends(MQCHT_REQUESTER, MQCHT_SERVER), ok, Frame(FrameType::kExchangeDone)}));
  // A client connection: the server connection's exit checks the answer, then both accept
  // MQXR_SEC_PARMS.
  corpus.Add("svrconn-completes",
             Concat({ends(MQCHT_SVRCONN, MQCHT_CLNTCONN), ok, sendAndRequest,
                     Frame(FrameType::kSecurityMessage, message), ok, Frame(FrameType::kSecurityParms), ok}));
  corpus.Add("clntconn-answers",
             Concat({ends(MQCHT_CLNTCONN, MQCHT_SVRCONN), ok, Frame(FrameType::kSecurityRequest, message), send,
                     Frame(FrameType::kExchangeDone), ok, Frame(FrameType::kSecurityParms)}));
  // Frames longer than their type may carry.
  Bytes oversize = Frame(FrameType::kSecurityMessage);
  oversize[3] = 0x01;  // 65536 bytes declared
  corpus.Add("oversize-message", Concat({ends(MQCHT_RECEIVER, MQCHT_SENDER), ok, sendAndRequest, oversize}));
  corpus.Add("closed", Concat({ends(MQCHT_RECEIVER, MQCHT_SENDER), ok, sendAndRequest, Frame(FrameType::kClosed)}));
  corpus.Dictionary({"T", "S", "Q", "N", "I", "D", "P", "C", "X", "A", "K", "E", "R", "KV"});
  std::printf("channel_frames: %zu seeds\n", corpus.count());
}

// The first message of a KK handshake as the fuzzers' initiator makes it, behind its cipher byte.
Bytes NoiseFirstMessage(std::uint8_t selector, const Bytes& payload) {
  const NoiseEnds& ends = NoiseFuzzEnds();
  noise::HandshakeState initiator;
  Bytes message(noise::HandshakeMessageSize(payload.size()));
  std::size_t length = 0;
  if (initiator.Initialize(NoiseCipherOf(selector), noise::Role::kInitiator, ends.initiator, ends.responder.publicKey,
                           kNoisePrologue) != 0 ||
      initiator.UseFixedEphemeral(ends.initiatorEphemeral) != 0 ||
      initiator.WriteMessage(payload, message, &length) != 0) {
    Die("the Noise initiator failed");
  }
  message.resize(length);
  message.insert(message.begin(), selector);
  return message;
}

void NoiseReadSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "noise_read");
  for (const std::uint8_t selector : {0, 1}) {
    const std::string cipher = selector == 0 ? "aesgcm" : "chachapoly";
    corpus.AddWithTruncations(cipher + "-empty", NoiseFirstMessage(selector, {}), {1, 33, 48});
    corpus.AddWithTruncations(cipher + "-300", NoiseFirstMessage(selector, Pattern(300, 4)), {1, 33, 48, 49, 348});
  }
  // The other cipher's message, and one of the longest length.
  Bytes swapped = NoiseFirstMessage(0, Pattern(16, 5));
  swapped[0] = 1;
  corpus.Add("other-cipher", swapped);
  corpus.Add("longest", NoiseFirstMessage(1, Pattern(noise::kMaxHandshakePayload, 6)));
  corpus.Dictionary({std::string_view("\x00", 1), std::string_view("\x01", 1)});
  std::printf("noise_read: %zu seeds\n", corpus.count());
}

// A segment sealed as the profile2_segment target's sender would seal it for `selector`, at the
// number due plus `ahead` (which may be -1), behind the selector byte.
Bytes Profile2Segment(std::uint8_t selector, const Bytes& plain, int ahead = 0) {
  Profile2Stream send;
  PrepareProfile2Stream(selector, &send);
  send.SkipTo(send.next() + static_cast<std::uint64_t>(static_cast<std::int64_t>(ahead)));
  Bytes sealed(plain.size() + kProfile2SealSize);
  Profile2SegmentResult result;
  if (SealProfile2Segment(&send, plain, sealed, &result) != 0) Die("SealProfile2Segment failed");
  sealed.insert(sealed.begin(), selector);
  return sealed;
}

void Profile2SegmentSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "profile2_segment");
  for (std::uint8_t selector = 0; selector < 8; ++selector) {
    const std::string name = "due" + std::to_string(selector >> 1) + ((selector & 1) != 0 ? "-in-place" : "");
    corpus.AddWithTruncations(name + "-empty", Profile2Segment(selector, {}), {1, 2, 25});
    corpus.Add(name + "-8", Profile2Segment(selector, Pattern(8, 1)));
    corpus.AddWithTruncations(name + "-300", Profile2Segment(selector, Pattern(300, 2)), {9, 26, 34, 300, 310});
  }
  corpus.Add("repeat", Profile2Segment(2, Pattern(40, 3), -1));
  corpus.Add("gap", Profile2Segment(0, Pattern(40, 4), 1));
  Bytes unsealed = Profile2Segment(0, Pattern(40, 5));
  unsealed[1 + 40] = 0;
  corpus.Add("unsealed", unsealed);
  corpus.Add("large", Profile2Segment(1, Pattern(32768, 6)));
  corpus.Dictionary({std::string_view("\xC2", 1)});
  std::printf("profile2_segment: %zu seeds\n", corpus.count());
}

// The profile 2 target's input: the selector byte (bit 0 clear: the key file, read for the queue
// manager of bits 1-2, 0 being QM2; set: the partner file of QM2), then the file.
Bytes Profile2Input(std::uint8_t selector, const Bytes& file) { return Concat({Bytes{selector}, file}); }

std::array<std::uint8_t, 32> Profile2Public(const std::array<std::uint8_t, 32>& privateKey) {
  std::array<std::uint8_t, 32> key{};
  if (X25519PublicFromPrivate(privateKey, key) != 0) Die("X25519PublicFromPrivate failed");
  return key;
}

void Profile2KeysSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "profile2_keys");
  std::array<std::uint8_t, 32> authority{};
  if (Ed25519PublicFromPrivate(kProfile2AuthoritySeed, authority) != 0) Die("Ed25519PublicFromPrivate failed");
  const auto keyFile = [&](std::string_view queueManager, const std::array<std::uint8_t, 32>& own) {
    std::array<std::uint8_t, kProfile2KeyFileMaxSize> out{};
    std::size_t length = 0;
    if (BuildProfile2KeyFile(queueManager, own, authority, out, &length) != 0) Die("BuildProfile2KeyFile failed");
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
  };
  const Bytes qm2 = keyFile(kReceiverQueueManager, kProfile2ReceiverKey);
  corpus.AddWithTruncations("key-file-qm2", Profile2Input(0, qm2), {1, 9, 11, 12, 14, 40, 100, qm2.size()});
  corpus.Add("key-file-long-name",
             Profile2Input(6, keyFile("QUEUE.MANAGER.WITH.A.NAME.OF.FORTY.EIGHT.LETTERS", kProfile2ReceiverKey)));
  corpus.Add("key-file-other-queue-manager", Profile2Input(0, keyFile("QM1", kProfile2SenderKey)));

  const auto record = [](std::string_view channel, std::string_view partner, const std::array<std::uint8_t, 32>& own) {
    Profile2PartnerRecord made;
    if (SignProfile2Record(channel, partner, Profile2Public(own), kProfile2AuthoritySeed, &made) != 0) {
      Die("SignProfile2Record failed");
    }
    return made;
  };
  const auto partnerFile = [](const std::vector<Profile2PartnerRecord>& records) {
    Bytes bytes;
    if (BuildProfile2PartnerFile(records, &bytes) != 0) Die("BuildProfile2PartnerFile failed");
    return bytes;
  };
  const Bytes one = partnerFile({record(kChannel, kSenderQueueManager, kProfile2SenderKey)});
  corpus.AddWithTruncations("partner-file-one", Profile2Input(1, one), {1, 5, 9, 11, 12, 20, 50, 100, one.size()});
  corpus.Add("partner-file-shared", Profile2Input(1, partnerFile({record(kChannel, "QM1", kProfile2SenderKey),
                                                                  record("TO.QM1", "QM1", kProfile2ReceiverKey),
                                                                  record(kChannel, "QM3", kProfile2ReceiverKey)})));
  corpus.Add("partner-file-other-channel",
             Profile2Input(1, partnerFile({record("TO.QM9", "QM1", kProfile2SenderKey)})));
  corpus.Add("partner-file-empty", Profile2Input(1, partnerFile({})));
  corpus.Dictionary({Stored(kProfile2KeyFileMarker), Stored(kProfile2PartnerFileMarker),
                     Stored(kProfile2RecordSignedTag), std::string_view(kChannel),
                     std::string_view(kSenderQueueManager)});
  std::printf("profile2_keys: %zu seeds\n", corpus.count());
}

// The profile2_handshake target's inputs: the end (bit 0) and, bit 1, whether the rest is laid
// over the run's genuine message; zeros over it are that message.
Bytes Profile2HandshakeInput(std::uint8_t selector, const Bytes& rest) { return Concat({Bytes{selector}, rest}); }

void Profile2HandshakeSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "profile2_handshake");
  const Bytes marker(kProfile2MessageMarker, kProfile2MessageMarker + sizeof kProfile2MessageMarker);
  for (std::uint8_t end = 0; end < 2; ++end) {
    const std::string name = end == 0 ? "responder" : "initiator";
    const std::uint8_t over = end | 2;
    // The genuine message, one byte changed at each field's edges, and shorter or longer.
    corpus.AddWithTruncations(name + "-genuine", Profile2HandshakeInput(over, Bytes(kProfile2MessageSize)),
                              {0, 1, 8, 9, 41, 62});
    corpus.Add(name + "-longer", Profile2HandshakeInput(over, Bytes(kProfile2MessageSize + 1)));
    for (const std::size_t at : {0u, 7u, 8u, 9u, 40u, 41u, 46u, 47u, 62u}) {
      Bytes flipped(kProfile2MessageSize);
      flipped[at] = at == 8 ? 3 : 1;
      corpus.Add(name + "-changed-" + std::to_string(at), Profile2HandshakeInput(over, flipped));
    }
    // Messages of their own: a refusal, the other message's number, a profile-1 message, no marker.
    for (const std::uint8_t number : {std::uint8_t{1}, std::uint8_t{2}, kProfile2RefusalNumber}) {
      Bytes message = Concat({marker, Bytes{number}});
      message.resize(number == kProfile2RefusalNumber ? kProfile2RefusalSize : kProfile2MessageSize,
                     number == kProfile2RefusalNumber ? 0x0B : 0x5A);
      corpus.Add(name + "-number-" + std::to_string(number), Profile2HandshakeInput(end, message));
    }
    Bytes ham(kHamMarker, kHamMarker + sizeof kHamMarker);
    ham.resize(kProfile2MessageSize, 0x33);
    corpus.Add(name + "-profile1", Profile2HandshakeInput(end, ham));
    corpus.Add(name + "-other", Profile2HandshakeInput(end, Pattern(kProfile2MessageSize, 9)));
  }
  corpus.Dictionary({Stored(kProfile2MessageMarker), Stored(kHamMarker), std::string_view("\xFF", 1)});
  std::printf("profile2_handshake: %zu seeds\n", corpus.count());
}

// The profile2_exits target's inputs: the selector, the position (16-bit little-endian), the byte
// laid over it, the count cut from the end, then the body.
Bytes Profile2ExitsInput(std::uint8_t selector, std::uint16_t position, std::uint8_t change, std::uint8_t cut,
                         const Bytes& body) {
  Bytes input(1 + 2 + 1 + 1 + body.size());
  ByteWriter writer(input);
  writer.WriteU8(selector);
  writer.WriteU16LE(position);
  writer.WriteU8(change);
  writer.WriteU8(cut);
  writer.WriteBytes(body);
  return Written(writer, std::move(input));
}

void Profile2ExitsSeeds(const std::filesystem::path& root) {
  Corpus corpus(root, "profile2_exits");
  // Receive exit: as it comes; sealed as due, whole and changed at the seal's edges or cut; twice; a gap.
  corpus.Add("receive-raw", Profile2ExitsInput(0, 0, 0, 0, Pattern(40, 1)));
  corpus.Add("receive-raw-empty", Profile2ExitsInput(0, 0, 0, 0, {}));
  for (const std::size_t length : {0u, 1u, 8u, 300u, 4096u}) {
    const std::string name = "receive-due-" + std::to_string(length);
    const Bytes body = Pattern(length, 2);
    corpus.Add(name, Profile2ExitsInput(2, 0, 0, 0, body));
    const auto L = static_cast<std::uint16_t>(length);
    for (const std::uint16_t at : {std::uint16_t{0}, std::uint16_t(L > 8 ? 8 : 0), L, std::uint16_t(L + 1),
                                   std::uint16_t(L + 9), std::uint16_t(L + 24)}) {
      corpus.Add(name + "-changed-" + std::to_string(at), Profile2ExitsInput(2, at, 0x80, 0, body));
    }
    corpus.Add(name + "-cut1", Profile2ExitsInput(2, 0, 0, 1, body));
    corpus.Add(name + "-cut25", Profile2ExitsInput(2, 0, 0, 25, body));
  }
  corpus.Add("receive-twice", Profile2ExitsInput(4, 0, 0, 0, Pattern(300, 3)));
  corpus.Add("receive-gap", Profile2ExitsInput(6, 0, 0, 0, Pattern(300, 4)));
  corpus.Add("receive-large", Profile2ExitsInput(2, 0, 0, 0, Pattern(32768, 5)));
  // Send exit: with room and without, under 32 KiB and under a short maximum, at its edges.
  for (const std::size_t length : {0u, 8u, 300u, 32743u, 32744u}) {
    const Bytes body = Pattern(length, 6);
    corpus.Add("send-room-" + std::to_string(length), Profile2ExitsInput(1, 0, 0, 0, body));
    corpus.Add("send-no-room-" + std::to_string(length), Profile2ExitsInput(3, 0, 0, 0, body));
  }
  corpus.Add("send-max-fits", Profile2ExitsInput(5, 325, 0, 0, Pattern(300, 7)));
  corpus.Add("send-max-short", Profile2ExitsInput(5, 324, 0, 0, Pattern(300, 7)));
  corpus.Dictionary({std::string_view("\xC2", 1)});
  std::printf("profile2_exits: %zu seeds\n", corpus.count());
}

}  // namespace

}  // namespace karvelin::fuzz

int main(int argc, char** argv) {
  using namespace karvelin::fuzz;
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [FOLDER]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argc == 2 ? argv[1] : KARVELIN_FUZZ_CORPUS_DIR;
  try {
    SetUpLibrary();
    HamSeeds(root);
    ReceiveExitSeeds(root);
    SendExitSeeds(root);
    PrivateKeyFileSeeds(root);
    PublicKeyFileSeeds(root);
    OpenContentSeeds(root);
    KeytoolImportSeeds(root);
    SecurityDialogSeeds(root);
    ChannelFramesSeeds(root);
    NoiseReadSeeds(root);
    Profile2KeysSeeds(root);
    Profile2SegmentSeeds(root);
    Profile2HandshakeSeeds(root);
    Profile2ExitsSeeds(root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "karvelin_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  std::printf("seeds written to %s\n", root.string().c_str());
  return 0;
}
