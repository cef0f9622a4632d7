// karvelin-keytool, run as a child process in a scratch folder: the files it writes are checked
// with the library's own reader, the records' signatures with the toolkit, and fingerprints with
// the openssl command.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/status.h"
#include "keys/channel_record.h"
#include "keys/key_files.h"
#include "keys/private_key_file.h"
#include "keys/profile2_key_file.h"
#include "keys/profile2_keys.h"
#include "keytool/key_material.h"
#include "log/messages.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

namespace fs = std::filesystem;

const std::string kTool = KARVELIN_KEYTOOL_PATH;
// The fixture's 768-bit key pair, which the key tool takes with --allow-short-keys only.
const std::string kShortKey = "qm1.pem";

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string Hex(std::span<const std::uint8_t> bytes, const char* separator = "") {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += separator;
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs every tool invocation in the scratch folder, which is also the working directory (the
// library's reader logs to the default log path relative to it). Output is captured elsewhere, so
// the folder holds only what the tool writes.
class KeytoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::current_path(dir_.path());
    if (DefaultLogPathIsRelative()) fs::create_directories(DefaultLogPath().parent_path());
  }

  // With `input`, standard input reads that file.
  Result Tool(const std::vector<std::string>& args, const std::string& input = {}) {
    std::string command = Quote(kTool);
    for (const std::string& arg : args) command += " " + Quote(arg);
    if (!input.empty()) command += " <" + Quote(input);
    const fs::path out = capture_.path() / "stdout";
    const fs::path err = capture_.path() / "stderr";
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    Result result;
    result.exitCode = ExitStatus(std::system(command.c_str()));
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
  }

  // A run that must succeed without a word on standard error.
  void Succeed(const std::vector<std::string>& args) {
    const Result result = Tool(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.err, "");
  }

  void MakeKeyPairs() {
    ASSERT_NO_FATAL_FAILURE(Succeed({"genkey", "--out", "authority.pem"}));
    ASSERT_NO_FATAL_FAILURE(Succeed({"genkey", "--bits", "768", "--allow-short-keys", "--out", "qm1.pem"}));
    ASSERT_NO_FATAL_FAILURE(Succeed({"genkey", "--bits", "1024", "--out", "qm2.pem"}));
  }

  // Both queue managers' files for the channel TO.QM2 from QM1 to QM2. QM1's .PRV goes to a folder
  // given by name, QM2's to a file given by name.
  void MakeKeyFiles() {
    ASSERT_NO_FATAL_FAILURE(MakeKeyPairs());
    ASSERT_NO_FATAL_FAILURE(Succeed({"private-file", "--qmgr", "QM1", "--key", "qm1.pem", "--authority",
                                     "authority.pem", "--out", ".", "--allow-short-keys"}));
    ASSERT_NO_FATAL_FAILURE(Succeed(
        {"private-file", "--qmgr", "QM2", "--key", "qm2.pem", "--authority", "authority.pem", "--out", "QM2.PRV"}));
    ASSERT_NO_FATAL_FAILURE(AddChannel("QM1.PUB", "TO.QM2", "QM2", "qm2.pem"));
    ASSERT_NO_FATAL_FAILURE(AddChannel("QM2.PUB", "TO.QM2", "QM1", "qm1.pem"));
  }

  void AddChannel(const std::string& file, const std::string& channel, const std::string& partner,
                  const std::string& partnerKey, bool replace = false) {
    std::vector<std::string> args = {
        "add-channel", "--authority-key", "authority.pem", "--channel", channel, "--partner-qmgr",
        partner,       "--partner-key",   partnerKey,      "--file",    file};
    if (replace) args.push_back("--replace");
    if (partnerKey == kShortKey) args.push_back("--allow-short-keys");
    ASSERT_NO_FATAL_FAILURE(Succeed(args));
  }

  static PkeyHandle PemKey(const std::string& name, bool privateKey) {
    std::string pem;
    std::string error;
    EXPECT_TRUE(keytool::ReadFile(name, &pem, &error)) << error;
    PkeyHandle key = keytool::ParsePem(pem, privateKey, &error);
    EXPECT_NE(key, nullptr) << name << ": " << error;
    return key;
  }

  static RsaPublicKeyRecord PublicRecordOf(const std::string& name) {
    RsaPublicKeyRecord record;
    std::string error;
    const PkeyHandle key = PemKey(name, false);
    EXPECT_TRUE(key != nullptr && keytool::ToPublicRecord(key.get(), &record, &error)) << error;
    return record;
  }

  static std::string FingerprintOf(const std::string& name) {
    const PkeyHandle key = PemKey(name, false);
    return key != nullptr ? keytool::Fingerprint(key.get()) : std::string();
  }

  int Load(const std::string& queueManager, const std::string& channel, KeyStore* store) const {
    const std::string directory = dir_.prefix();
    return LoadKeys(KeySource{directory, queueManager, channel}, store);
  }

  // The top-level files and their contents.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.is_regular_file()) files[entry.path().filename().string()] = ReadText(entry.path());
    }
    return files;
  }

  ScratchDir dir_;
  ScratchDir capture_;
};

bool OwnerOnly(const fs::path& path) {
  using fs::perms;
  return (fs::status(path).permissions() & perms::all) == (perms::owner_read | perms::owner_write);
}

TEST_F(KeytoolTest, TwoQueueManagersGetKeyFilesTheExitLoads) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());

  for (const char* file : {"authority.pem", "qm1.pem", "qm2.pem", "QM1.PRV", "QM2.PRV"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(OwnerOnly(file));
  }
  EXPECT_EQ(fs::file_size("QM1.PRV"), kPrivateKeyFileSize);
  EXPECT_EQ(fs::file_size("QM1.PUB"), kChannelRecordSize);

  struct Side {
    const char* queueManager;
    const char* ownKey;
    const char* partner;
    const char* partnerKey;
  };
  for (const Side& side : {Side{"QM1", "qm1.pem", "QM2", "qm2.pem"}, Side{"QM2", "qm2.pem", "QM1", "qm1.pem"}}) {
    SCOPED_TRACE(side.queueManager);
    KeyStore store;
    ASSERT_EQ(Load(side.queueManager, "TO.QM2", &store), 0);
    EXPECT_TRUE(store.ownPublicKey == PublicRecordOf(side.ownKey));
    EXPECT_TRUE(PublicPart(store.ownPrivateKey) == PublicRecordOf(side.ownKey));
    EXPECT_TRUE(store.authorityKey == PublicRecordOf("authority.pem"));
    EXPECT_TRUE(store.partnerPublicKey == PublicRecordOf(side.partnerKey));
    EXPECT_TRUE(NameFieldHolds(store.partnerQueueManagerName, side.partner));
    EXPECT_TRUE(store.ownPrivate.usable());
  }
}

TEST_F(KeytoolTest, BadInvocationsFailWithOneLineAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());
  ASSERT_NO_FATAL_FAILURE(Succeed({"export-public", "--in", "authority.pem", "--out", "authority.pub.pem"}));
  const std::string record = ReadText("QM1.PUB");
  WriteText("short.PUB", record.substr(0, kChannelRecordSize - 1));
  std::string badTag = record + record;
  badTag[kChannelRecordSize] = 'X';  // the second record's "<CHANNEL NAME>"
  WriteText("badtag.PUB", badTag);
  // Private key files the key tool cannot split, readable by their owner alone (no warning).
  const std::string prv = ReadText("QM1.PRV");
  std::string badPrivateTag = prv;
  badPrivateTag[68 + 2] ^= 0x01;  // "<DRAV PUBLIC KEY>"
  const std::pair<const char*, std::string> privateFiles[] = {
      {"cut-in-name.PRV", prv.substr(0, 20 + 47)},
      {"cut-in-authority.PRV", prv.substr(0, 86 + 257)},
      {"cut-in-own-public.PRV", prv.substr(0, 362 + 100)},
      {"cut-in-own-private.PRV", prv.substr(0, kPrivateKeyFileSize - 1)},
      {"cut-in-private-tag.PRV", prv.substr(0, 620 + 18)},
      {"badtag.PRV", badPrivateTag},
  };
  for (const auto& [name, contents] : privateFiles) {
    WriteText(name, contents);
    fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write);
  }
  WriteText("notakey.pem", "hello\n");
  // A key pair encrypted with a pass phrase: refused, never prompted for.
  ASSERT_EQ(RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -aes256 -pass pass:secret -out " +
                       (dir_.path() / "encrypted.pem").string() + " 2> /dev/null"),
            0);
  const std::string longQmgr(kNameFieldQueueManager + 1, 'Q');
  const std::string longChannel(kNameFieldChannel + 1, 'C');
  const auto addChannel = [](const std::string& channel, const std::string& partner, const std::string& file) {
    return std::vector<std::string>{
        "add-channel", "--authority-key", "authority.pem", "--channel", channel, "--partner-qmgr",
        partner,       "--partner-key",   "qm2.pem",       "--file",    file};
  };
  const auto privateFile = [](const std::string& qmgr, const std::string& key, const std::string& out) {
    return std::vector<std::string>{"private-file", "--qmgr",        qmgr,    "--key", key,
                                    "--authority",  "authority.pem", "--out", out,     "--allow-short-keys"};
  };

  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string message;  // part of the line on standard error
  };
  const Row rows[] = {
      {"no subcommand", {}, "subcommand"},
      {"unknown subcommand", {"frobnicate"}, "unknown subcommand \"frobnicate\""},
      {"missing option", {"genkey"}, "--out is required"},
      {"bits too few", {"genkey", "--bits", "256", "--out", "new.pem"}, "256"},
      {"bits too many", {"genkey", "--bits", "2048", "--out", "new.pem"}, "2048"},
      {"genkey over a key", {"genkey", "--out", "qm1.pem"}, "qm1.pem exists (use --force to replace it)"},
      {"genkey into no folder", {"genkey", "--out", "nofolder/new.pem"}, "nofolder"},
      {"queue manager name too long", privateFile(longQmgr, "qm1.pem", "new.PRV"), "too long"},
      {"queue manager name with a blank", privateFile("QM 1", "qm1.pem", "new.PRV"), "\"QM 1\""},
      {"private file exists", privateFile("QM1", "qm1.pem", "."), "QM1.PRV exists (use --force to replace it)"},
      {"own key not PEM", privateFile("QM3", "notakey.pem", "."), "notakey.pem"},
      {"own key only public", privateFile("QM3", "authority.pub.pem", "."), "key pair"},
      {"own key encrypted", privateFile("QM3", "encrypted.pem", "."), "encrypted key"},
      {"channel name too long", addChannel(longChannel, "QM2", "QM1.PUB"), "too long"},
      {"empty partner name", addChannel("TO.QM3", "", "QM1.PUB"), "partner queue manager name is empty"},
      {"duplicate channel", addChannel("TO.QM2", "QM2", "QM1.PUB"), "use --replace"},
      {"duplicate partner of a shared channel",
       [&] {
         auto args = addChannel("TO.QM2", "QM2", "QM1.PUB");
         args.push_back("--shared");
         return args;
       }(),
       "already has a record for channel TO.QM2 and partner queue manager QM2 (use --replace"},
      {"public key file ends inside a record", addChannel("TO.QM3", "QM3", "short.PUB"), "whole number"},
      {"public key file with a bad tag", addChannel("TO.QM3", "QM3", "badtag.PUB"), "record 2 is malformed"},
      {"missing partner key",
       {"add-channel", "--authority-key", "authority.pem", "--channel", "TO.QM3", "--partner-qmgr", "QM3",
        "--partner-key", "missing.pem", "--file", "QM1.PUB"},
       "missing.pem"},
      {"export over a file", {"export-public", "--in", "qm1.pem", "--out", "qm2.pem"}, "qm2.pem exists"},
      {"export of an unknown channel",
       {"export-public", "--in", "QM1.PUB", "--channel", "TO.QM9", "--out", "new.pem"},
       "no record for channel TO.QM9"},
      {"show of something else", {"show", "notakey.pem"}, "neither a key file nor a PEM key"},
      {"private key file cut in the name",
       {"show", "cut-in-name.PRV"},
       "cut-in-name.PRV: no queue manager name where expected"},
      {"private key file cut in the authority key",
       {"show", "cut-in-authority.PRV"},
       "cut-in-authority.PRV: no authority key where expected"},
      {"private key file cut in the own public key",
       {"show", "cut-in-own-public.PRV"},
       "cut-in-own-public.PRV: no own public key where expected"},
      {"private key file cut in the own private key",
       {"show", "cut-in-own-private.PRV"},
       "cut-in-own-private.PRV: no own private key where expected"},
      {"private key file cut in a tag",
       {"show", "cut-in-private-tag.PRV"},
       "cut-in-private-tag.PRV: no <QMGR PRIVATE KEY> where expected"},
      {"export from a private key file with a bad tag",
       {"export-public", "--in", "badtag.PRV", "--out", "new.pem"},
       "badtag.PRV: no <DRAV PUBLIC KEY> where expected"},
  };

  const auto before = Snapshot();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Result result = Tool(row.args);
    EXPECT_NE(result.exitCode, 0);
    const std::vector<std::string> lines = SplitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("karvelin-keytool: ", 0), 0u) << lines[0];
    EXPECT_TRUE(Contains(lines[0], row.message)) << lines[0];
    EXPECT_TRUE(Snapshot() == before) << "the folder changed";
  }
}

