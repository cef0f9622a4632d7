// The JSON lines of the log: each one object that a real JSON parser reads, with the fields of its
// line, the call it was written in, and the twin of every text line where both forms are written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/exit_state.h"
#include "log/log.h"
#include "port/port.h"
#include "support/channel_fixture.h"
#include "support/exit_fixture.h"

namespace karvelin::test {
namespace {

using nlohmann::json;

// Every line of a JSON log, parsed; a line the parser refuses fails the test.
std::vector<json> ParseJsonLines(const std::filesystem::path& file) {
  std::vector<json> objects;
  for (const std::string& line : ReadLines(file)) {
    EXPECT_EQ(line.back(), '\n');
    try {
      objects.push_back(json::parse(line));
    } catch (const json::exception& error) {
      ADD_FAILURE() << file << ": " << error.what() << ": " << line;
    }
  }
  return objects;
}

// Every field of a line, with its type; the status only where the text prints one.
void ExpectFields(const json& object, const std::string& queueManager) {
  static const std::set<std::string> kFields = {"time", "host",    "qmgr",   "pid",    "tid", "channel",
                                                "type", "partner", "number", "letter", "text"};
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  std::set<std::string> expected = kFields;
  const std::string text = object.value("text", "");
  if (text.find("0x") != std::string::npos) expected.insert("status");
  EXPECT_EQ(keys, expected) << object.dump();
  static const std::regex kTime("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z$");
  EXPECT_TRUE(std::regex_match(object["time"].get<std::string>(), kTime)) << object.dump();
  EXPECT_EQ(object["host"], LocalHostName());
  EXPECT_EQ(object["qmgr"], queueManager);
  EXPECT_EQ(object["pid"], port::ProcessId());
  EXPECT_TRUE(object["tid"].is_number_unsigned()) << object.dump();
  for (const char* field : {"channel", "type", "partner", "text", "letter"}) {
    EXPECT_TRUE(object[field].is_string()) << field << ": " << object.dump();
  }
  EXPECT_TRUE(object["number"].is_number_unsigned() || object["number"].is_null()) << object.dump();
}

TEST(JsonStringTest, EscapesWhatJsonMustAndKeepsEveryByteReadable) {
  struct Row {
    const char* label;
    std::string bytes;
    std::string written;  // as the writer spells it
    std::string parsed;   // as a parser reads it back, in UTF-8
  };
  const Row rows[] = {
      {"plain", "TO.QM2", "\"TO.QM2\"", "TO.QM2"},
      {"empty", "", "\"\"", ""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
      {"named controls", "\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", "\n\r\t\b\f"},
      {"other controls and DEL", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\"", "\x01\x1f\x7f"},
      {"NUL", std::string("a\0b", 3), "\"a\\u0000b\"", std::string("a\0b", 3)},
      {"valid UTF-8 of two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a byte of no sequence", "A\xFF", "\"A\\u00ff\"", "A\xC3\xBF"},
      {"a stray continuation byte", "\x80", "\"\\u0080\"", "\xC2\x80"},
      {"a sequence cut short", "\xE2\x82", "\"\\u00e2\\u0082\"", "\xC3\xA2\xC2\x82"},
      {"a sequence cut short by its end", "x\xF0\x9F", "\"x\\u00f0\\u009f\"", "x\xC3\xB0\xC2\x9F"},
      {"an overlong NUL", "\xC0\x80", "\"\\u00c0\\u0080\"", "\xC3\x80\xC2\x80"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "\"\\u00e0\\u0080\\u00af\"", "\xC3\xA0\xC2\x80\xC2\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\"", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\"", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
      {"U+10FFFF itself", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string written = FormatJsonString(row.bytes);
    EXPECT_EQ(written, row.written);
    json parsed;
    ASSERT_NO_THROW(parsed = json::parse(written));
    EXPECT_EQ(parsed.get<std::string>(), row.parsed);
  }
}

TEST(FormatUtcMillisTest, IsoTimeInUtcToTheMillisecond) {
  const std::pair<long long, const char*> rows[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {1798425771999, "2026-12-28T02:42:51.999Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
  };
  for (const auto& [millis, expected] : rows) {
    EXPECT_EQ(FormatUtcMillis(std::chrono::system_clock::time_point(std::chrono::milliseconds(millis))), expected);
  }
}

// The library in this process, its log in the form the test sets.
class JsonLogTest : public ExitFixture {
 protected:
  std::filesystem::path JsonLog(const std::string& queueManager) const {
    return LogFolder() / (queueManager + ".KARVELIN.LOG.json");
  }
  // The process's first call, a message exit's (it writes 001 E), under `format`.
  void FirstCall(const char* format, agent::ChannelSettings settings = SenderSettings()) {
    SetEnv(kLogFormatVariable, format);
    definition_ = agent::MakeChannelDefinition(settings);
    Call(MQXT_CHANNEL_MSG_EXIT, MQXR_INIT, definition_);
  }
  MQCD definition_{};
};

// The lines of a call carry its channel; lines written outside one carry empty fields; a line
// that prints a status carries it, found from its format, wherever the text prints it.
TEST_F(JsonLogTest, BothFormsCarryTheSameLinesAndJsonNamesTheCallAndTheStatus) {
  FirstCall("both");
  EXPECT_EQ(GetExitState().logFormat, LogFormat::kBoth);
  LogMessage(Msg::kKeysUnreadable, ErrorCode(0x32));
  LogMessage(Msg::kProfile2MessageRefused, "TO.QM2", "MQCHT_SENDER", "QM2", 1, ErrorCode(0x0B12));
  LogMessage(Msg::kProfile2PartnerRefusedHandshake, "TO.QM2", "MQCHT_SENDER", "QM2", ErrorCode(0x0B13));
  LogMessage(Msg::kProfile2CannotRun, "TO.QM2", "MQCHT_SENDER", "100% wrong 0x%04lX", ErrorCode(-1));
  LogMessage(Msg::kChannelStarts, "TO.QM2", "MQCHT_SENDER", "QM2");

  const std::vector<std::string> text = ReadLines(QueueManagerLog("QM1"));
  const std::vector<json> lines = ParseJsonLines(JsonLog("QM1"));
  ASSERT_EQ(lines.size(), 8u);
  ASSERT_EQ(text.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectFields(lines[i], "QM1");
    const std::string prefixed = WithoutTimestamp(text[i]);
    char letter[2] = {lines[i]["letter"].get<std::string>()[0], '\0'};
    char identifier[16];
    std::snprintf(identifier, sizeof identifier, "ZOL9%03d%s", lines[i]["number"].get<int>(), letter);
    EXPECT_EQ(prefixed, Line(identifier, "QM1", lines[i]["text"].get<std::string>() + "\n"));
    EXPECT_EQ(lines[i]["tid"], port::ThreadId());
  }
  // Banner, version and 001 E were written in the first call, the rest outside any call.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i]["channel"], "TO.QM2");
    EXPECT_EQ(lines[i]["type"], "MQCHT_SENDER");
    EXPECT_EQ(lines[i]["partner"], "");
  }
  EXPECT_EQ(lines[2]["number"], 1);
  for (std::size_t i = 3; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["channel"], "");
    EXPECT_EQ(lines[i]["type"], "");
    EXPECT_EQ(lines[i]["partner"], "");
  }
  EXPECT_EQ(lines[3]["status"], "0x0032");
  EXPECT_EQ(lines[4]["status"], "0x0B12");
  EXPECT_EQ(lines[5]["status"], "0x0B13");
  EXPECT_EQ(lines[6]["status"], "0xFFFFFFFF");
  EXPECT_EQ(lines[6]["text"],
            "Channel TO.QM2 of type MQCHT_SENDER: profile 2 cannot run: 100% wrong 0x%04lX; the channel is not "
            "started. Error code: 0xFFFFFFFF");
  EXPECT_FALSE(lines[7].contains("status"));
}

#if !defined(_WIN32)
// Names MQ would not make are written as bytes the parser reads back: a quote, a backslash, a
// control byte and a byte that is no UTF-8, in the channel and the queue manager name. (Not on
// Windows, whose file names cannot hold the control byte the queue manager name gives the log.)
TEST_F(JsonLogTest, OddBytesInNamesKeepEveryLineValid) {
  agent::ChannelSettings settings = SenderSettings();
  settings.channelName = "A\"\\\xFF";
  settings.queueManagerName = "Q\x01\xC3";
  FirstCall("json", settings);
  EXPECT_FALSE(std::filesystem::exists(QueueManagerLog("Q\x01\xC3")));
  const std::vector<json> lines = ParseJsonLines(JsonLog("Q\x01\xC3"));
  ASSERT_EQ(lines.size(), 3u);
  for (const json& line : lines) {
    EXPECT_EQ(line["channel"], "A\"\\\xC3\xBF");
    EXPECT_EQ(line["qmgr"], "Q\x01\xC3\x83");
  }
}
#endif

// The text form alone writes no JSON file; the JSON form alone no text file.
TEST_F(JsonLogTest, EachFormWritesOnlyItsOwnFile) {
  FirstCall("text");
  EXPECT_EQ(LogOf("QM1").size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(JsonLog("QM1")));
}

TEST_F(JsonLogTest, JsonAloneWritesNoTextFile) {
  FirstCall("json");
  EXPECT_FALSE(std::filesystem::exists(QueueManagerLog("QM1")));
  const std::vector<json> lines = ParseJsonLines(JsonLog("QM1"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["number"], 400);
  EXPECT_EQ(lines[0]["text"], "*********** ChannelExit started ***********");
  EXPECT_EQ(lines[1]["number"], 810);
  EXPECT_EQ(lines[2]["text"], "Channel message exit will not be handled here");
}

// A JSON file that does not open sends its lines down the same chain as the text lines: to the
// default log's JSON file, told there as JSON lines; the text log is not touched by it.
TEST_F(JsonLogTest, JsonFileThatDoesNotOpenGoesToTheDefaultLogsJsonFile) {
  std::filesystem::create_directories(JsonLog("QM1"));  // a folder where the file should be
  FirstCall("both");
  LogMessage(Msg::kOpenFailed, ErrorCode(0x0A01));
  EXPECT_EQ(LogOf("QM1").size(), 4u);
  const std::filesystem::path defaultJson = DefaultLog().string() + ".json";
  const std::vector<json> lines = ParseJsonLines(defaultJson);
  std::vector<int> numbers;
  for (const json& line : lines) {
    ExpectFields(line, "QM1");
    numbers.push_back(line["number"].get<int>());
  }
  // As the text chain tells it: the failure first, then the banner that the first line brought.
  EXPECT_EQ(numbers, (std::vector<int>{40, 842, 843, 400, 810, 1, 69}));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0]["text"], "Error opening logfile " + JsonLog("QM1").string() + ".");
  EXPECT_EQ(lines[6]["status"], "0x0A01");
}

// The JSON file rotates as the text log does: renamed, the next line opens the name anew; every
// line is in one of the two files, whole, in order, with its text twin.
TEST_F(JsonLogTest, RenamedJsonFileIsOpenedAnewAtTheNextLine) {
  FirstCall("both");
  const std::filesystem::path rotated = JsonLog("QM1").string() + ".1";
  std::filesystem::rename(JsonLog("QM1"), rotated);
  LogMessage(Msg::kOpenFailed, ErrorCode(0x0A01));
  LogMessage(Msg::kCallFailed);
  const std::vector<json> before = ParseJsonLines(rotated);
  const std::vector<json> after = ParseJsonLines(JsonLog("QM1"));
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(before[2]["number"], 1);
  EXPECT_EQ(after[0]["number"], 69);
  EXPECT_EQ(after[1]["number"], 2);
  EXPECT_EQ(LogOf("QM1").size(), 5u);
  EXPECT_FALSE(std::filesystem::exists(DefaultLog().string() + ".json"));
}

#if !defined(_WIN32)
// The shipped rotation recipe, run by the real logrotate on a folder of the test's own, rotates
// the JSON file with the text log: the lines before it in the rotated files, the lines after it in
// new ones, every JSON line whole.
TEST_F(JsonLogTest, ShippedRecipeRotatesTheJsonFileWithTheTextLog) {
  if (RunCommand("command -v logrotate > /dev/null 2>&1") != 0) GTEST_SKIP() << "logrotate is not installed";
  FirstCall("both");
  std::string config = ReadText(std::string(KARVELIN_DOCS_DIR) + "/logrotate/karvelin");
  for (std::size_t at; (at = config.find("/var/mqm/karvelin/logs/")) != std::string::npos;) {
    config.replace(at, std::strlen("/var/mqm/karvelin/logs/"), (LogFolder() / "").string());
  }
  config = std::regex_replace(config, std::regex("\\n\\s*su [^\\n]*"), "");
  const std::filesystem::path configFile = dir_.path() / "logrotate.conf";
  {
    std::ofstream out(configFile);
    out << config;
  }
  std::filesystem::permissions(configFile, std::filesystem::perms(0644));
  ASSERT_EQ(RunCommand("logrotate -f -s '" + (dir_.path() / "state").string() + "' '" + configFile.string() + "'"), 0);
  LogMessage(Msg::kOpenFailed, ErrorCode(0x0A01));
  const std::vector<json> rotated = ParseJsonLines(JsonLog("QM1").string() + ".1");
  const std::vector<json> fresh = ParseJsonLines(JsonLog("QM1"));
  ASSERT_EQ(rotated.size(), 3u);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0]["status"], "0x0A01");
  EXPECT_EQ(ReadLines(QueueManagerLog("QM1").string() + ".1").size(), 3u);
  EXPECT_EQ(LogOf("QM1").size(), 1u);
}
#endif

// Every thread's lines carry its own thread id.
TEST_F(JsonLogTest, EachThreadsLinesCarryItsId) {
  FirstCall("json");
  std::uint64_t ids[2] = {};
  std::thread first([&] {
    ids[0] = port::ThreadId();
    LogMessage(Msg::kCallFailed);
  });
  first.join();
  std::thread second([&] {
    ids[1] = port::ThreadId();
    LogMessage(Msg::kCallFailed);
  });
  second.join();
  const std::vector<json> lines = ParseJsonLines(JsonLog("QM1"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3]["tid"], ids[0]);
  EXPECT_EQ(lines[4]["tid"], ids[1]);
  EXPECT_NE(ids[0], ids[1]);
}

// Threads that write at once, both forms: every JSON line whole and parsed, one for each text line,
// each with the id of the thread that wrote it, in the call each thread is in.
TEST_F(JsonLogTest, ConcurrentLinesAreWholeInBothForms) {
  FirstCall("both");
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  std::vector<std::uint64_t> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ids[t] = port::ThreadId();
      const MQCD definition = agent::MakeChannelDefinition(SenderSettings());
      for (int i = 0; i < kLines; ++i) Call(MQXT_CHANNEL_MSG_EXIT, MQXR_INIT, definition);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<json> lines = ParseJsonLines(JsonLog("QM1"));
  ASSERT_EQ(lines.size(), 3u + kThreads * kLines);
  EXPECT_EQ(ReadLines(QueueManagerLog("QM1")).size(), lines.size());
  std::map<std::uint64_t, int> perThread;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    ExpectFields(lines[i], "QM1");
    EXPECT_EQ(lines[i]["number"], 1);
    EXPECT_EQ(lines[i]["channel"], "TO.QM2");
    perThread[lines[i]["tid"].get<std::uint64_t>()]++;
  }
  for (const std::uint64_t id : ids) EXPECT_EQ(perThread[id], kLines);
}

