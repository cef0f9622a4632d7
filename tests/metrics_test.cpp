// The metrics file: the counters of the exits' channels in Prometheus's text exposition format,
// read back with the prometheus_client package's own parser (Debian's python3-prometheus-client,
// run as a child process), after a fixed run of segments, while several threads write it, and
// when its folder is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/exit_state.h"
#include "base/faults.h"
#include "base/status.h"
#include "crypto/backend.h"
#include "exit/first_call.h"
#include "log/metrics.h"
#include "port/port.h"
#include "segment/profile2_segment.h"
#include "support/channel_fixture.h"
#include "support/exit_fixture.h"
#include "support/library_exit.h"
#include "support/profile2_end.h"

namespace karvelin::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMinute = 60'000;

// Prints every sample of every file named after it, one line each, as
// "<file index> <sample name> <labels> <value>", the labels sorted by name, each value as a JSON
// string, so that what the parser read back (escapes undone) can be compared as text; and every
// family as "<file index> family <name> <type>". A file that does not parse ends the run with an
// error.
constexpr char kParserScript[] = R"(
import json, sys
from prometheus_client.parser import text_string_to_metric_families
for index, path in enumerate(sys.argv[1:]):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for family in text_string_to_metric_families(text):
        print(index, "family", family.name, family.type)
        for sample in family.samples:
            labels = ",".join(k + "=" + json.dumps(v) for k, v in sorted(sample.labels.items()))
            value = sample.value
            print(index, sample.name, labels, int(value) if value == int(value) else value)
)";

// The Python that has Debian's parser, or empty.
std::string ParserPython() {
#ifdef _WIN32
  return {};
#else
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string probe = std::string(python) + " -c 'import prometheus_client.parser' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return python;
  }
  return {};
#endif
}

// What the parser read from `files`; false when it refused one of them.
bool Parse(const std::vector<fs::path>& files, const fs::path& scratch, std::vector<std::string>* lines) {
#ifdef _WIN32
  (void)files, (void)scratch, (void)lines;
  return false;  // ParserPython() finds none, and the cases skip before they get here
#else
  const fs::path script = scratch / "parse_metrics.py";
  std::ofstream(script) << kParserScript;
  std::string command = ParserPython() + " " + script.string();
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int rc = pclose(pipe);
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines->push_back(line);
  if (rc != 0) ADD_FAILURE() << "the parser refused a file:\n" << output;
  return rc == 0;
#endif
}

// The file's content; false when there is no file.
bool ReadWhole(const fs::path& file, std::string* text) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return false;
  text->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// The labels of a row as the parser prints them.
std::string Labels(const std::string& channel, const std::string& type, const std::string& partner,
                   const char* direction, const std::string& queueManager = "QM1") {
  std::string labels = "channel=\"" + channel + "\",";
  if (direction != nullptr) labels += std::string("direction=\"") + direction + "\",";
  return labels + "partner=\"" + partner + "\",pid=\"" + std::to_string(port::ProcessId()) + "\",qmgr=\"" +
         queueManager + "\",type=\"" + type + "\"";
}

const char* const kFamilies[] = {
    "karvelin_handshakes_passed counter",
    "karvelin_handshakes_refused counter",
    "karvelin_segments_sealed counter",
    "karvelin_segments_opened counter",
    "karvelin_segments_unsealed counter",
    "karvelin_segments_refused counter",
    "karvelin_bytes counter",
    "karvelin_last_refusal_status gauge",
    "karvelin_last_refusal_timestamp_seconds gauge",
};

// The samples of the file at index 0, without the refusal's time (checked on its own), and whether
// every family is there.
std::set<std::string> SamplesOf(const std::vector<std::string>& parsed, std::string* refusalTime = nullptr) {
  std::set<std::string> samples;
  std::set<std::string> families;
  for (const std::string& line : parsed) {
    if (line.rfind("0 family ", 0) == 0) {
      families.insert(line.substr(9));
    } else if (line.rfind("0 karvelin_last_refusal_timestamp_seconds ", 0) == 0) {
      if (refusalTime != nullptr) *refusalTime = line.substr(line.rfind(' ') + 1);
    } else if (line.rfind("0 ", 0) == 0) {
      samples.insert(line.substr(2));
    }
  }
  EXPECT_EQ(families, std::set<std::string>(std::begin(kFamilies), std::end(kFamilies)));
  return samples;
}

