// The logrotate configuration the guide ships (docs/logrotate/karvelin), run by the real logrotate
// on a channel's logs while both ends of the channel write them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/key_fixtures.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

const std::string kChannelProgram = KARVELIN_CHANNEL_PATH;
const std::string kShippedConfig = std::string(KARVELIN_DOCS_DIR) + "/logrotate/karvelin";
// The folder the shipped configuration names.
constexpr const char* kInstalledLogFolder = "/var/mqm/karvelin/logs/";

std::string Quote(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool LogrotateInstalled() { return RunCommand("command -v logrotate > /dev/null 2>&1") == 0; }

// The shipped configuration for a log folder of the test's own: the folder replaced, and without
// its `su` line, which names the user mqm that the test machine need not have; its `maxsize`
// replaced by `maxSize` when one is given.
std::string ConfigFor(const std::filesystem::path& logFolder, const std::string& maxSize = "") {
  std::istringstream in(ReadText(kShippedConfig));
  std::string config;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, std::regex(R"(\s*su\s.*)"))) continue;
    if (!maxSize.empty() && std::regex_match(line, std::regex(R"(\s*maxsize\s.*)"))) line = "    maxsize " + maxSize;
    const std::size_t at = line.find(kInstalledLogFolder);
    if (at != std::string::npos) line.replace(at, std::string(kInstalledLogFolder).size(), logFolder.string() + "/");
    config += line + "\n";
  }
  return config;
}

class LogRotation : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = dir_.Make("keys");
    std::string error;
    ASSERT_TRUE(WriteChannelKeyFiles(keys_, ToQm2KeyFiles(), &error)) << error;
  }

  // Both ends of TO.QM2, logging into `logs`, with the trace on so that every kind of line
  // (hex dump rows too) is written; while the sending end runs, `rotations` times logrotate with
  // `config`, 0.1 s apart: forced (-f), or as the hourly timer runs it. Returns the number of
  // times logrotate ran, or -1 when an end or logrotate failed.
  int RunChannel(const std::filesystem::path& logs, const std::filesystem::path& config, int rotations,
                 bool force = true) {
    const auto d = dir_.path();
    std::filesystem::remove(d / "port");
    const std::string common =
        " --channel TO.QM2 --keys " + Quote(keys_) + " --logs " + Quote(logs) + " --scydata DEBUG --timeout 20 ";
    const std::string receiver = Quote(kChannelProgram) + " receive --listen 127.0.0.1:0 --port-file " +
                                 Quote(d / "port") + " --qmgr QM2" + common;
    const std::string sender = Quote(kChannelProgram) + " send --connect 127.0.0.1:$(cat " + Quote(d / "port") +
                               ") --qmgr QM1" + common + "--no-progress --count 2000 --size 1000";
    const std::string script = receiver + " > " + Quote(d / "r.out") + " 2>&1 & r=$!; i=0; while [ ! -s " +
                               Quote(d / "port") + " ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; " + sender +
                               " > " + Quote(d / "s.out") + " 2>&1 & s=$!; n=0; failed=0; while [ $n -lt " +
                               std::to_string(rotations) + " ] && kill -0 $s 2> /dev/null; do sleep 0.1; logrotate " +
                               (force ? "-f " : "") + "-s " + Quote(d / "state") + " " + Quote(config) + " >> " +
                               Quote(d / "logrotate.err") + " 2>&1 || failed=1; n=$((n+1)); done; " +
                               "wait $s || failed=1; wait $r || failed=1; [ $failed -eq 0 ] && exit $n; exit 100";
    const int status = RunCommand("sh -c " + ShellQuote(script));
    return status == 100 ? -1 : status;
  }

  ScratchDir dir_;
  std::filesystem::path keys_;
};

// A log line "YYDDD HH:MM:SS ZOL9nnnS host qmgr KARVELIN text" without its time stamp, from "ZOL9" on;
// empty when the line is not one. (Checked by hand: std::regex takes too long for these logs.)
std::string WithoutTimeStamp(const std::string& line) {
  const std::size_t space = line.find(' ');
  if (space == std::string::npos || space < 5) return {};
  for (std::size_t i = 0; i < space; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return {};
  }
  const std::string time = line.substr(space + 1, 9);
  if (time.size() != 9 || time[2] != ':' || time[5] != ':' || time[8] != ' ') return {};
  const std::string rest = line.substr(space + 10);
  if (rest.rfind("ZOL9", 0) != 0 || rest.size() < 9 || std::string("IED").find(rest[7]) == std::string::npos ||
      rest[8] != ' ' || rest.find(" KARVELIN ") == std::string::npos || rest.back() != '\n') {
    return {};
  }
  return rest;
}

