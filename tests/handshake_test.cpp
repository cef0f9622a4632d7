// The HAM: its exact bytes, parsing from a table of byte strings, and the answer's comparison with
// the challenge.
#include <gtest/gtest.h>

#include <cstring>

#include "base/exit_state.h"
#include "base/status.h"
#include "handshake/handshake.h"
#include "support/exit_fixture.h"
#include "support/key_fixtures.h"

namespace karvelin::test {
namespace {

class HandshakeTest : public ExitFixture {
 protected:
  void SetUp() override {
    ExitFixture::SetUp();
    if (IsSkipped()) return;
    ExitState& state = GetExitState();
    std::strcpy(state.hostName, "host");
    std::strcpy(state.queueManagerName, "QM2");
    std::strcpy(state.logPath, QueueManagerLog("QM2").string().c_str());
    state.debug = true;
  }
  // A HAM carrying a fresh challenge from QM2 (the receiving end) to QM1.
  std::vector<std::uint8_t> Challenge(HandshakeContext* context) {
    EXPECT_EQ(NewChallenge(context), 0);
    std::vector<std::uint8_t> buffer(1024, 0xAB);
    MQLONG length = 0;
    EXPECT_EQ(BuildHam(buffer.data(), &length, context, qm2_), 0);
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
  }
  std::vector<std::string> DebugLines() { return WithoutBanner(LogOf("QM2")); }
  static std::string L(const char* identifier, const std::string& text) {
    return HostLine("host", identifier, "QM2", text);
  }
  const KeyStore qm1_ = EndKeys(CachedKey("qm1"), CachedKey("qm2"));
  const KeyStore qm2_ = EndKeys(CachedKey("qm2"), CachedKey("qm1"));
};

TEST_F(HandshakeTest, BuildHamWritesTheExactLayout) {
  HandshakeContext context;
  const auto ham = Challenge(&context);
  ASSERT_EQ(ham.size(), 306u);
  EXPECT_EQ(std::memcmp(ham.data(), "<HAM>\0", 6), 0);
  std::array<std::uint8_t, kSealedBlockSize> block{};
  ByteWriter writer(block);
  WriteSealedBlock(writer, context.sealedBlock);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), ham.begin() + 6));
  EXPECT_EQ(std::vector<std::uint8_t>(ham.begin() + 278, ham.begin() + 282), (std::vector<std::uint8_t>{24, 0, 0, 0}));
  EXPECT_TRUE(std::equal(ham.begin() + 282, ham.end(), context.ciphertext.begin()));
  EXPECT_EQ(context.ciphertextLength, 24u);
  // Sealing wiped the challenge from the working record.
  EXPECT_EQ(std::vector<std::uint8_t>(context.content.begin(), context.content.begin() + 16),
            std::vector<std::uint8_t>(16, 0));

  HandshakeContext read;
  ASSERT_EQ(ParseHam(&read, ham.data(), static_cast<MQLONG>(ham.size())), 0);
  EXPECT_EQ(read.ciphertextLength, 24u);
  EXPECT_EQ(read.ciphertext, context.ciphertext);
  EXPECT_EQ(read.sealedBlock.signature, context.sealedBlock.signature);
  EXPECT_EQ(read.sealedBlock.wrappedKey, context.sealedBlock.wrappedKey);
  EXPECT_EQ(read.sealedBlock.iv, context.sealedBlock.iv);
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{
                              L("ZOL9700D", "Encrypting the Handshaking Authentication Message\n"),
                              L("ZOL9705D", "Building the buffer to send the HAM\n"),
                              L("ZOL9607D", "Sending 306 bytes. Encypted buffer length 24\n"),
                              L("ZOL9700D", "306 bytes read. Encypted buffer length is 24\n"),
                          }));
}