// The help of the tool and of each subcommand, word for word as tests/data/keytool-help holds it
// (the tool's in karvelin-keytool.txt, a subcommand's in NAME.txt), and the line an unknown
// subcommand gets, which names every subcommand the tool's help lists, in its order.
TEST_F(KeytoolTest, HelpTextsReadAsWritten) {
  const fs::path folder = fs::path(KARVELIN_TEST_DATA_DIR) / "keytool-help";
  const Result tool = Tool({"--help"});
  EXPECT_EQ(tool.exitCode, 0);
  EXPECT_EQ(tool.err, "");
  EXPECT_EQ(tool.out, ReadText(folder / "karvelin-keytool.txt"));

  std::vector<std::string> listed;
  bool inList = false;
  for (const std::string& line : SplitLines(tool.out)) {
    if (line == "Subcommands:\n") {
      inList = true;
    } else if (inList && line.starts_with("  ")) {
      listed.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else {
      inList = false;
    }
  }
  ASSERT_FALSE(listed.empty()) << tool.out;
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().stem().string();
    if (name == "karvelin-keytool") continue;
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << "not a subcommand the help lists";
    const Result help = Tool({name, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out, ReadText(entry.path()));
    ++compared;
  }
  EXPECT_EQ(compared, listed.size()) << "a subcommand has no help text to compare with";

  std::string choices = listed.front();
  for (std::size_t i = 1; i < listed.size(); ++i) choices += (i + 1 == listed.size() ? " or " : ", ") + listed[i];
  const Result unknown = Tool({"frobnicate"});
  EXPECT_NE(unknown.exitCode, 0);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "karvelin-keytool: unknown subcommand \"frobnicate\" (choose " + choices + ")\n");
}

TEST_F(KeytoolTest, ForceAndReplaceOverwriteWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());
  ASSERT_NO_FATAL_FAILURE(AddChannel("QM1.PUB", "TO.QM3", "QM3", "authority.pem"));
  const std::string before = ReadText("QM1.PUB");
  const RsaPublicKeyRecord oldKey = PublicRecordOf("qm2.pem");

  // QM2 gets a new key pair, a new .PRV, and QM1's record of TO.QM2 the new public key.
  ASSERT_NO_FATAL_FAILURE(Succeed({"genkey", "--out", "qm2.pem", "--force"}));
  EXPECT_TRUE(OwnerOnly("qm2.pem"));
  const RsaPublicKeyRecord newKey = PublicRecordOf("qm2.pem");
  ASSERT_FALSE(newKey == oldKey);
  ASSERT_NO_FATAL_FAILURE(Succeed(
      {"private-file", "--qmgr", "QM2", "--key", "qm2.pem", "--authority", "authority.pem", "--out", ".", "--force"}));
  EXPECT_TRUE(OwnerOnly("QM2.PRV"));
  ASSERT_NO_FATAL_FAILURE(AddChannel("QM1.PUB", "TO.QM2", "QM2", "qm2.pem", true));

  // Replaced in place: the other record is untouched and the file is no longer.
  const std::string after = ReadText("QM1.PUB");
  ASSERT_EQ(after.size(), 2 * kChannelRecordSize);
  EXPECT_EQ(after.substr(kChannelRecordSize), before.substr(kChannelRecordSize));
  EXPECT_NE(after.substr(0, kChannelRecordSize), before.substr(0, kChannelRecordSize));

  KeyStore store;
  ASSERT_EQ(Load("QM1", "TO.QM2", &store), 0);
  EXPECT_TRUE(store.partnerPublicKey == newKey);
  ASSERT_EQ(Load("QM1", "TO.QM3", &store), 0);
  EXPECT_TRUE(store.partnerPublicKey == PublicRecordOf("authority.pem"));
  ASSERT_EQ(Load("QM2", "TO.QM2", &store), 0);
  EXPECT_TRUE(store.ownPublicKey == newKey);

  ASSERT_NO_FATAL_FAILURE(Succeed({"export-public", "--in", "qm1.pem", "--out", "qm1.pub.pem"}));
  ASSERT_NO_FATAL_FAILURE(Succeed({"export-public", "--in", "qm2.pem", "--out", "qm1.pub.pem", "--force"}));
  EXPECT_EQ(FingerprintOf("qm1.pub.pem"), FingerprintOf("qm2.pem"));
}

// Runs that change one public key file at the same moment take turns: none loses another's record.
TEST_F(KeytoolTest, ConcurrentAddChannelRunsKeepEveryRecord) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyPairs());
  constexpr int kRuns = 12;
  std::string command = "(";
  for (int i = 0; i < kRuns; ++i) {
    command += Quote(kTool);
    for (const std::string& arg :
         {std::string("add-channel"), std::string("--authority-key"), std::string("authority.pem"),
          std::string("--channel"), "TO.QM" + std::to_string(10 + i), std::string("--partner-qmgr"),
          "QM" + std::to_string(10 + i), std::string("--partner-key"), std::string("qm2.pem"), std::string("--file"),
          std::string("QM1.PUB")}) {
      command += " " + Quote(arg);
    }
    command += " >/dev/null 2>&1 & ";
  }
  command += "wait)";
  ASSERT_EQ(RunCommand(command), 0);
  const Result listed = Tool({"list", "--format", "tsv", "QM1.PUB"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::vector<std::string> channels;
  for (const std::string& line : SplitLines(listed.out)) {
    const std::size_t channel = line.find('\t') + 1;  // after the record's number
    channels.push_back(line.substr(channel, line.find('\t', channel) - channel));
  }
  std::sort(channels.begin(), channels.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kRuns; ++i) expected.push_back("TO.QM" + std::to_string(10 + i));
  EXPECT_EQ(channels, expected);
}

// A channel many partners share gets one record per partner; each is added or replaced alone.
TEST_F(KeytoolTest, SharedChannelGetsARecordPerPartner) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());
  const auto shared = [](const std::string& partner, const std::string& key) {
    return std::vector<std::string>{"add-channel", "--authority-key", "authority.pem", "--channel",
                                    "TO.QM2",      "--partner-qmgr",  partner,         "--partner-key",
                                    key,           "--file",          "QM1.PUB",       "--shared"};
  };
  ASSERT_NO_FATAL_FAILURE(Succeed(shared("QM3", "authority.pem")));
  std::vector<std::string> replace = shared("QM3", "qm2.pem");
  replace.push_back("--replace");
  ASSERT_NO_FATAL_FAILURE(Succeed(replace));
  ASSERT_EQ(ReadText("QM1.PUB").size(), 2 * kChannelRecordSize);

  KeyStore store;
  std::vector<KeyStore> further;
  ASSERT_EQ(LoadKeys(KeySource{dir_.prefix(), "QM1", "TO.QM2"}, &store, &further), 0);
  EXPECT_EQ(NameFieldText(store.partnerQueueManagerName), "QM2");
  ASSERT_EQ(further.size(), 1u);
  EXPECT_EQ(NameFieldText(further[0].partnerQueueManagerName), "QM3");
  EXPECT_TRUE(further[0].partnerPublicKey == PublicRecordOf("qm2.pem"));
}

