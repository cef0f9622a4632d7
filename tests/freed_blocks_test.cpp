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

#include "crypto/curve25519.h"
#include "crypto/toolkit.h"
#include "keys/key_files.h"
#include "keys/profile2_keys.h"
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

// Profile 2's key files: the loader's reading of the own X25519 private key, and the release of
// the store that holds it.
TEST_F(FreedBlocksTest, Profile2KeyFilesLeaveNoPrivateKeyBytesBehind) {
  if (!backend::kHasProfile2) GTEST_SKIP() << "this build has no profile 2";
  std::array<std::uint8_t, 32> own{};
  std::array<std::uint8_t, 32> authority{};
  for (std::size_t i = 0; i < own.size(); ++i) {
    own[i] = static_cast<std::uint8_t>(0xA5 ^ (7 * i));
    authority[i] = static_cast<std::uint8_t>(0x3C + 11 * i);
  }
  std::array<std::uint8_t, 32> authorityPublic{};
  std::array<std::uint8_t, 32> partner{};
  ASSERT_EQ(Ed25519PublicFromPrivate(authority, authorityPublic), 0);
  ASSERT_EQ(X25519PublicFromPrivate(authority, partner), 0);
  std::array<std::uint8_t, kProfile2KeyFileMaxSize> keyFile{};
  std::size_t length = 0;
  ASSERT_EQ(BuildProfile2KeyFile("QM1", own, authorityPublic, keyFile, &length), 0);
  WriteBytes("QM1.P2K",
             std::vector<std::uint8_t>(keyFile.begin(), keyFile.begin() + static_cast<std::ptrdiff_t>(length)));
  std::fill(keyFile.begin(), keyFile.end(), 0);
  Profile2PartnerRecord record;
  ASSERT_EQ(SignProfile2Record("TO.QM2", "QM2", partner, authority, &record), 0);
  std::vector<std::uint8_t> partnerFile;
  ASSERT_EQ(BuildProfile2PartnerFile(std::vector<Profile2PartnerRecord>{record}, &partnerFile), 0);
  WriteBytes("QM1.P2P", partnerFile);

  karvelin_freed_blocks_watch(own.data(), own.size());
  std::fill(own.begin(), own.end(), 0);
  std::unique_ptr<const Profile2KeyStore> store;
  const std::string folder = dir_.path().string() + "/";
  for (const char* step : {"load", "reload", "release"}) {
    SCOPED_TRACE(step);
    const long before = karvelin_freed_blocks_found();
    if (std::string(step) == "release") {
      store.reset();
    } else {
      ASSERT_EQ(LoadProfile2Keys(KeySource{folder, "QM1", "TO.QM2"}, &store), 0);
    }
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

// The key tool's profile 2 commands that read an X25519 or Ed25519 private key, as PEM or in a
// .P2K, each run with the watching free preloaded: the raw key and the PEM's base64 line are
// watched.
TEST_F(FreedBlocksTest, KeyToolLeavesNoProfile2PrivateKeyBytesBehind) {
  const auto run = [&](const std::vector<std::string>& args, const std::string& watch) {
    std::string command = std::string("LD_PRELOAD=") + Quote(KARVELIN_FREED_BLOCKS_LIBRARY) + " " +
                          kFreedBlocksWatchVariable + "=" + watch + " " + Quote(KARVELIN_KEYTOOL_PATH);
    for (const std::string& arg : args) command += " " + Quote(arg);
    const fs::path err = dir_.path() / "stderr";
    command += " >/dev/null 2>" + Quote(err.string());
    EXPECT_EQ(RunCommand(command), 0) << ReadText(err);
    EXPECT_EQ(ReadText(err).find(kFreedBlocksReport), std::string::npos) << ReadText(err);
  };
  const std::string tool = Quote(KARVELIN_KEYTOOL_PATH);
  for (const char* made : {"p2-genkey --type ed25519 --out authority-p2.pem", "p2-genkey --out qm1-p2.pem",
                           "p2-genkey --out qm2-p2.pem", "p2-export-public --in qm2-p2.pem --out qm2-p2.pub"}) {
    ASSERT_EQ(RunCommand(tool + " " + made + " >/dev/null"), 0) << made;
  }
  // The raw private key of a PEM key pair (the last 32 bytes of its PKCS #8 DER), and its base64 line.
  const auto secrets = [](const std::string& pem) {
    const std::vector<std::string> lines = SplitLines(ReadText(pem));
    EXPECT_EQ(lines.size(), 3u);
    std::string line = lines.size() > 1 ? lines[1] : std::string();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const fs::path der = fs::path(pem).replace_extension(".der");
    EXPECT_EQ(RunCommand("openssl pkey -in " + Quote(pem) + " -outform DER -out " + Quote(der.string())), 0);
    const std::string bytes = ReadText(der);
    fs::remove(der);
    std::string watch = Hex(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    if (bytes.size() >= 32) {
      watch += "," + Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size() - 32, 32);
    }
    return watch;
  };
  const std::string own = secrets("qm1-p2.pem");
  const std::string authority = secrets("authority-p2.pem");
  run({"p2-key-file", "--qmgr", "QM1", "--key", "qm1-p2.pem", "--authority", "authority-p2.pem", "--out", "."}, own);
  run({"show", "QM1.P2K"}, own);
  run({"show", "qm1-p2.pem"}, own);
  run({"p2-export-public", "--in", "qm1-p2.pem", "--out", "qm1-p2.pub"}, own);
  run({"p2-add-partner", "--authority-key", "authority-p2.pem", "--channel", "TO.QM2", "--partner-qmgr", "QM2",
       "--partner-key", "qm2-p2.pub", "--file", "QM1.P2P"},
      authority);
  run({"p2-check", "--key-folder", ".", "--qmgr", "QM1", "--channel", "TO.QM2"}, own);
}
#endif

}  // namespace
}  // namespace karvelin::test