class MetricsTest : public ExitFixture {
 protected:
  void SetUp() override {
    ExitFixture::SetUp();
    if (IsSkipped()) return;
    python_ = ParserPython();
    if (python_.empty()) {
      GTEST_SKIP() << "no Prometheus text-format parser: install Debian's python3-prometheus-client "
                      "(scripts/install-deps)";
    }
    ForgetMetrics();
  }
  void TearDown() override {
    GetExitState().metricsDirectory[0] = '\0';
    ForgetMetrics();
  }
  // Turns the file on in `folder` (created unless told not to).
  void MetricsIn(const fs::path& folder, bool create = true) {
    if (create) fs::create_directories(folder);
    const std::string prefix = (folder / "").string();
    ASSERT_LT(prefix.size(), kPathBufferSize);
    std::memcpy(GetExitState().metricsDirectory, prefix.c_str(), prefix.size() + 1);
  }
  fs::path File() const { return MetricsFilePath(); }

  std::string python_;
};

// A profile-2 channel end through its three exits: the counters after the send exit's summary, and
// after the channel's end, each as the parser reads them back.
TEST_F(MetricsTest, Profile2ChannelCountsEachDirectionAtItsSummaryAndItsEnd) {
  if (!faults::kCompiledIn) GTEST_SKIP() << "the clock moves only in a build with the fault seam";
  if (!backend::kHasProfile2) GTEST_SKIP() << "no profile 2 in this build";
  Profile2Pairing pairing = ToQm2Pairing();
  ASSERT_EQ(StartProfile2LibraryEnd(&pairing, "PROFILE2"), status::kOk);
  GetExitState().summaryMinutes = 15;
  MetricsIn(dir_.path() / "metrics");
  EXPECT_EQ(File(),
            (dir_.path() / "metrics" / ("QM1.KARVELIN." + std::to_string(port::ProcessId()) + ".prom")).string());

  Profile2LibraryChannel channel(pairing);
  ASSERT_TRUE(channel.Start());
  auto seal = [&](std::size_t length) { EXPECT_EQ(channel.Seal(length), MQXCC_OK); };
  auto sealedByPartner = [&](std::size_t length) { return channel.SealedByPartner(length); };
  auto open = [&](const std::vector<std::uint8_t>& sealed) { return channel.Open(sealed); };
  const std::string type = "MQCHT_RECEIVER";
  const std::string exchange = Labels("TO.QM2", type, "QM2", nullptr);
  const std::string sending = Labels("TO.QM2", type, "QM2", "send");
  const std::string receiving = Labels("TO.QM2", type, "QM2", "receive");

  // The send exit: three segments in its first 16 minutes, then one more; the receive exit's first
  // segment shows its row with zeros.
  seal(300);
  seal(1000);
  faults::ShiftClock(16 * kMinute);
  seal(40);
  seal(10);
  EXPECT_EQ(open(sealedByPartner(300)), MQXCC_OK);
  std::vector<std::string> parsed;
  ASSERT_TRUE(Parse({File()}, dir_.path(), &parsed));
  EXPECT_EQ(SamplesOf(parsed), (std::set<std::string>{
                                   "karvelin_handshakes_passed_total " + exchange + " 0",
                                   "karvelin_handshakes_refused_total " + exchange + " 0",
                                   "karvelin_segments_sealed_total " + sending + " 3",
                                   "karvelin_segments_unsealed_total " + sending + " 0",
                                   "karvelin_segments_refused_total " + sending + " 0",
                                   "karvelin_bytes_total " + sending + " 1340",
                                   "karvelin_segments_opened_total " + receiving + " 0",
                                   "karvelin_segments_unsealed_total " + receiving + " 0",
                                   "karvelin_segments_refused_total " + receiving + " 0",
                                   "karvelin_bytes_total " + receiving + " 0",
                               }));

  // The receive exit: two more, then a segment altered on the way and one after it, both refused;
  // then the channel ends.
  EXPECT_EQ(open(sealedByPartner(500)), MQXCC_OK);
  faults::ShiftClock(15 * kMinute);
  EXPECT_EQ(open(sealedByPartner(20)), MQXCC_OK);
  std::vector<std::uint8_t> altered = sealedByPartner(400);
  altered[100] ^= 0x01;
  EXPECT_EQ(open(altered), MQXCC_CLOSE_CHANNEL);
  const auto refusedAt = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_EQ(open(sealedByPartner(30)), MQXCC_CLOSE_CHANNEL);
  channel.send.Call(MQXR_TERM);
  channel.receive.Call(MQXR_TERM);
  agent::EndChannel({&channel.security});

  parsed.clear();
  ASSERT_TRUE(Parse({File()}, dir_.path(), &parsed));
  std::string refusalTime;
  EXPECT_EQ(SamplesOf(parsed, &refusalTime),
            (std::set<std::string>{
                "karvelin_handshakes_passed_total " + exchange + " 1",
                "karvelin_handshakes_refused_total " + exchange + " 0",
                "karvelin_segments_sealed_total " + sending + " 4",
                "karvelin_segments_unsealed_total " + sending + " 0",
                "karvelin_segments_refused_total " + sending + " 0",
                "karvelin_bytes_total " + sending + " 1350",
                "karvelin_segments_opened_total " + receiving + " 3",
                "karvelin_segments_unsealed_total " + receiving + " 0",
                "karvelin_segments_refused_total " + receiving + " 2",
                "karvelin_bytes_total " + receiving + " 895",
                "karvelin_last_refusal_status " + receiving + " " + std::to_string(status::kProfile2SessionEnded),
            }));
  const std::int64_t time = std::stoll(refusalTime);
  EXPECT_GE(time, refusedAt);
  EXPECT_LE(time, refusedAt + 60);
  // Nothing but the file itself is left in the folder.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "metrics")) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{File()});
}