TEST_F(KeytoolTest, ShowListsNamesAndFingerprintsButNoPrivateNumbers) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());

  struct Row {
    const char* file;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"QM1.PRV", {"queue manager: QM1", FingerprintOf("authority.pem"), FingerprintOf("qm1.pem"), "768 bits"}},
      {"QM1.PUB", {"channel: TO.QM2", "partner queue manager: QM2", FingerprintOf("qm2.pem"), "1024 bits"}},
      {"qm1.pem", {FingerprintOf("qm1.pem"), "768 bits"}},
  };

  // QM1's private numbers, as any hex dump would spell their first bytes, and a line of its PEM.
  RsaPrivateKeyRecord own;
  std::string error;
  const PkeyHandle key = PemKey("qm1.pem", true);
  ASSERT_TRUE(key != nullptr && keytool::ToPrivateRecord(key.get(), &own, &error)) << error;
  const std::size_t half = ModulusBytes(own.modulusBits) / 2;
  const std::span<const std::uint8_t> secrets[] = {
      std::span<const std::uint8_t>(own.privateExponent).last(2 * half),
      std::span<const std::uint8_t>(own.prime1).last(half),
      std::span<const std::uint8_t>(own.prime2).last(half),
      std::span<const std::uint8_t>(own.exponent1).last(half),
      std::span<const std::uint8_t>(own.exponent2).last(half),
      std::span<const std::uint8_t>(own.coefficient).last(half),
  };
  const std::vector<std::string> pemLines = SplitLines(ReadText("qm1.pem"));
  ASSERT_GT(pemLines.size(), 3u);
  const std::string pemLine = pemLines[2].substr(0, pemLines[2].size() - 1);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const Result result = Tool({"show", row.file});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string shown = result.out + result.err;
    for (const std::string& part : row.expected) EXPECT_TRUE(Contains(shown, part)) << part << "\n" << shown;
    EXPECT_FALSE(Contains(shown, pemLine));
    for (const auto& secret : secrets) {
      const auto start = secret.first(8);
      for (const std::string& form : {Hex(start), Hex(start, ":"), Hex(start, " ")}) {
        EXPECT_FALSE(Contains(shown, form) || Contains(shown, Upper(form))) << form;
      }
    }
  }
}

TEST_F(KeytoolTest, ShowWithAuthorityChecksSignaturesAndTheStoredAuthority) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());
  ASSERT_NO_FATAL_FAILURE(Succeed({"export-public", "--in", "authority.pem", "--out", "authority.pub.pem"}));

  constexpr int kUntouched = -1;
  struct Row {
    const char* what;
    const char* file;
    int alteredByte;  // offset of a byte to change in a copy of the file
    const char* authority;
    const char* expected;
    bool passes;
  };
  const Row rows[] = {
      {"record as written", "QM1.PUB", kUntouched, "authority.pem", "signature: valid", true},
      {"checked with the public key", "QM1.PUB", kUntouched, "authority.pub.pem", "signature: valid", true},
      {"checked with a .PRV's authority key", "QM1.PUB", kUntouched, "QM2.PRV", "signature: valid", true},
      {"checked with another .PRV's authority key", "QM1.PUB", 15, "QM2.PRV", "signature: INVALID (", false},
      {"channel name altered", "QM1.PUB", 15, "authority.pem", "signature: INVALID (", false},
      {"partner name altered", "QM1.PUB", 55, "authority.pem", "signature: INVALID (", false},
      {"partner key altered", "QM1.PUB", 121 + 2 + 127, "authority.pem", "signature: INVALID (", false},
      {"another authority", "QM1.PUB", kUntouched, "qm1.pem", "signature: INVALID (", false},
      // A partner key of 1025 bits: the exit refuses the record, the tool still shows it.
      {"partner key of impossible size", "QM1.PUB", 121, "authority.pem",
       "partner key: unusable key record (1025 bits declared)", false},
      {"private file's authority", "QM1.PRV", kUntouched, "authority.pub.pem", "authority: matches", true},
      {"private file of another authority", "QM1.PRV", kUntouched, "qm2.pem", "authority: DIFFERENT", false},
      {"private file's authority key of impossible size", "QM1.PRV", 86, "authority.pub.pem",
       "authority key: unusable key record (1025 bits declared)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string contents = ReadText(row.file);
    if (row.alteredByte != kUntouched) contents[static_cast<std::size_t>(row.alteredByte)] ^= 0x01;
    const std::string copy = std::string("copy") + fs::path(row.file).extension().string();
    WriteText(copy, contents);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);  // no warning about the copy
    const Result result = Tool({"show", copy, "--authority", row.authority});
    EXPECT_TRUE(Contains(result.out, row.expected)) << result.out;
    if (row.passes) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.exitCode, 0);
      EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
    }
  }
}

// The hex SHA-256 sum of the key's DER SubjectPublicKeyInfo as the openssl command makes it, with
// colons between the bytes.
std::string OpensslFingerprint(const std::string& publicPem) {
  const std::string command = "openssl pkey -pubin -outform DER -in " + Quote(publicPem) + " | sha256sum";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buffer[128] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  const std::string hex(buffer, std::min<std::size_t>(got, 64));
  std::string colons;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) colons += (i == 0 ? "" : ":") + hex.substr(i, 2);
  return colons;
}

TEST_F(KeytoolTest, ExportedPublicKeysMatchTheirSourcesAndOpenssl) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());

  struct Row {
    std::vector<std::string> from;
    const char* sameKeyAs;
  };
  const Row rows[] = {
      {{"--in", "QM1.PUB", "--channel", "TO.QM2"}, "qm2.pem"},
      {{"--in", "QM2.PUB", "--channel", "TO.QM2"}, "qm1.pem"},
      {{"--in", "QM1.PRV"}, "qm1.pem"},
      {{"--in", "QM1.PRV", "--authority"}, "authority.pem"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.from[1] + " as " + row.sameKeyAs);
    std::vector<std::string> args = {"export-public", "--out", "from-file.pem"};
    args.insert(args.end(), row.from.begin(), row.from.end());
    ASSERT_NO_FATAL_FAILURE(Succeed(args));
    ASSERT_NO_FATAL_FAILURE(Succeed({"export-public", "--in", row.sameKeyAs, "--out", "from-pem.pem"}));
    EXPECT_EQ(ReadText("from-file.pem"), ReadText("from-pem.pem"));

    const std::string fingerprint = OpensslFingerprint("from-pem.pem");
    ASSERT_EQ(fingerprint.size(), 32u * 3 - 1);
    const Result shown = Tool({"show", row.from[1]});
    EXPECT_TRUE(Contains(shown.out, "SHA-256 " + fingerprint)) << fingerprint << "\n" << shown.out;
    fs::remove("from-file.pem");
    fs::remove("from-pem.pem");
  }
}

TEST_F(KeytoolTest, WarnsOfAPrivateKeyOthersCanReadAndGoesOn) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyPairs());
  fs::permissions("qm1.pem", fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);

  const Result result = Tool({"private-file", "--qmgr", "QM1", "--key", "qm1.pem", "--authority", "authority.pem",
                              "--out", ".", "--allow-short-keys"});
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> lines = SplitLines(result.err);
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_TRUE(Contains(lines[0], "warning") && Contains(lines[0], "qm1.pem")) << lines[0];
  EXPECT_TRUE(OwnerOnly("QM1.PRV"));
}

// The files under a folder, at any depth, and their contents.
std::map<std::string, std::string> TreeSnapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().generic_string()] = ReadText(entry.path());
  }
  return files;
}

// Lines, each ended by a line feed.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// QM1.PUB with TO.QM2 (partner QM2, qm2.pem) and the shared channel TO.QM1 with records for QM2
// (qm2.pem) and QM3 (authority.pem, standing in for a third queue manager's key).
class KeytoolLifeTest : public KeytoolTest {
 protected:
  void MakeSharedChannel() {
    ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());
    for (const auto& [partner, key] : {std::pair{"QM2", "qm2.pem"}, std::pair{"QM3", "authority.pem"}}) {
      ASSERT_NO_FATAL_FAILURE(
          Succeed({"add-channel", "--authority-key", "authority.pem", "--channel", "TO.QM1", "--shared",
                   "--partner-qmgr", partner, "--partner-key", key, "--file", "QM1.PUB"}));
    }
  }

  // The channel and partner of each record of a public key file, as "CHANNEL/PARTNER".
  Result Records(const std::string& file) {
    Result listed = Tool({"list", "--format", "tsv", file});
    std::string pairs;
    for (const std::string& line : SplitLines(listed.out)) {
      std::istringstream fields(line);
      std::string index, channel, partner;
      std::getline(fields, index, '\t');
      std::getline(fields, channel, '\t');
      std::getline(fields, partner, '\t');
      pairs += (pairs.empty() ? "" : " ") + channel + "/" + partner;
    }
    listed.out = pairs;
    return listed;
  }

  // Fails with one line on standard error that holds `message`, and changes no file under `folder`.
  void Refuse(const std::vector<std::string>& args, const std::string& message, const fs::path& folder = ".") {
    const auto before = TreeSnapshot(folder);
    const Result result = Tool(args);
    EXPECT_NE(result.exitCode, 0);
    const std::vector<std::string> lines = SplitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("karvelin-keytool: ", 0), 0u) << lines[0];
    EXPECT_TRUE(Contains(lines[0], message)) << lines[0];
    EXPECT_TRUE(TreeSnapshot(folder) == before) << "the folder changed";
  }
};

TEST_F(KeytoolLifeTest, ListPrintsALinePerRecord) {
  ASSERT_NO_FATAL_FAILURE(MakeSharedChannel());
  const std::string qm1 = FingerprintOf("qm1.pem");
  const std::string qm2 = FingerprintOf("qm2.pem");
  const std::string qm3 = FingerprintOf("authority.pem");
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {{"list", "QM1.PUB"},
       {"1: channel TO.QM2, partner queue manager QM2, 1024 bits, SHA-256 " + qm2,
        "2: channel TO.QM1, partner queue manager QM2, 1024 bits, SHA-256 " + qm2,
        "3: channel TO.QM1, partner queue manager QM3, 1024 bits, SHA-256 " + qm3}},
      {{"list", "--format", "tsv", "QM1.PUB"},
       {"1\tTO.QM2\tQM2\t1024\t" + qm2, "2\tTO.QM1\tQM2\t1024\t" + qm2, "3\tTO.QM1\tQM3\t1024\t" + qm3}},
      {{"list", "--format", "tsv", "QM2.PUB"}, {"1\tTO.QM2\tQM1\t768\t" + qm1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back() + " " + row.args[1]);
    const Result result = Tool(row.args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, Joined(row.lines));
  }
  WriteText("short.PUB", ReadText("QM1.PUB").substr(0, kChannelRecordSize + 1));
  for (const auto& [args, message] :
       {std::pair<std::vector<std::string>, std::string>{{"list", "short.PUB"}, "whole number"},
        {{"list", "--format", "json", "QM1.PUB"}, "--format"},
        {{"list", "missing.PUB"}, "missing.PUB"}}) {
    SCOPED_TRACE(message);
    ASSERT_NO_FATAL_FAILURE(Refuse(args, message));
  }
}