TEST_F(HandshakeTest, ParseHamRefusesWhatBreaksTheFormat) {
  HandshakeContext source;
  const auto good = Challenge(&source);
  auto with = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
    auto changed = good;
    for (std::uint8_t byte : bytes) changed[offset++] = byte;
    return changed;
  };
  auto cut = [&](std::size_t length) {
    return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
  };
  auto longer = good;
  longer.insert(longer.end(), 40, 0x77);
  auto declares33 = with(278, {33, 0, 0, 0});
  declares33.insert(declares33.end(), 20, 0);
  struct Row {
    const char* label;
    std::vector<std::uint8_t> data;
    MQLONG length;
    int expected;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {.label = "five bytes", .data = cut(5), .length = 5, .expected = status::kNotHam},
      {.label = "sixth byte not zero", .data = with(5, {'X'}), .length = 306, .expected = status::kNotHam},
      {.label = "other marker", .data = with(1, {'h'}), .length = 306, .expected = status::kNotHam},
      {.label = "negative length", .data = good, .length = -1, .expected = status::kNotHam},
      {.label = "marker only", .data = cut(6), .length = 6, .expected = status::kHamLength},
      {.label = "shorter than the header", .data = cut(281), .length = 281, .expected = status::kHamLength},
      {.label = "declares 33 bytes", .data = declares33, .length = static_cast<MQLONG>(declares33.size()),
       .expected = status::kHamLength},
      {.label = "declares 24 in 305 bytes", .data = cut(305), .length = 305, .expected = status::kHamLength},
      {.label = "declares 2^32 - 1", .data = with(278, {0xFF, 0xFF, 0xFF, 0xFF}), .length = 306,
       .expected = status::kHamLength},
      {.label = "trailing bytes", .data = longer, .length = static_cast<MQLONG>(longer.size()), .expected = 0},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    HandshakeContext context;
    context.ciphertextLength = 99;
    context.sealedBlock.signatureLength = 77;
    context.content[0] = 0x42;
    EXPECT_EQ(ParseHam(&context, row.data.data(), row.length), row.expected);
    EXPECT_EQ(context.content[0], 0x42);  // the content is never touched
    if (row.expected != 0) {
      EXPECT_EQ(context.ciphertextLength, 99u);
      EXPECT_EQ(context.sealedBlock.signatureLength, 77u);
    } else {
      EXPECT_EQ(context.ciphertextLength, 24u);
    }
  }
  for (std::size_t length = 0; length < good.size(); ++length) {
    HandshakeContext context;
    EXPECT_NE(ParseHam(&context, good.data(), static_cast<MQLONG>(length)), 0) << length;
  }
}

TEST_F(HandshakeTest, AnswerMustBeTheSavedChallenge) {
  HandshakeContext receiver;
  const auto challenge = Challenge(&receiver);
  // The receiving end keeps its challenge before sealing; rebuild it from the sender's open.
  HandshakeContext sender;
  ASSERT_EQ(CheckHam(&sender, challenge.data(), static_cast<MQLONG>(challenge.size()), qm1_), 0);
  HandshakeContext saved = sender;  // the challenge, as the receiving end saved it

  auto answerWith = [&](std::vector<std::uint8_t> content) {
    HandshakeContext answer;
    std::copy(content.begin(), content.end(), answer.content.begin());
    answer.contentLength = static_cast<std::uint32_t>(content.size());
    std::vector<std::uint8_t> buffer(1024);
    MQLONG length = 0;
    EXPECT_EQ(BuildHam(buffer.data(), &length, &answer, qm1_), 0);
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
  };
  const std::vector<std::uint8_t> challengeBytes(saved.content.begin(), saved.content.begin() + 16);
  auto changed = challengeBytes;
  changed[15] ^= 1;
  auto longer = challengeBytes;
  longer.push_back(0);
  struct Row {
    const char* label;
    std::vector<std::uint8_t> answer;
    const HandshakeContext* saved;
    int expected;
  };
  const HandshakeContext none;
  // clang-format off
  const std::vector<Row> rows = {
      {.label = "the challenge", .answer = answerWith(challengeBytes), .saved = &saved, .expected = 0},
      {.label = "one byte changed", .answer = answerWith(changed), .saved = &saved,
       .expected = status::kAnswerMismatch},
      {.label = "fifteen bytes",
       .answer = answerWith(std::vector<std::uint8_t>(challengeBytes.begin(), challengeBytes.end() - 1)),
       .saved = &saved, .expected = status::kAnswerLengthMismatch},
      {.label = "seventeen bytes", .answer = answerWith(longer), .saved = &saved,
       .expected = status::kAnswerLengthMismatch},
      {.label = "no challenge made", .answer = answerWith(challengeBytes), .saved = &none,
       .expected = status::kAnswerLengthMismatch},
      {.label = "empty answer, no challenge made", .answer = answerWith({}), .saved = &none, .expected = 0},
      {.label = "sealed by the wrong end", .answer = challenge, .saved = &saved,
       .expected = status::kPrivateKeyFailed},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    HandshakeContext context;
    EXPECT_EQ(CheckAnswer(&context, *row.saved, row.answer.data(), static_cast<MQLONG>(row.answer.size()), qm2_),
              row.expected);
  }
}

TEST_F(HandshakeTest, NoDataIsRefusedWithoutALine) {
  HandshakeContext context;
  EXPECT_EQ(CheckHam(&context, nullptr, 306, qm1_), status::kNoData);
  EXPECT_EQ(CheckAnswer(&context, context, nullptr, 306, qm2_), status::kNoData);
  EXPECT_TRUE(DebugLines().empty());
}

}  // namespace
}  // namespace karvelin::test