// Label values as the format escapes them (backslash, double quote, line feed), read back as they
// were; an exchange's outcomes counted.
TEST_F(MetricsTest, LabelValuesAreEscapedAndReadBackAsGiven) {
  ASSERT_TRUE(EnsureExitState(ChannelDefinition()));
  MetricsIn(dir_.path() / "metrics");
  struct Case {
    const char* partner;
    const char* parsed;  // as JSON prints it
  } const cases[] = {
      {"QM2", "\"QM2\""},    {"Q\"M", "\"Q\\\"M\""}, {"Q\\M", "\"Q\\\\M\""},
      {"Q\nM", "\"Q\\nM\""}, {"", "\"\""},           {"Q M}{,=", "\"Q M}{,=\""},
  };
  for (const Case& c : cases) {
    ReportHandshake("C", "MQCHT_SENDER", c.partner, HandshakeReport::kStarted);
    ReportHandshake("C", "MQCHT_SENDER", c.partner, HandshakeReport::kPassed);
    ReportHandshake("C", "MQCHT_SENDER", c.partner, HandshakeReport::kRefused);
    ReportHandshake("C", "MQCHT_SENDER", c.partner, HandshakeReport::kRefused);
  }
  std::vector<std::string> parsed;
  ASSERT_TRUE(Parse({File()}, dir_.path(), &parsed));
  std::set<std::string> expected;
  const std::string pid = std::to_string(port::ProcessId());
  for (const Case& c : cases) {
    const std::string labels =
        std::string("channel=\"C\",partner=") + c.parsed + ",pid=\"" + pid + "\",qmgr=\"QM1\",type=\"MQCHT_SENDER\"";
    expected.insert("karvelin_handshakes_passed_total " + labels + " 1");
    expected.insert("karvelin_handshakes_refused_total " + labels + " 2");
  }
  EXPECT_EQ(SamplesOf(parsed), expected);
}