TEST_F(KeytoolLifeTest, RemoveTakesOutTheChosenRecordsOnly) {
  ASSERT_NO_FATAL_FAILURE(MakeSharedChannel());
  const std::string master = ReadText("QM1.PUB");
  struct Row {
    const char* what;
    std::vector<std::string> options;
    std::string left;  // the records that stay, as CHANNEL/PARTNER
  };
  const Row rows[] = {
      {"a channel's one record", {"--channel", "TO.QM2"}, "TO.QM1/QM2 TO.QM1/QM3"},
      {"one partner of a shared channel", {"--channel", "TO.QM1", "--partner-qmgr", "QM3"}, "TO.QM2/QM2 TO.QM1/QM2"},
      {"every record of a shared channel", {"--channel", "TO.QM1", "--all"}, "TO.QM2/QM2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteText("QM1.PUB", master);
    std::vector<std::string> args = {"remove", "--file", "QM1.PUB"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ASSERT_NO_FATAL_FAILURE(Succeed(args));
    EXPECT_EQ(Records("QM1.PUB").out, row.left);
    // What stays is the old records' bytes, and the exit still loads each of them.
    KeyStore store;
    EXPECT_EQ(Load("QM1", row.left.substr(0, row.left.find('/')), &store), 0);
  }
  // The last record goes: an empty file, which the exit reads as having no record.
  WriteText("QM1.PUB", master.substr(0, kChannelRecordSize));
  ASSERT_NO_FATAL_FAILURE(Succeed({"remove", "--file", "QM1.PUB", "--channel", "TO.QM2"}));
  EXPECT_EQ(fs::file_size("QM1.PUB"), 0u);

  WriteText("QM1.PUB", master);
  struct Refusal {
    const char* what;
    std::vector<std::string> options;
    std::string message;
  };
  const Refusal refusals[] = {
      {"a shared channel without a partner", {"--channel", "TO.QM1"}, "has 2 records for channel TO.QM1"},
      {"no such channel", {"--channel", "TO.QM9"}, "QM1.PUB has no record for channel TO.QM9"},
      {"no such partner",
       {"--channel", "TO.QM1", "--partner-qmgr", "QM9"},
       "no record for channel TO.QM1 and partner queue manager QM9"},
      {"a partner and --all", {"--channel", "TO.QM1", "--partner-qmgr", "QM2", "--all"}, "excludes"},
      {"a bad channel name", {"--channel", "TO QM2"}, "\"TO QM2\""},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    std::vector<std::string> args = {"remove", "--file", "QM1.PUB"};
    args.insert(args.end(), refusal.options.begin(), refusal.options.end());
    ASSERT_NO_FATAL_FAILURE(Refuse(args, refusal.message));
  }
}

TEST_F(KeytoolLifeTest, CheckSaysWhatTheExitWouldSay) {
  ASSERT_NO_FATAL_FAILURE(MakeSharedChannel());
  fs::create_directory("keys");
  const auto install = [](const std::string& from, const std::string& to, std::size_t alteredByte = 0) {
    std::string contents = ReadText(from);
    if (alteredByte != 0) contents[alteredByte] ^= 0x01;
    WriteText("keys/" + to, contents);
    fs::permissions("keys/" + to, fs::perms::owner_read | fs::perms::owner_write);
  };
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // from, to: the key folder's files
    std::size_t alteredByte;                                 // of the last file, when not 0
    std::string channel;
    int status;
    std::vector<std::string> expected;  // on standard output when status is 0
  };
  const Row rows[] = {
      {"one partner",
       {{"QM1.PRV", "QM1.PRV"}, {"QM1.PUB", "QM1.PUB"}},
       0,
       "TO.QM2",
       status::kOk,
       {"keys/: the keys of QM1 for channel TO.QM2 load",
        "authority key: 1024 bits, SHA-256 " + FingerprintOf("authority.pem"),
        "own public key: 768 bits, SHA-256 " + FingerprintOf("qm1.pem"),
        "partner QM2: 1024 bits, SHA-256 " + FingerprintOf("qm2.pem")}},
      {"a shared channel",
       {{"QM1.PRV", "QM1.PRV"}, {"QM1.PUB", "QM1.PUB"}},
       0,
       "TO.QM1",
       status::kOk,
       {"partner QM2: 1024 bits, SHA-256 " + FingerprintOf("qm2.pem"),
        "partner QM3: 1024 bits, SHA-256 " + FingerprintOf("authority.pem")}},
      {"no record", {{"QM1.PRV", "QM1.PRV"}, {"QM1.PUB", "QM1.PUB"}}, 0, "TO.QM9", status::kNoChannelRecord, {}},
      {"no private key file", {{"QM1.PUB", "QM1.PUB"}}, 0, "TO.QM2", status::kPrivateKeyFileUnreadable, {}},
      {"another queue manager's private key file",
       {{"QM2.PRV", "QM1.PRV"}, {"QM1.PUB", "QM1.PUB"}},
       0,
       "TO.QM2",
       status::kQueueManagerMismatch,
       {}},
      {"no public key file", {{"QM1.PRV", "QM1.PRV"}}, 0, "TO.QM2", status::kPublicKeyFileUnreadable, {}},
      {"a partner name altered",
       {{"QM1.PRV", "QM1.PRV"}, {"QM1.PUB", "QM1.PUB"}},
       55,
       "TO.QM2",
       -1,  // whichever signature status the library gives
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all("keys");
    fs::create_directory("keys");
    fs::permissions("keys", fs::perms::owner_all);
    for (std::size_t i = 0; i < row.files.size(); ++i) {
      install(row.files[i].first, row.files[i].second, i + 1 == row.files.size() ? row.alteredByte : 0);
    }
    const Result result = Tool({"check", "--key-folder", "keys", "--qmgr", "QM1", "--channel", row.channel});
    if (row.status == status::kOk) {
      ASSERT_EQ(result.exitCode, 0) << result.err;
      // The library's own lines of the load (and its banner) do not reach the tool's output.
      EXPECT_EQ(result.out.rfind("keys/: the keys of QM1 for channel " + row.channel + " load\n", 0), 0u) << result.out;
      for (const std::string& part : row.expected) {
        EXPECT_TRUE(Contains(result.out, part)) << part << "\n" << result.out;
      }
      EXPECT_EQ(result.err, "");
      continue;
    }
    KeyStore store;
    const int loaded = LoadKeys(KeySource{dir_.prefix() + "keys/", "QM1", row.channel}, &store);
    if (row.status != -1) {
      EXPECT_EQ(loaded, row.status);
    }
    ASSERT_NE(loaded, status::kOk);
    char code[32];
    std::snprintf(code, sizeof code, "Error code: 0x%04lX", ErrorCode(loaded));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = SplitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_TRUE(Contains(lines[0], std::string(code) + " (" + status::StatusText(loaded) + ")")) << lines[0];
  }
}

TEST_F(KeytoolLifeTest, FindNamesEveryRecordThatCarriesAKey) {
  ASSERT_NO_FATAL_FAILURE(MakeSharedChannel());
  struct Row {
    const char* key;
    std::vector<std::string> files;
    std::vector<std::string> lines;  // empty: nothing found, exit status 1
  };
  const Row rows[] = {
      {"qm2.pem",
       {"QM1.PUB", "QM2.PUB"},
       {"QM1.PUB: record 1, channel TO.QM2, partner queue manager QM2",
        "QM1.PUB: record 2, channel TO.QM1, partner queue manager QM2"}},
      {"authority.pem", {"QM1.PUB", "QM2.PUB"}, {"QM1.PUB: record 3, channel TO.QM1, partner queue manager QM3"}},
      {"qm1.pem", {"QM1.PUB", "QM2.PUB"}, {"QM2.PUB: record 1, channel TO.QM2, partner queue manager QM1"}},
      {"qm1.pem", {"QM1.PUB"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " in " + row.files.front());
    std::vector<std::string> args = {"find", "--key", row.key};
    args.insert(args.end(), row.files.begin(), row.files.end());
    if (row.lines.empty()) {
      ASSERT_NO_FATAL_FAILURE(Refuse(args, std::string("no record carries the key of ") + row.key));
      continue;
    }
    const Result result = Tool(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, Joined(row.lines));
  }
  WriteText("short.PUB", "x");
  ASSERT_NO_FATAL_FAILURE(Refuse({"find", "--key", "qm1.pem", "QM2.PUB", "short.PUB"}, "short.PUB"));
  ASSERT_NO_FATAL_FAILURE(Refuse({"find", "--key", "missing.pem", "QM2.PUB"}, "missing.pem"));
}

TEST_F(KeytoolLifeTest, ResignMovesEveryRecordToTheNewAuthorityOrNone) {
  ASSERT_NO_FATAL_FAILURE(MakeSharedChannel());
  ASSERT_NO_FATAL_FAILURE(Succeed({"genkey", "--out", "authority-new.pem"}));
  ASSERT_NO_FATAL_FAILURE(Succeed({"export-public", "--in", "authority.pem", "--out", "authority.pub.pem"}));
  const std::string master = ReadText("QM1.PUB");
  std::string forged = master;
  forged[kChannelRecordSize + 55] ^= 0x01;  // the second record's partner name
  WriteText("forged.PUB", forged);

  struct Refusal {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  };
  const Refusal refusals[] = {
      {"records of another authority",
       {"resign", "--file", "QM1.PUB", "--old-authority", "qm1.pem", "--authority-key", "authority-new.pem"},
       "QM1.PUB: record 1 (channel TO.QM2) does not verify with the old authority key"},
      {"one forged record",
       {"resign", "--file", "forged.PUB", "--old-authority", "authority.pem", "--authority-key", "authority-new.pem"},
       "forged.PUB: record 2 (channel TO.QM1) does not verify with the old authority key"},
      {"neither check nor --no-check",
       {"resign", "--file", "QM1.PUB", "--authority-key", "authority-new.pem"},
       "give either --old-authority or --no-check"},
      {"both check and --no-check",
       {"resign", "--file", "QM1.PUB", "--old-authority", "authority.pem", "--no-check", "--authority-key",
        "authority-new.pem"},
       "excludes"},
      {"a public key as the new authority",
       {"resign", "--file", "QM1.PUB", "--no-check", "--authority-key", "authority.pub.pem"},
       "key pair"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    ASSERT_NO_FATAL_FAILURE(Refuse(refusal.args, refusal.message));
  }

  struct Row {
    const char* what;
    std::string file;
    std::vector<std::string> check;
    std::string records;  // as CHANNEL/PARTNER: without a check, the forged name is signed as it is
  };
  const Row rows[] = {
      {"checked with the old authority's key pair",
       "QM1.PUB",
       {"--old-authority", "authority.pem"},
       "TO.QM2/QM2 TO.QM1/QM2 TO.QM1/QM3"},
      {"checked with the authority key of a .PRV",
       "QM1.PUB",
       {"--old-authority", "QM1.PRV"},
       "TO.QM2/QM2 TO.QM1/QM2 TO.QM1/QM3"},
      {"not checked", "forged.PUB", {"--no-check"}, "TO.QM2/QM2 TO.QM1/PM2 TO.QM1/QM3"},
  };
  fs::create_directory("new");
  ASSERT_NO_FATAL_FAILURE(Succeed({"private-file", "--qmgr", "QM1", "--key", "qm1.pem", "--authority",
                                   "authority-new.pem", "--out", "new", "--allow-short-keys"}));
  const std::string oldPrivate = ReadText("QM1.PRV");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteText("QM1.PUB", master);
    WriteText("forged.PUB", forged);
    std::vector<std::string> args = {"resign", "--file", row.file, "--authority-key", "authority-new.pem"};
    args.insert(args.end(), row.check.begin(), row.check.end());
    ASSERT_NO_FATAL_FAILURE(Succeed(args));
    EXPECT_EQ(Records(row.file).out, row.records);
    const Result shown = Tool({"show", row.file, "--authority", "authority-new.pem"});
    EXPECT_EQ(shown.exitCode, 0) << shown.out;
    // The exit takes the re-signed file with a .PRV of the new authority.
    fs::rename(row.file, "QM1.PUB");
    WriteText("QM1.PRV", ReadText("new/QM1.PRV"));
    KeyStore store;
    std::vector<KeyStore> further;
    EXPECT_EQ(LoadKeys(KeySource{dir_.prefix(), "QM1", "TO.QM1"}, &store, &further), 0);
    EXPECT_EQ(further.size(), 1u);
    WriteText("QM1.PRV", oldPrivate);
  }
}

TEST_F(KeytoolLifeTest, RotateAuthorityMovesAFolderInOneStepOrNotAtAll) {
  ASSERT_NO_FATAL_FAILURE(MakeSharedChannel());
  ASSERT_NO_FATAL_FAILURE(Succeed({"genkey", "--out", "authority-new.pem"}));
  // The authority's master copies: out/QM1 with both files, out/QM2 with its .PUB only.
  fs::create_directories("out/QM1");
  fs::create_directories("out/QM2");
  fs::create_directories("out/notes");
  for (const char* file : {"QM1/QM1.PRV", "QM1/QM1.PUB", "QM2/QM2.PUB"}) {
    WriteText(fs::path("out") / file, ReadText(fs::path(file).filename()));
    fs::permissions(fs::path("out") / file, fs::perms::owner_read | fs::perms::owner_write);
  }
  const auto rotate = [](std::vector<std::string> more) {
    std::vector<std::string> args = {"rotate-authority", "--new-authority-key", "authority-new.pem", "--folder", "out"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };

  WriteText("out/QM2/QM2.PUB", ReadText("QM2.PUB") + ReadText("QM1.PUB").substr(0, 1));
  ASSERT_NO_FATAL_FAILURE(Refuse(rotate({"--old-authority", "authority.pem"}), "out/QM2/QM2.PUB", "out"));
  WriteText("out/QM2/QM2.PUB", ReadText("QM2.PUB"));
  struct Refusal {
    const char* what;
    std::vector<std::string> more;
    std::string message;
  };
  const Refusal refusals[] = {
      {"records of another authority", {"--old-authority", "qm1.pem"}, "does not verify with the old authority key"},
      {"an own key for no queue manager of the folder",
       {"--no-check", "--own-key", "QM9=qm1.pem"},
       "queue manager QM9, which has no folder"},
      {"an own key that is no key", {"--no-check", "--own-key", "QM2=QM2.PUB"}, "QM2.PUB"},
      {"an own key without a path", {"--no-check", "--own-key", "QM2"}, "not QMGR=PATH"},
      {"no check chosen", {}, "give either --old-authority or --no-check"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    ASSERT_NO_FATAL_FAILURE(Refuse(rotate(refusal.more), refusal.message, "out"));
  }

  // A dry run says what it would write and writes nothing.
  const auto before = TreeSnapshot("out");
  const Result dry = Tool(rotate({"--old-authority", "authority.pem", "--own-key", "QM2=qm2.pem", "--dry-run"}));
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_TRUE(Contains(dry.out, "would write out/QM1/QM1.PUB: 3 records re-signed")) << dry.out;
  EXPECT_TRUE(Contains(dry.out, "would write out/QM2/QM2.PRV: private key file of queue manager QM2")) << dry.out;
  EXPECT_TRUE(TreeSnapshot("out") == before);

  // QM1's .PRV is rebuilt from its old one, QM2's made from its key pair.
  ASSERT_NO_FATAL_FAILURE(Succeed(rotate({"--old-authority", "authority.pem", "--own-key", "QM2=qm2.pem"})));
  const RsaPublicKeyRecord newAuthority = PublicRecordOf("authority-new.pem");
  struct Side {
    const char* queueManager;
    const char* channel;
    const char* ownKey;
    std::size_t partners;
  };
  for (const Side& side : {Side{"QM1", "TO.QM1", "qm1.pem", 2}, Side{"QM2", "TO.QM2", "qm2.pem", 1}}) {
    SCOPED_TRACE(side.queueManager);
    EXPECT_TRUE(OwnerOnly(fs::path("out") / side.queueManager / (std::string(side.queueManager) + ".PRV")));
    KeyStore store;
    std::vector<KeyStore> further;
    ASSERT_EQ(LoadKeys(KeySource{dir_.prefix() + "out/" + side.queueManager + "/", side.queueManager, side.channel},
                       &store, &further),
              0);
    EXPECT_TRUE(store.authorityKey == newAuthority);
    EXPECT_TRUE(store.ownPublicKey == PublicRecordOf(side.ownKey));
    EXPECT_EQ(further.size() + 1, side.partners);
  }
  // Without a key pair, a queue manager with no .PRV in the folder gets only its .PUB.
  fs::remove("out/QM2/QM2.PRV");
  const Result again = Tool(rotate({"--no-check"}));
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(Contains(again.out, "QM2: no QM2.PRV and no --own-key")) << again.out;
  EXPECT_FALSE(fs::exists("out/QM2/QM2.PRV"));
}

// Warnings go to standard error, and the command still succeeds.
TEST_F(KeytoolLifeTest, WarnsOfFilesOthersCanWriteAndOfLikelyMistakes) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());
  fs::create_directory("keys");
  for (const char* file : {"QM1.PRV", "QM1.PUB"}) fs::copy_file(file, fs::path("keys") / file);
  const auto addChannel = [](const std::string& channel, const std::string& partner, const std::string& key) {
    return std::vector<std::string>{"add-channel", "--authority-key", "authority.pem", "--channel",
                                    channel,       "--partner-qmgr",  partner,         "--partner-key",
                                    key,           "--file",          "QM1.PUB",       "--allow-short-keys"};
  };
  struct Row {
    const char* what;
    fs::path loosened;  // made writable by the group before the run; the command passes quietly before
    std::vector<std::string> args;
    std::string warning;
  };
  // The rows run in order: the last three read the record that the one before them adds.
  const Row rows[] = {
      {"a public key file", "QM1.PUB", {"show", "QM1.PUB"}, "QM1.PUB (a public key file) is writable by others"},
      {"the key folder",
       "keys",
       {"check", "--key-folder", "keys", "--qmgr", "QM1", "--channel", "TO.QM2"},
       "keys (the key folder) is writable by others"},
      {"the key folder's public key file",
       "keys/QM1.PUB",
       {"check", "--key-folder", "keys", "--qmgr", "QM1", "--channel", "TO.QM2"},
       "keys/QM1.PUB (the public key file) is writable by others"},
      {"a lower-case queue manager name",
       {},
       {"private-file", "--qmgr", "qm5", "--key", "qm2.pem", "--authority", "authority.pem", "--out", "."},
       "queue manager name \"qm5\" has lower-case letters"},
      {"a lower-case channel name",
       {},
       addChannel("to.qm3", "QM3", "qm2.pem"),
       "channel name \"to.qm3\" has lower-case"},
      {"a lower-case partner name",
       {},
       addChannel("TO.QM4", "qm4", "qm2.pem"),
       "partner queue manager name \"qm4\" has lower-case"},
      {"a record of the file's own key",
       {},
       addChannel("TO.QM6", "QM6", "qm1.pem"),
       "QM1.PUB: the record of channel TO.QM6 for partner QM6 carries the own public key of QM1.PRV"},
      {"show of a record of the file's own key",
       {},
       {"show", "QM1.PUB"},
       "QM1.PUB: the record of channel TO.QM6 for partner QM6 carries the own public key of QM1.PRV"},
      {"check of a record of the file's own key",
       {},
       {"check", "--key-folder", ".", "--qmgr", "QM1", "--channel", "TO.QM6"},
       "the record of channel TO.QM6 for partner QM6 carries QM1's own public key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::permissions("keys", fs::perms::owner_all);
    fs::permissions("keys/QM1.PUB", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions("QM1.PUB", fs::perms::owner_read | fs::perms::owner_write);
    if (!row.loosened.empty()) {
      ASSERT_NO_FATAL_FAILURE(Succeed(row.args));
      fs::permissions(row.loosened, fs::perms::group_write, fs::perm_options::add);
    }
    const Result result = Tool(row.args);
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> lines = SplitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_TRUE(Contains(lines[0], "karvelin-keytool: warning: " + row.warning)) << lines[0];
  }
}

// Keys the library should never trust are refused where they would go into a key file or be
// signed into a record; short ones are taken with --allow-short-keys only.
TEST_F(KeytoolLifeTest, RefusesKeysTheLibraryShouldNotTrust) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());
  // Public keys with qm2.pem's modulus or exponent altered, built with openssl's ASN.1 generator.
  const RsaPublicKeyRecord sound = PublicRecordOf("qm2.pem");
  std::vector<std::uint8_t> even(sound.modulus.begin(), sound.modulus.end());
  even.back() ^= 0x01;
  const std::string modulus = Hex(sound.modulus);
  const std::pair<const char*, std::pair<std::string, std::string>> forged[] = {
      {"even-modulus.pem", {Hex(even), "65537"}},
      {"even-exponent.pem", {modulus, "65538"}},
      {"exponent-one.pem", {modulus, "1"}},
      {"exponent-of-the-modulus.pem", {modulus, "0x" + modulus}},  // odd, and not below the modulus
  };
  for (const auto& [name, numbers] : forged) {
    WriteText("forged.cnf",
              "asn1=SEQUENCE:pubkey\n[pubkey]\nalgo=SEQUENCE:algo\nkey=BITWRAP,SEQUENCE:rsa\n"
              "[algo]\noid=OID:rsaEncryption\nnull=NULL\n[rsa]\nn=INTEGER:0x" +
                  numbers.first + "\ne=INTEGER:" + numbers.second + "\n");
    ASSERT_EQ(RunCommand("openssl asn1parse -genconf forged.cnf -noout -out forged.der && openssl pkey -pubin "
                         "-inform DER -in forged.der -out " +
                         std::string(name) + " 2> /dev/null"),
              0)
        << name;
  }
  fs::remove("forged.cnf");
  fs::remove("forged.der");
  const auto addChannel = [](const std::string& key, bool allowShort) {
    std::vector<std::string> args = {"add-channel", "--authority-key", "authority.pem", "--channel",
                                     "TO.QM3",      "--partner-qmgr",  "QM3",           "--partner-key",
                                     key,           "--file",          "QM1.PUB"};
    if (allowShort) args.push_back("--allow-short-keys");
    return args;
  };
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  };
  const Row rows[] = {
      {"a short new key", {"genkey", "--bits", "768", "--out", "new.pem"}, "a key of 768 bits is too short to trust"},
      {"a short own key",
       {"private-file", "--qmgr", "QM3", "--key", "qm1.pem", "--authority", "authority.pem", "--out", "."},
       "qm1.pem: a key of 768 bits is too short to trust (1024 bits at least; --allow-short-keys takes it)"},
      {"a short authority key",
       {"private-file", "--qmgr", "QM3", "--key", "qm2.pem", "--authority", "qm1.pem", "--out", "."},
       "qm1.pem: a key of 768 bits is too short"},
      {"a short partner key", addChannel("qm1.pem", false), "qm1.pem: a key of 768 bits is too short"},
      {"a short new authority",
       {"resign", "--file", "QM1.PUB", "--no-check", "--authority-key", "qm1.pem"},
       "qm1.pem: a key of 768 bits is too short"},
      {"an even modulus", addChannel("even-modulus.pem", true), "even-modulus.pem: the key's modulus is even"},
      {"an even exponent", addChannel("even-exponent.pem", true),
       "even-exponent.pem: the key's public exponent is even or below 3"},
      {"an exponent of 1", addChannel("exponent-one.pem", true),
       "exponent-one.pem: the key's public exponent is even or below 3"},
      {"an exponent as large as the modulus", addChannel("exponent-of-the-modulus.pem", true),
       "exponent-of-the-modulus.pem: the key's public exponent is not below its modulus"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(Refuse(row.args, row.message));
  }
  // The sound key itself passes, and a short key passes with the flag.
  ASSERT_NO_FATAL_FAILURE(Succeed(addChannel("qm2.pem", false)));
  ASSERT_NO_FATAL_FAILURE(Succeed({"genkey", "--bits", "768", "--allow-short-keys", "--out", "new.pem"}));
}

// Keys already stored in key files are checked as the library checks them wherever a command
// reads them to sign, export or check with; `show` shows them and says what is wrong.
TEST_F(KeytoolLifeTest, RefusesStoredKeysTheLibraryShouldNotTrust) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());
  RsaPrivateKeyRecord authority;
  RsaPrivateKeyRecord own;
  std::string error;
  ASSERT_TRUE(keytool::ToPrivateRecord(PemKey("authority.pem", true).get(), &authority, &error)) << error;
  ASSERT_TRUE(keytool::ToPrivateRecord(PemKey("qm2.pem", true).get(), &own, &error)) << error;
  // Public exponent 1, in a record signed by the authority and as the authority key of a .PRV.
  const auto exponentOne = [](RsaPublicKeyRecord record) {
    record.publicExponent.fill(0);
    record.publicExponent.back() = 1;
    return record;
  };
  ChannelRecordBytes record{};
  ASSERT_EQ(BuildChannelRecord("TO.QM3", "QM3", exponentOne(PublicRecordOf("qm2.pem")),
                               PrivateKey::FromRecord(authority), record),
            0);
  WriteText("BAD.PUB", std::string(reinterpret_cast<const char*>(record.data()), record.size()));
  PrivateKeyFileBytes prv{};
  ASSERT_EQ(BuildPrivateKeyFile("QM1", exponentOne(PublicPart(authority)), own, prv), 0);
  WriteText("BAD.PRV", std::string(reinterpret_cast<const char*>(prv.data()), prv.size()));
  fs::permissions("BAD.PRV", fs::perms::owner_read | fs::perms::owner_write);

  const std::string reason = "the key's public exponent is even or below 3";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string message;
    std::string shown = {};  // on standard output, when not empty
  };
  const Row rows[] = {
      {"signing the record again",
       {"resign", "--file", "BAD.PUB", "--no-check", "--authority-key", "authority.pem"},
       "BAD.PUB: record 1: the partner key is refused: " + reason},
      {"exporting the record's key",
       {"export-public", "--in", "BAD.PUB", "--channel", "TO.QM3", "--out", "out.pem"},
       "BAD.PUB: record 1: the partner key is refused: " + reason},
      {"checking with the .PRV's authority key",
       {"show", "QM1.PUB", "--authority", "BAD.PRV"},
       "BAD.PRV: the authority key is refused: " + reason},
      {"exporting the .PRV's authority key",
       {"export-public", "--in", "BAD.PRV", "--authority", "--out", "out.pem"},
       "BAD.PRV: the authority key is refused: " + reason},
      {"showing the record",
       {"show", "BAD.PUB"},
       "BAD.PUB: 1 of 1 records failed the check",
       "partner key: REFUSED (" + reason + ")"},
      {"showing the .PRV",
       {"show", "BAD.PRV"},
       "BAD.PRV: the file failed its checks",
       "authority key: REFUSED (" + reason + ")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(Refuse(row.args, row.message));
    if (!row.shown.empty()) {
      EXPECT_TRUE(Contains(Tool(row.args).out, row.shown));
    }
  }
}

// `show` writes the names a key file holds with every byte that is not printable text escaped, so
// that a crafted file cannot send control sequences to the terminal.
TEST_F(KeytoolLifeTest, ShowEscapesControlCharactersOfStoredNames) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyFiles());
  RsaPrivateKeyRecord authority;
  RsaPrivateKeyRecord own;
  std::string error;
  ASSERT_TRUE(keytool::ToPrivateRecord(PemKey("authority.pem", true).get(), &authority, &error)) << error;
  ASSERT_TRUE(keytool::ToPrivateRecord(PemKey("qm2.pem", true).get(), &own, &error)) << error;
  ChannelRecordBytes record{};
  ASSERT_EQ(BuildChannelRecord("A\x1b[2J\x07", "Q\nM\x7f\xc3\xa9\\", PublicRecordOf("qm2.pem"),
                               PrivateKey::FromRecord(authority), record),
            0);
  WriteText("ODD.PUB", std::string(reinterpret_cast<const char*>(record.data()), record.size()));
  PrivateKeyFileBytes prv{};
  ASSERT_EQ(BuildPrivateKeyFile("QM\r\x1b]0;x\x07", PublicPart(authority), own, prv), 0);
  WriteText("ODD.PRV", std::string(reinterpret_cast<const char*>(prv.data()), prv.size()));
  fs::permissions("ODD.PRV", fs::perms::owner_read | fs::perms::owner_write);

  struct Row {
    const char* file;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"ODD.PUB", {"channel: A\\x1b[2J\\x07\n", "partner queue manager: Q\\x0aM\\x7f\\xc3\\xa9\\\\\n"}},
      {"ODD.PRV", {"queue manager: QM\\x0d\\x1b]0;x\\x07\n"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const Result result = Tool({"show", row.file, "--authority", "authority.pem"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const std::string& part : row.expected) EXPECT_TRUE(Contains(result.out, part)) << result.out;
    for (char c : result.out) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << static_cast<int>(byte);
    }
  }
}