// Both ends of a channel under DEBUG, both forms: every text line, dump rows too, has its JSON
// twin at the same place, with the same number, letter and text, and the call's channel; a line
// that prints a status carries it.
class JsonChannelTest : public TwoQueueManagers {
 protected:
  // Runs TO.QM2 for two messages, the second segment forged on its way when `forge`, and
  // returns how many lines of QM2 carry a status.
  std::size_t RunAndCompare(bool forge) {
    SetEnv(kLogFormatVariable, "both");
    auto sending = MakeEnd(1, MQCHT_SENDER);
    auto receiving = MakeEnd(2, MQCHT_RECEIVER);
    const auto dialog = agent::RunSecurityDialog(sending->Exits(), receiving->Exits());
    EXPECT_TRUE(dialog.completed) << dialog.Describe();
    for (agent::ExitInstance* exit :
         {sending->send.get(), sending->receive.get(), receiving->send.get(), receiving->receive.get()}) {
      EXPECT_EQ(exit->Call(MQXR_INIT).exitResponse, MQXCC_OK);
    }
    const std::vector<std::vector<std::uint8_t>> messages = {std::vector<std::uint8_t>(1000, 0x41),
                                                             std::vector<std::uint8_t>(5000, 0x42)};
    const agent::TransferResult result = agent::CarryMessages(
        sending->Exits(), receiving->Exits(), messages, [forge](std::size_t index, std::vector<std::uint8_t>& segment) {
          if (forge && index == 1) segment[400] ^= 0x20;
        });
    EXPECT_EQ(result.ok, !forge) << result.error;
    for (agent::ExitInstance* exit : {sending->security.get(), receiving->security.get(), sending->send.get(),
                                      sending->receive.get(), receiving->send.get(), receiving->receive.get()}) {
      exit->Call(MQXR_TERM);
    }

    const std::regex prefixed("^ZOL9([0-9]{3})([IED]) ([^ ]*) (QM[12]) KARVELIN (.*\\n)$");
    std::size_t statuses = 0;
    for (const auto& [queueManager, type, partner] :
         {std::tuple{"QM1", "MQCHT_SENDER", "QM2"}, std::tuple{"QM2", "MQCHT_RECEIVER", "QM1"}}) {
      SCOPED_TRACE(queueManager);
      const std::vector<std::string> text = LogOf(queueManager);
      const std::vector<json> lines = ParseJsonLines(logs_ / (std::string(queueManager) + ".KARVELIN.LOG.json"));
      EXPECT_EQ(lines.size(), text.size());
      EXPECT_GT(lines.size(), 20u);
      std::size_t rows = 0;
      for (std::size_t i = 0; i < lines.size() && i < text.size(); ++i) {
        SCOPED_TRACE(text[i]);
        ExpectFields(lines[i], queueManager);
        EXPECT_EQ(lines[i]["channel"], "TO.QM2");
        EXPECT_EQ(lines[i]["type"], type);
        EXPECT_TRUE(lines[i]["partner"] == partner || lines[i]["partner"] == "") << lines[i].dump();
        std::smatch match;
        if (std::regex_match(text[i], match, prefixed)) {
          EXPECT_EQ(lines[i]["number"], std::stoi(match[1]));
          EXPECT_EQ(lines[i]["letter"], match[2].str());
          EXPECT_EQ(lines[i]["host"], match[3].str());
          EXPECT_EQ(lines[i]["text"].get<std::string>() + "\n", match[5].str());
          const std::size_t code = text[i].find("Error code: 0x");
          if (code != std::string::npos) {
            EXPECT_EQ(lines[i]["status"], text[i].substr(code + 12, text[i].size() - code - 13));
            if (std::string(queueManager) == "QM2") ++statuses;
          }
        } else {
          ++rows;  // a dump's row
          EXPECT_TRUE(lines[i]["number"].is_null());
          EXPECT_EQ(lines[i]["letter"], "D");
          EXPECT_EQ(lines[i]["text"].get<std::string>() + "\n", text[i]);
        }
      }
      // The receiving end dumps the length of every sealed segment it opens (a forged one too).
      EXPECT_EQ(rows, std::string(queueManager) == "QM2" ? 2u : 0u);
    }
    return statuses;
  }
};

TEST_F(JsonChannelTest, EveryTextLineHasItsJsonTwin) { EXPECT_EQ(RunAndCompare(false), 0u); }

TEST_F(JsonChannelTest, AForgedSegmentsLineCarriesItsStatus) {
  EXPECT_EQ(RunAndCompare(true), 1u);
  EXPECT_TRUE(Logged("QM2", "ZOL9069E", "Opening the transmission segment failed. Error code: 0x040B\n"));
}

}  // namespace
}  // namespace karvelin::test