// Channels of one process write the file from several threads while another reads it: every
// content read is a whole file that parses, with every family, and the last has every channel's
// count.
TEST_F(MetricsTest, AReaderNeverSeesATornFile) {
  ASSERT_TRUE(EnsureExitState(ChannelDefinition()));
  MetricsIn(dir_.path() / "metrics");
  constexpr int kChannels = 4;
  constexpr int kReports = 150;
  std::atomic<bool> writing{true};
  std::set<std::string> seen;
  std::thread reader([&] {
    while (writing.load()) {
      std::string text;
      if (ReadWhole(File(), &text) && seen.size() < 40) seen.insert(std::move(text));
    }
  });
  std::vector<std::thread> writers;
  for (int channel = 0; channel < kChannels; ++channel) {
    writers.emplace_back([channel] {
      const std::string name = "CH." + std::to_string(channel);
      for (int i = 0; i < kReports; ++i) {
        SegmentReport report;
        report.direction = i % 2 == 0 ? MetricsDirection::kSend : MetricsDirection::kReceive;
        report.protectedSegments = 1;
        report.bytes = 1000;
        ReportSegments(name.c_str(), "MQCHT_SENDER", "QM2", report);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  writing = false;
  reader.join();
  ASSERT_FALSE(seen.empty());
  std::vector<fs::path> snapshots;
  for (const std::string& text : seen) {
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << "a file read whole ends in its line end:\n" << text;
    snapshots.push_back(dir_.path() / ("snapshot" + std::to_string(snapshots.size())));
    std::ofstream(snapshots.back(), std::ios::binary) << text;
  }
  snapshots.insert(snapshots.begin(), File());
  std::vector<std::string> parsed;
  ASSERT_TRUE(Parse(snapshots, dir_.path(), &parsed));
  // Every snapshot has every family.
  std::map<std::string, std::size_t> familiesPerFile;
  for (const std::string& line : parsed) {
    if (line.find(" family ") != std::string::npos) ++familiesPerFile[line.substr(0, line.find(' '))];
  }
  EXPECT_EQ(familiesPerFile.size(), snapshots.size());
  for (const auto& [file, families] : familiesPerFile) EXPECT_EQ(families, std::size(kFamilies)) << file;
  std::set<std::string> expected;
  for (int channel = 0; channel < kChannels; ++channel) {
    for (const char* direction : {"send", "receive"}) {
      const std::string labels = Labels("CH." + std::to_string(channel), "MQCHT_SENDER", "QM2", direction);
      const std::string half = std::to_string(kReports / 2);
      expected.insert(
          std::string(direction[0] == 's' ? "karvelin_segments_sealed_total " : "karvelin_segments_opened_total ") +
          labels + " " + half);
      expected.insert("karvelin_segments_unsealed_total " + labels + " 0");
      expected.insert("karvelin_segments_refused_total " + labels + " 0");
      expected.insert("karvelin_bytes_total " + labels + " " + std::to_string(kReports / 2 * 1000));
    }
  }
  EXPECT_EQ(SamplesOf(parsed), expected);
}

// A folder that is missing: told once with the system's reason, not again while it stays missing,
// and again after a write that worked; the channel is not touched.
TEST_F(MetricsTest, AFileThatCannotBeWrittenIsToldOncePerFailure) {
  ASSERT_TRUE(EnsureExitState(ChannelDefinition()));
  const fs::path folder = dir_.path() / "metrics";
  MetricsIn(folder, false);
  const std::size_t before = WithoutBanner(LogOf("QM1")).size();
  const std::string failed =
      Line("ZOL9865E", "QM1",
           "Metrics file " + File().string() +
               " cannot be written: No such file or directory; the channels run on without it\n");
  DirectCall call(MQXT_CHANNEL_SEND_EXIT, MQXR_XMIT, ChannelDefinition());
  call.SetData(std::vector<std::uint8_t>(100, 0x41));
  call.Run();
  EXPECT_EQ(call.parms.ExitResponse, MQXCC_OK);
  ReportHandshake("C", "MQCHT_SENDER", "QM2", HandshakeReport::kPassed);
  fs::create_directories(folder);
  ReportHandshake("C", "MQCHT_SENDER", "QM2", HandshakeReport::kPassed);
  EXPECT_TRUE(fs::exists(File()));
  fs::remove_all(folder);
  ReportHandshake("C", "MQCHT_SENDER", "QM2", HandshakeReport::kPassed);
  ReportHandshake("C", "MQCHT_SENDER", "QM2", HandshakeReport::kPassed);
  const std::string callLine = Line("ZOL9410I", "QM1", ">>>>> Send message exit started\n");
  EXPECT_EQ(LinesAfter(WithoutBanner(LogOf("QM1")), before), (std::vector<std::string>{callLine, failed, failed}));
  // The instance ends, as MQ ends it, and lets go of its record.
  call.parms.ExitReason = MQXR_TERM;
  call.Run();
}

// Two queue managers' libraries in this process, each with its own file: a profile-1 exchange that
// passes, then one whose challenge is changed on its way; each end's security exit counts how its
// exchanges came out.
class ExchangeMetricsTest : public TwoQueueManagers {
 protected:
  void SetUp() override {
    if (ParserPython().empty()) {
      GTEST_SKIP() << "no Prometheus text-format parser: install Debian's python3-prometheus-client "
                      "(scripts/install-deps)";
    }
    TwoQueueManagers::SetUp();
    fs::create_directories(dir_.path() / "metrics");
    SetEnv(kMetricsDirectoryVariable, (dir_.path() / "metrics" / "").string());
  }
  fs::path FileOf(const std::string& queueManager) const {
    return dir_.path() / "metrics" / (queueManager + ".KARVELIN." + std::to_string(port::ProcessId()) + ".prom");
  }
};

TEST_F(ExchangeMetricsTest, EachEndCountsItsExchangesPassedAndRefused) {
  for (const bool changed : {false, true}) {
    MQCD sender = Definition("QM1", MQCHT_SENDER);
    MQCD receiver = Definition("QM2", MQCHT_RECEIVER);
    auto senderSecurity = Exit(1, MQXT_CHANNEL_SEC_EXIT, &sender);
    auto receiverSecurity = Exit(2, MQXT_CHANNEL_SEC_EXIT, &receiver);
    const agent::DialogResult result =
        agent::RunSecurityDialog({.channelType = MQCHT_RECEIVER, .security = receiverSecurity.get()},
                                 {.channelType = MQCHT_SENDER, .security = senderSecurity.get()},
                                 [&](MQLONG from, std::vector<std::uint8_t>& message) {
                                   if (changed && from == MQCHT_RECEIVER) message.at(200) ^= 0x01;
                                 });
    EXPECT_EQ(result.completed, !changed) << result.Describe();
    agent::EndChannel({senderSecurity.get(), receiverSecurity.get()});
  }
  std::vector<std::string> parsed;
  ASSERT_TRUE(Parse({FileOf("QM1")}, dir_.path(), &parsed));
  const std::string atSender = Labels("TO.QM2", "MQCHT_SENDER", "QM2", nullptr);
  EXPECT_EQ(SamplesOf(parsed), (std::set<std::string>{"karvelin_handshakes_passed_total " + atSender + " 1",
                                                      "karvelin_handshakes_refused_total " + atSender + " 1"}));
  // The receiving end answered the changed challenge's refusal with nothing more: its exchange did
  // not finish, and counts as neither.
  parsed.clear();
  ASSERT_TRUE(Parse({FileOf("QM2")}, dir_.path(), &parsed));
  const std::string atReceiver = Labels("TO.QM2", "MQCHT_RECEIVER", "QM1", nullptr, "QM2");
  EXPECT_EQ(SamplesOf(parsed), (std::set<std::string>{"karvelin_handshakes_passed_total " + atReceiver + " 1",
                                                      "karvelin_handshakes_refused_total " + atReceiver + " 0"}));
}
}  // namespace
}  // namespace karvelin::test