// An encrypted key pair is read with the pass phrase --passin names, and refused without one:
// the tool never prompts.
TEST_F(KeytoolLifeTest, EncryptedKeysTakeThePassphraseThatPassinNames) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyPairs());
  ASSERT_EQ(RunCommand("openssl pkey -in qm2.pem -aes256 -passout pass:secret -out " +
                       (dir_.path() / "encrypted.pem").string() + " 2> /dev/null"),
            0);
  WriteText("passphrase.txt", "secret\nsomething else\n");
  WriteText("wrong.txt", "guess\n");
  setenv("KARVELIN_TEST_PASSPHRASE", "secret", 1);
  struct Row {
    const char* what;
    std::vector<std::string> passin;
    std::string input;    // standard input, when not empty
    std::string refusal;  // empty when the key is read
  };
  const Row rows[] = {
      {"given on the command line", {"--passin", "pass:secret"}, "", ""},
      {"from the environment", {"--passin", "env:KARVELIN_TEST_PASSPHRASE"}, "", ""},
      {"the first line of a file", {"--passin", "file:passphrase.txt"}, "", ""},
      {"from a descriptor", {"--passin", "fd:0"}, "passphrase.txt", ""},
      {"from standard input", {"--passin", "stdin"}, "passphrase.txt", ""},
      {"no --passin, standard input not a terminal", {}, "passphrase.txt", "encrypted.pem: is an encrypted key"},
      {"the wrong pass phrase", {"--passin", "file:wrong.txt"}, "", "the --passin pass phrase does not decrypt"},
      {"an unset variable", {"--passin", "env:KARVELIN_TEST_NO_SUCH_VARIABLE"}, "", "is not set"},
      {"a missing file", {"--passin", "file:missing.txt"}, "", "--passin file:missing.txt"},
      {"a closed descriptor", {"--passin", "fd:9"}, "", "--passin fd:9"},
      {"no kind of source", {"--passin", "secret"}, "", "is not pass:TEXT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove("QM2.PRV");
    std::vector<std::string> args = {"private-file", "--qmgr",        "QM2",   "--key", "encrypted.pem",
                                     "--authority",  "authority.pem", "--out", "."};
    args.insert(args.end(), row.passin.begin(), row.passin.end());
    const Result result = Tool(args, row.input);
    if (row.refusal.empty()) {
      ASSERT_EQ(result.exitCode, 0) << result.err;
      KeyStore store;
      ASSERT_EQ(ReadPrivateKeyFile(KeySource{dir_.prefix(), "QM2", "TO.QM2"}, &store), 0);
      EXPECT_TRUE(store.ownPublicKey == PublicRecordOf("qm2.pem"));
      continue;
    }
    EXPECT_NE(result.exitCode, 0);
    const std::vector<std::string> lines = SplitLines(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_TRUE(Contains(lines[0], row.refusal)) << lines[0];
    EXPECT_FALSE(fs::exists("QM2.PRV"));
  }
  unsetenv("KARVELIN_TEST_PASSPHRASE");
}

// Profile 2's keys: the X25519 key pairs of QM1 and QM2, the authority's Ed25519 key pair, and the
// files of the channel TO.QM2 at both ends, made by the tool and loaded by the library.
class KeytoolProfile2Test : public KeytoolTest {
 protected:
  void MakeProfile2Keys() {
    ASSERT_NO_FATAL_FAILURE(Succeed({"p2-genkey", "--type", "ed25519", "--out", "authority-p2.pem"}));
    ASSERT_NO_FATAL_FAILURE(Succeed({"p2-export-public", "--in", "authority-p2.pem", "--out", "authority-p2.pub"}));
    for (const char* end : {"qm1", "qm2", "qm3"}) {
      const std::string key = std::string(end) + "-p2.pem";
      ASSERT_NO_FATAL_FAILURE(Succeed({"p2-genkey", "--out", key}));
      ASSERT_NO_FATAL_FAILURE(Succeed({"p2-export-public", "--in", key, "--out", std::string(end) + "-p2.pub"}));
    }
  }

  void MakeProfile2Files() {
    ASSERT_NO_FATAL_FAILURE(MakeProfile2Keys());
    ASSERT_NO_FATAL_FAILURE(Succeed(
        {"p2-key-file", "--qmgr", "QM1", "--key", "qm1-p2.pem", "--authority", "authority-p2.pub", "--out", "."}));
    ASSERT_NO_FATAL_FAILURE(Succeed({"p2-key-file", "--qmgr", "QM2", "--key", "qm2-p2.pem", "--authority",
                                     "authority-p2.pem", "--out", "QM2.P2K"}));
    ASSERT_NO_FATAL_FAILURE(AddPartner("QM1.P2P", "TO.QM2", "QM2", "qm2-p2.pub"));
    ASSERT_NO_FATAL_FAILURE(AddPartner("QM2.P2P", "TO.QM2", "QM1", "qm1-p2.pem"));
  }

  void AddPartner(const std::string& file, const std::string& channel, const std::string& partner,
                  const std::string& partnerKey, bool replace = false) {
    std::vector<std::string> args = {
        "p2-add-partner", "--authority-key", "authority-p2.pem", "--channel", channel, "--partner-qmgr",
        partner,          "--partner-key",   partnerKey,         "--file",    file};
    if (replace) args.push_back("--replace");
    ASSERT_NO_FATAL_FAILURE(Succeed(args));
  }

  // The raw public key of a PEM key of the tool's.
  static std::array<std::uint8_t, 32> RawPublic(const std::string& name) {
    std::array<std::uint8_t, 32> key{};
    const PkeyHandle pkey = PemKey(name, false);
    std::size_t length = key.size();
    EXPECT_TRUE(pkey != nullptr && EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &length) == 1);
    return key;
  }

  int Load(const std::string& queueManager, const std::string& channel,
           std::unique_ptr<const Profile2KeyStore>* store) const {
    const std::string directory = dir_.prefix();
    return LoadProfile2Keys(KeySource{directory, queueManager, channel}, store);
  }
};

