// No key material is left in heap blocks that go back to the allocator: every block freed while
// the key files are read, the keys used and replaced, and the key tool reads PEM keys and key
// files, is searched for bytes of the private keys (support/freed_blocks.h) before it is freed.
// A program of its own (Linux only), as it replaces the process's free.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/toolkit.h"
#include "keys/key_files.h"
#include "support/freed_blocks.h"
#include "support/key_fixtures.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The low 32 bytes of a number of the record: the end of a right-aligned field, never padding.
template <std::size_t N>
std::vector<std::uint8_t> Tail(const std::array<std::uint8_t, N>& field) {
  return std::vector<std::uint8_t>(field.end() - 32, field.end());
}

// The parts of a private key that must not be left behind, as its files hold them: the private
// exponent and the primes as the .PRV stores them, and a line of the PEM text's middle (the
// private numbers' base64).
std::vector<std::vector<std::uint8_t>> SecretParts(const TestKey& key) {
  std::vector<std::vector<std::uint8_t>> parts = {Tail(key.privateRecord.privateExponent),
                                                  Tail(key.privateRecord.prime1), Tail(key.privateRecord.prime2)};
  const std::vector<std::string> lines = SplitLines(ReadText(key.privatePem));
  EXPECT_GT(lines.size(), 8u);
  if (lines.size() > 8) parts.emplace_back(lines[7].begin(), lines[7].end());
  return parts;
}

class FreedBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::current_path(dir_.path());
    if (DefaultLogPathIsRelative()) fs::create_directories(DefaultLogPath().parent_path());
  }
  void TearDown() override { karvelin_freed_blocks_reset(); }

  // The test's own copies of the parts are cleared before they are freed.
  static void Watch(const TestKey& key) {
    for (std::vector<std::uint8_t>& part : SecretParts(key)) {
      karvelin_freed_blocks_watch(part.data(), part.size());
      std::fill(part.begin(), part.end(), 0);
    }
  }

  ScratchDir dir_;
};

// The exit's reading of its key files, its use of the private key, and a reload that replaces the
// keys (the first keys, with the handles their operations made, are freed then).
TEST_F(FreedBlocksTest, KeyFilesLeaveNoPrivateKeyBytesBehind) {
  const TestKey& own = CachedKey("qm1");
  WriteKeyFiles(dir_.path(), "QM1", own, "TO.QM2", "QM2", CachedKey("qm2"), CachedKey("authority"));
  fs::create_directories(dir_.path() / "again");
  WriteKeyFiles(dir_.path() / "again", "QM1", own, "TO.QM2", "QM2", CachedKey("qm2"), CachedKey("authority"));
  const std::string folder = dir_.path().string() + "/";
  const std::string again = (dir_.path() / "again").string() + "/";
  auto store = std::make_unique<KeyStore>();

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {.name = "load",
       .run =
           [&] {
             ASSERT_EQ(LoadKeys(KeySource{folder, "QM1", "TO.QM2"}, store.get()), 0);
           }},
      {.name = "sign",
       .run =
           [&] {
             const std::uint8_t data[] = {1, 2, 3};
             std::array<std::uint8_t, 128> signature{};
             std::uint32_t length = 0;
             ASSERT_EQ(SignBlock(data, sizeof data, store->ownPrivate, signature.data(), &length), 0);
           }},
      {.name = "reload",
       .run =
           [&] {
             ASSERT_EQ(LoadKeys(KeySource{again, "QM1", "TO.QM2"}, store.get()), 0);
           }},
      {.name = "release", .run = [&] { store.reset(); }},
  };
  Watch(own);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const long before = karvelin_freed_blocks_found();
    step.run();
    EXPECT_EQ(karvelin_freed_blocks_found() - before, 0);
  }
}

#if defined(KARVELIN_KEYTOOL_PATH)
// The key tool's commands that read a private key, as a PEM file or in a .PRV, each run with the
// watching free preloaded.
TEST_F(FreedBlocksTest, KeyToolLeavesNoPrivateKeyBytesBehind) {
  const TestKey& own = CachedKey("qm1");
  const TestKey& authority = CachedKey("authority");
  const TestKey& partner = CachedKey("qm2");
  fs::copy_file(own.privatePem, "qm1.pem");
  fs::copy_file(authority.privatePem, "authority.pem");
  fs::copy_file(partner.publicPem, "qm2.pub.pem");
  WriteBytes("QM9.PRV", Bytes(PrivateKeyFile("QM9", own, authority)));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const TestKey* watched;
  };
  const Case cases[] = {
      {.name = "private-file",
       .args = {"private-file", "--qmgr", "QM1", "--key", "qm1.pem", "--authority", "authority.pem", "--out", ".",
                "--allow-short-keys"},
       .watched = &own},
      {.name = "show a PEM key", .args = {"show", "qm1.pem"}, .watched = &own},
      {.name = "show a .PRV", .args = {"show", "QM9.PRV"}, .watched = &own},
      {.name = "add-channel",
       .args = {"add-channel", "--authority-key", "authority.pem", "--channel", "TO.QM2", "--partner-qmgr", "QM2",
                "--partner-key", "qm2.pub.pem", "--file", "QM1.PUB", "--allow-short-keys"},
       .watched = &authority},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::string watch;
    for (const std::vector<std::uint8_t>& part : SecretParts(*row.watched)) {
      watch += (watch.empty() ? "" : ",") + Hex(part.data(), part.size());
    }
    std::string command = std::string("LD_PRELOAD=") + Quote(KARVELIN_FREED_BLOCKS_LIBRARY) + " " +
                          kFreedBlocksWatchVariable + "=" + watch + " " + Quote(KARVELIN_KEYTOOL_PATH);
    for (const std::string& arg : row.args) command += " " + Quote(arg);
    const fs::path err = dir_.path() / "stderr";
    command += " >/dev/null 2>" + Quote(err.string());
    EXPECT_EQ(RunCommand(command), 0) << ReadText(err);
    EXPECT_EQ(ReadText(err).find(kFreedBlocksReport), std::string::npos) << ReadText(err);
  }
}
#endif

}  // namespace
}  // namespace karvelin::test