// A hex dump row: offsets, then the bytes, and '*' at the end of the line.
bool IsDumpRow(const std::string& line) {
  return line.size() > 12 && line.find(": ") != std::string::npos && line.ends_with("*\n") &&
         std::isdigit(static_cast<unsigned char>(line[line.find_first_not_of(' ')]));
}

// The lines of a log and its rotated files, oldest first, the compressed ones unpacked; the time
// stamp cut off each line. Fails the test for a line that is not whole: one that does not end the
// file with its line end, or that is neither a log line nor a hex dump row.
std::vector<std::string> LinesOfAllFiles(const std::filesystem::path& logs, const std::string& name,
                                         int* filesWithLines) {
  EXPECT_EQ(
      RunCommand("cd " + Quote(logs) + " && for f in " + name + ".*.gz; do [ ! -e \"$f\" ] || gzip -d \"$f\"; done"),
      0);
  std::vector<std::filesystem::path> files;
  for (int n = 100; n >= 1; --n) {
    const auto rotated = logs / (name + "." + std::to_string(n));
    if (std::filesystem::exists(rotated)) files.push_back(rotated);
  }
  if (std::filesystem::exists(logs / name)) files.push_back(logs / name);

  std::vector<std::string> lines;
  *filesWithLines = 0;
  for (const auto& file : files) {
    const std::string text = ReadText(file);
    if (text.empty()) continue;
    ++*filesWithLines;
    EXPECT_EQ(text.back(), '\n') << file << " ends inside a line";
    for (const std::string& line : SplitLines(text)) {
      const std::string withoutTime = WithoutTimeStamp(line);
      EXPECT_TRUE(!withoutTime.empty() || IsDumpRow(line)) << file << ": a line cut or mixed: " << line;
      lines.push_back(withoutTime.empty() ? line : withoutTime);
    }
  }
  return lines;
}

// Rotation by renaming: every line a channel writes while its logs are rotated arrives once, whole
// and in order, in the old file or the new one, and the library makes the new file itself. Since
// the files are read oldest first, a line that reached a file after it was rotated would be out of
// order. Forced, and as the hourly timer runs the configuration: rotated by size alone (`maxsize`
// made small), the week not yet over.
TEST_F(LogRotation, ShippedConfigurationLosesNoLineWhileAChannelRuns) {
  if (!LogrotateInstalled()) GTEST_SKIP() << "logrotate is not installed (scripts/install-deps installs it)";
  struct Case {
    const char* label;
    bool force;
    std::string maxSize;
  };
  const Case cases[] = {{"Forced", true, ""}, {"BySize", false, "20k"}};
  const auto reference = dir_.Make("reference");
  std::filesystem::path referenceConfig;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto rotated = dir_.Make(std::string("rotated-") + c.label);
    std::filesystem::permissions(rotated, std::filesystem::perms(0755));
    const auto config = dir_.path() / (std::string("logrotate-") + c.label + ".conf");
    {
      std::ofstream out(config);
      out << ConfigFor(rotated, c.maxSize);
    }
    std::filesystem::permissions(config, std::filesystem::perms(0644));
    ASSERT_NE(ReadText(config).find(rotated.string() + "/*.KARVELIN.LOG {"), std::string::npos) << ReadText(config);
    if (!c.maxSize.empty()) {
      ASSERT_NE(ReadText(config).find("maxsize " + c.maxSize + "\n"), std::string::npos);
    }
    std::filesystem::remove(dir_.path() / "state");
    std::filesystem::remove(dir_.path() / "logrotate.err");

    if (referenceConfig.empty()) {
      referenceConfig = config;
      ASSERT_EQ(RunChannel(reference, config, 0), 0)
          << ReadText(dir_.path() / "s.out") << ReadText(dir_.path() / "r.out");
    }
    const int rotations = RunChannel(rotated, config, 6, c.force);
    ASSERT_GE(rotations, 2) << ReadText(dir_.path() / "logrotate.err") << ReadText(dir_.path() / "s.out")
                            << ReadText(dir_.path() / "r.out");
    EXPECT_EQ(ReadText(dir_.path() / "logrotate.err"), "");

    for (const std::string name : {"QM1.KARVELIN.LOG", "QM2.KARVELIN.LOG"}) {
      SCOPED_TRACE(name);
      int referenceFiles = 0;
      const std::vector<std::string> expected = LinesOfAllFiles(reference, name, &referenceFiles);
      ASSERT_EQ(referenceFiles, 1);
      ASSERT_GT(expected.size(), 15000u);
      int files = 0;
      const std::vector<std::string> found = LinesOfAllFiles(rotated, name, &files);
      // More than one file holds lines: after a rotation the library went on in a file of its own making.
      EXPECT_GE(files, 2);
      ASSERT_EQ(found.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(found[i], expected[i]) << "line " << i + 1;
      }
    }
  }
}

}  // namespace
}  // namespace karvelin::test