TEST_F(KeytoolProfile2Test, TwoQueueManagersGetFilesTheLibraryLoads) {
  ASSERT_NO_FATAL_FAILURE(MakeProfile2Files());
  for (const char* file : {"authority-p2.pem", "qm1-p2.pem", "qm2-p2.pem", "QM1.P2K", "QM2.P2K"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(OwnerOnly(file));
  }
  EXPECT_FALSE(OwnerOnly("qm1-p2.pub"));
  // The layout's size, with a three-byte name in place of the longest.
  EXPECT_EQ(fs::file_size("QM1.P2K"), kProfile2KeyFileMaxSize - kNameFieldQueueManager + 3);

  struct Side {
    const char* queueManager;
    const char* ownKey;
    const char* partner;
    const char* partnerKey;
  };
  for (const Side& side :
       {Side{"QM1", "qm1-p2.pem", "QM2", "qm2-p2.pem"}, Side{"QM2", "qm2-p2.pem", "QM1", "qm1-p2.pem"}}) {
    SCOPED_TRACE(side.queueManager);
    std::unique_ptr<const Profile2KeyStore> store;
    ASSERT_EQ(Load(side.queueManager, "TO.QM2", &store), status::kOk);
    EXPECT_EQ(store->ownPublicKey, RawPublic(side.ownKey));
    EXPECT_EQ(store->authorityKey, RawPublic("authority-p2.pem"));
    ASSERT_EQ(store->partners.size(), 1u);
    EXPECT_EQ(store->partners[0].queueManagerName, side.partner);
    EXPECT_EQ(store->partners[0].publicKey, RawPublic(side.partnerKey));
    // The private key is the key pair's: its public key is the one stored.
    std::array<std::uint8_t, 32> derived{};
    ASSERT_EQ(X25519PublicFromPrivate(store->ownPrivateKey.bytes, derived), status::kOk);
    EXPECT_EQ(derived, RawPublic(side.ownKey));
  }

  // The fingerprints the tool prints are those of the openssl command.
  const Result generated = Tool({"p2-genkey", "--out", "qm4-p2.pem"});
  ASSERT_EQ(generated.exitCode, 0) << generated.err;
  ASSERT_EQ(RunCommand("openssl pkey -in " + Quote((dir_.path() / "qm4-p2.pem").string()) +
                       " -pubout -outform DER 2>/dev/null | sha256sum > " + Quote((capture_.path() / "sum").string())),
            0);
  std::string sum = ReadText(capture_.path() / "sum").substr(0, 64);
  std::string colons;
  for (std::size_t i = 0; i < sum.size(); i += 2) colons += (i == 0 ? "" : ":") + sum.substr(i, 2);
  EXPECT_EQ(generated.out, "qm4-p2.pem: X25519 key pair, SHA-256 " + colons + "\n");
}

TEST_F(KeytoolProfile2Test, BadInvocationsFailWithOneLineAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeProfile2Files());
  ASSERT_NO_FATAL_FAILURE(MakeKeyPairs());  // RSA keys, which profile 2 does not take
  // An X25519 public key of low order and an Ed25519 authority key of small order, as PEM.
  for (const auto& [name, type] :
       {std::pair{"zero-x25519.pub", EVP_PKEY_X25519}, std::pair{"one-ed25519.pub", EVP_PKEY_ED25519}}) {
    std::array<std::uint8_t, 32> raw{};
    if (type == EVP_PKEY_ED25519) raw[0] = 1;
    const PkeyHandle key(EVP_PKEY_new_raw_public_key(type, nullptr, raw.data(), raw.size()), EVP_PKEY_free);
    ASSERT_NE(key, nullptr);
    WriteText(name, keytool::PublicKeyPem(key.get()));
  }
  const std::string partnerFile = ReadText("QM1.P2P");
  WriteText("cut.P2P", partnerFile.substr(0, partnerFile.size() - 1));
  const auto addPartner = [](const std::string& authority, const std::string& channel, const std::string& partner,
                             const std::string& key, const std::string& file) {
    return std::vector<std::string>{
        "p2-add-partner", "--authority-key", authority, "--channel", channel, "--partner-qmgr",
        partner,          "--partner-key",   key,       "--file",    file};
  };
  const auto keyFile = [](const std::string& qmgr, const std::string& key, const std::string& authority,
                          const std::string& out) {
    return std::vector<std::string>{"p2-key-file", "--qmgr",  qmgr,    "--key", key,
                                    "--authority", authority, "--out", out};
  };
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string message;       // part of the line on standard error
    bool byTheParser = false;  // refused by the option parser, with its own exit status
  };
  const Row rows[] = {
      {"unknown key type", {"p2-genkey", "--type", "rsa", "--out", "x.pem"}, "--type", true},
      {"genkey over an existing file", {"p2-genkey", "--out", "qm1-p2.pem"}, "qm1-p2.pem"},
      {"export of an RSA key",
       {"p2-export-public", "--in", "qm2.pem", "--out", "x.pem"},
       "not an X25519 or Ed25519 key"},
      {"key file from an RSA key", keyFile("QM3", "qm2.pem", "authority-p2.pub", "QM3.P2K"), "not an X25519 key"},
      {"key file from an Ed25519 key", keyFile("QM3", "authority-p2.pem", "authority-p2.pub", "QM3.P2K"),
       "not an X25519 key"},
      {"key file from a public key", keyFile("QM3", "qm3-p2.pub", "authority-p2.pub", "QM3.P2K"), "key pair"},
      {"key file with an X25519 authority", keyFile("QM3", "qm3-p2.pem", "qm1-p2.pub", "QM3.P2K"),
       "not an Ed25519 key"},
      {"key file with a small-order authority", keyFile("QM3", "qm3-p2.pem", "one-ed25519.pub", "QM3.P2K"),
       "the authority key is refused: the authority's Ed25519 key is of small order"},
      {"key file with a long name", keyFile(std::string(49, 'Q'), "qm3-p2.pem", "authority-p2.pub", "QM3.P2K"),
       "too long"},
      {"key file over an existing file", keyFile("QM1", "qm1-p2.pem", "authority-p2.pub", "QM1.P2K"), "QM1.P2K"},
      {"record signed with a public key", addPartner("authority-p2.pub", "TO.QM3", "QM3", "qm3-p2.pub", "QM1.P2P"),
       "key pair"},
      {"record signed with an RSA key", addPartner("authority.pem", "TO.QM3", "QM3", "qm3-p2.pub", "QM1.P2P"),
       "not an Ed25519 key"},
      {"record of an Ed25519 partner key",
       addPartner("authority-p2.pem", "TO.QM3", "QM3", "authority-p2.pub", "QM1.P2P"), "not an X25519 key"},
      {"record of a low-order partner key",
       addPartner("authority-p2.pem", "TO.QM3", "QM3", "zero-x25519.pub", "QM1.P2P"),
       "the partner key is refused: a partner's X25519 key is all zero or of low order"},
      {"record of a channel with a long name",
       addPartner("authority-p2.pem", std::string(21, 'C'), "QM3", "qm3-p2.pub", "QM1.P2P"), "too long"},
      {"record of a partner with a blank", addPartner("authority-p2.pem", "TO.QM3", "QM 3", "qm3-p2.pub", "QM1.P2P"),
       "has a character other than"},
      {"second record for a channel and partner",
       addPartner("authority-p2.pem", "TO.QM2", "QM2", "qm3-p2.pub", "QM1.P2P"),
       "QM1.P2P already has a record for channel TO.QM2 and partner queue manager QM2 (use --replace to replace it)"},
      {"record added to a damaged file", addPartner("authority-p2.pem", "TO.QM3", "QM3", "qm3-p2.pub", "cut.P2P"),
       "cut.P2P: the profile 2 partner file ends inside a record"},
      {"check of a queue manager without files",
       {"p2-check", "--key-folder", ".", "--qmgr", "QM3"},
       "QM3.P2K: Error code: 0x0B50 (the profile 2 key file cannot be opened)"},
      {"check of a channel without a record",
       {"p2-check", "--key-folder", ".", "--qmgr", "QM1", "--channel", "TO.QM3"},
       "do not load: Error code: 0x0B6A (the profile 2 partner file has no record for the channel)"},
      {"show of a damaged partner file",
       {"show", "cut.P2P"},
       "cut.P2P: the profile 2 partner file ends inside a record"},
      {"show with an RSA authority", {"show", "QM1.P2P", "--authority", "authority.pem"}, "not an Ed25519 key"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto before = Snapshot();
    const Result result = Tool(row.args);
    if (row.byTheParser) {
      EXPECT_NE(result.exitCode, 0);
    } else {
      EXPECT_EQ(result.exitCode, 1);
    }
    EXPECT_EQ(SplitLines(result.err).size(), 1u) << result.err;
    EXPECT_TRUE(Contains(result.err, row.message)) << result.err;
    EXPECT_EQ(Snapshot(), before);
  }
}

// A channel many partners share gets a record per partner; --replace replaces one alone, in place,
// and runs that change one file at once keep every record.
TEST_F(KeytoolProfile2Test, PartnerRecordsAreAddedAndReplacedOneByOne) {
  ASSERT_NO_FATAL_FAILURE(MakeProfile2Files());
  ASSERT_NO_FATAL_FAILURE(AddPartner("QM1.P2P", "TO.QM1", "QM3", "qm3-p2.pub"));
  ASSERT_NO_FATAL_FAILURE(AddPartner("QM1.P2P", "TO.QM1", "QM2", "qm2-p2.pub"));
  const Result replaced =
      Tool({"p2-add-partner", "--authority-key", "authority-p2.pem", "--channel", "TO.QM1", "--partner-qmgr", "QM3",
            "--partner-key", "qm1-p2.pub", "--file", "QM1.P2P", "--replace"});
  ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_TRUE(
      Contains(replaced.out, "QM1.P2P: replaced record 2 for channel TO.QM1 (partner queue manager QM3, X25519"))
      << replaced.out;

  std::unique_ptr<const Profile2KeyStore> store;
  ASSERT_EQ(Load("QM1", "TO.QM1", &store), status::kOk);
  ASSERT_EQ(store->partners.size(), 2u);
  EXPECT_EQ(store->partners[0].queueManagerName, "QM3");
  EXPECT_EQ(store->partners[0].publicKey, RawPublic("qm1-p2.pub"));
  EXPECT_EQ(store->partners[1].queueManagerName, "QM2");
  ASSERT_NE(store->ForPartner("QM2"), nullptr);
  EXPECT_EQ(store->ForPartner("QM2")->publicKey, RawPublic("qm2-p2.pub"));
  EXPECT_EQ(store->ForPartner("QM4"), nullptr);
  ASSERT_EQ(Load("QM1", "TO.QM2", &store), status::kOk);
  EXPECT_EQ(store->partners.size(), 1u);

  constexpr int kRuns = 12;
  std::string command = "(";
  for (int i = 0; i < kRuns; ++i) {
    command += Quote(kTool);
    for (const std::string& arg :
         {std::string("p2-add-partner"), std::string("--authority-key"), std::string("authority-p2.pem"),
          std::string("--channel"), std::string("TO.MANY"), std::string("--partner-qmgr"),
          "QM" + std::to_string(10 + i), std::string("--partner-key"), std::string("qm2-p2.pub"), std::string("--file"),
          std::string("QM1.P2P")}) {
      command += " " + Quote(arg);
    }
    command += " >/dev/null 2>&1 & ";
  }
  command += "wait)";
  ASSERT_EQ(RunCommand(command), 0);
  ASSERT_EQ(Load("QM1", "TO.MANY", &store), status::kOk);
  std::vector<std::string> partners;
  for (const Profile2Partner& partner : store->partners) partners.push_back(partner.queueManagerName);
  std::sort(partners.begin(), partners.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kRuns; ++i) expected.push_back("QM" + std::to_string(10 + i));
  EXPECT_EQ(partners, expected);
}

// show and p2-check say what is wrong with each file, in the words of the library's statuses, and
// print names from the files with their control characters escaped.
TEST_F(KeytoolProfile2Test, ShowAndCheckNameWhatIsWrong) {
  ASSERT_NO_FATAL_FAILURE(MakeProfile2Files());
  const Result good = Tool({"show", "QM1.P2P", "--authority", "QM1.P2K"});
  ASSERT_EQ(good.exitCode, 0) << good.err;
  EXPECT_TRUE(Contains(good.out,
                       "QM1.P2P: profile 2 partner file, 1 record\n  record 1:\n    channel: TO.QM2\n"
                       "    partner queue manager: QM2\n    partner key: X25519, SHA-256 "))
      << good.out;
  EXPECT_TRUE(Contains(good.out, "    signature: valid\n")) << good.out;
  const Result keyFile = Tool({"show", "QM1.P2K", "--authority", "authority-p2.pub"});
  ASSERT_EQ(keyFile.exitCode, 0) << keyFile.err;
  EXPECT_TRUE(Contains(keyFile.out, "QM1.P2K: profile 2 key file\n  queue manager: QM1\n  authority key: Ed25519, "))
      << keyFile.out;
  EXPECT_TRUE(Contains(keyFile.out, "  authority: matches authority-p2.pub\n")) << keyFile.out;

  // Another authority's files beside, and a record of QM1.P2P whose signature is damaged.
  ASSERT_NO_FATAL_FAILURE(Succeed({"p2-genkey", "--type", "ed25519", "--out", "other-p2.pem"}));
  std::string damaged = ReadText("QM1.P2P");
  damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
  fs::create_directory("bad");
  WriteText("bad/QM1.P2P", damaged);
  fs::copy_file("QM1.P2K", "bad/QM1.P2K");
  // Key files with bytes after their end: one more, and more than any key file has.
  for (const auto& [folder, extra] : {std::pair{"long", std::size_t{1}}, std::pair{"longer", std::size_t{200}}}) {
    fs::create_directory(folder);
    WriteText(fs::path(folder) / "QM1.P2K", ReadText("QM1.P2K") + std::string(extra, '\0'));
    fs::permissions(fs::path(folder) / "QM1.P2K", fs::perms::owner_read | fs::perms::owner_write);
    fs::copy_file("QM1.P2P", fs::path(folder) / "QM1.P2P");
  }
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string out;  // part of standard output
    std::string err;  // part of the line on standard error
  };
  const Row rows[] = {
      {"show of a damaged signature",
       {"show", "bad/QM1.P2P", "--authority", "authority-p2.pub"},
       "    signature: INVALID (a profile 2 partner record is not the authority's)\n",
       "bad/QM1.P2P: 1 of 1 records failed the check"},
      {"show with another authority",
       {"show", "QM1.P2P", "--authority", "other-p2.pem"},
       "    signature: INVALID (",
       "QM1.P2P: 1 of 1 records failed the check"},
      {"show of a key file with another authority",
       {"show", "QM1.P2K", "--authority", "other-p2.pem"},
       "  authority: DIFFERENT from other-p2.pem\n",
       "QM1.P2K: the file failed its checks"},
      {"check of a damaged signature",
       {"p2-check", "--key-folder", "bad", "--qmgr", "QM1"},
       "  record 1: channel TO.QM2, partner queue manager QM2, X25519, SHA-256 ",
       "bad/QM1.P2P: 1 of 1 records failed the check, so the exit refuses the file for every channel"},
      {"check of the other queue manager's files",
       {"p2-check", "--key-folder", ".", "--qmgr", "QM3"},
       "",
       "Error code: 0x0B50"},
      {"check of a key file with a byte after its end",
       {"p2-check", "--key-folder", "long", "--qmgr", "QM1"},
       "",
       "long/QM1.P2K: Error code: 0x0B54 (the profile 2 key file has bytes after its last field)"},
      {"check of a key file longer than any",
       {"p2-check", "--key-folder", "longer", "--qmgr", "QM1"},
       "",
       "longer/QM1.P2K: Error code: 0x0B54 (the profile 2 key file has bytes after its last field)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Result result = Tool(row.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(Contains(result.out, row.out)) << result.out;
    EXPECT_TRUE(Contains(result.err, row.err)) << result.err;
  }
  const Result checked = Tool({"p2-check", "--key-folder", "bad", "--qmgr", "QM1"});
  EXPECT_TRUE(
      Contains(checked.out, ": REFUSED, Error code: 0x0B69 (a profile 2 partner record is not the authority's)\n"))
      << checked.out;
  const Result loads = Tool({"p2-check", "--key-folder", ".", "--qmgr", "QM2", "--channel", "TO.QM2"});
  ASSERT_EQ(loads.exitCode, 0) << loads.err;
  EXPECT_TRUE(Contains(loads.out, "  channel TO.QM2 loads, with 1 partner\n    partner QM1: X25519, SHA-256 "))
      << loads.out;

  // Names with control characters, signed by the authority all the same.
  std::array<std::uint8_t, 32> seed{};
  {
    const PkeyHandle authority = PemKey("authority-p2.pem", true);
    std::size_t length = seed.size();
    ASSERT_TRUE(authority != nullptr && EVP_PKEY_get_raw_private_key(authority.get(), seed.data(), &length) == 1);
  }
  Profile2PartnerRecord odd;
  ASSERT_EQ(SignProfile2Record("A\x1b[2J\x07", "Q\nM\x7f\xc3\xa9\\", RawPublic("qm2-p2.pub"), seed, &odd), 0);
  std::vector<std::uint8_t> file;
  ASSERT_EQ(BuildProfile2PartnerFile(std::vector<Profile2PartnerRecord>{odd}, &file), 0);
  WriteText("ODD.P2P", std::string(file.begin(), file.end()));
  const Result shown = Tool({"show", "ODD.P2P", "--authority", "authority-p2.pub"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(Contains(shown.out, "channel: A\\x1b[2J\\x07\n    partner queue manager: Q\\x0aM\\x7f\\xc3\\xa9\\\\\n"))
      << shown.out;
  for (char c : shown.out) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << static_cast<int>(byte);
  }
}

}  // namespace
}  // namespace karvelin::test
