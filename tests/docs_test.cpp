// The administrators' guide against the code: the catalogue table of docs/log.md lists exactly the
// lines of the message table, docs/troubleshooting.md has a row for every status the exits can
// print in an "Error code" line, and every exit name in the guide names the library's file as the
// build makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/status.h"
#include "log/messages.h"
#include "support/test_support.h"

namespace karvelin::test {
namespace {

const std::string kDocsDir = KARVELIN_DOCS_DIR;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The cells of a Markdown table row "| a | b | c |", trimmed. Only the first `count` cells are
// split off; the rest of the row stays in the last cell.
std::vector<std::string> Cells(const std::string& row, std::size_t count) {
  std::vector<std::string> cells;
  std::size_t at = row.find('|');
  if (at == std::string::npos) return cells;
  ++at;
  while (cells.size() + 1 < count) {
    const std::size_t next = row.find('|', at);
    if (next == std::string::npos) break;
    cells.push_back(Trim(row.substr(at, next - at)));
    at = next + 1;
  }
  cells.push_back(Trim(row.substr(at)));
  return cells;
}

std::string Unquote(const std::string& cell) {
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
  return cell;
}

bool IsSeparatorRow(const std::string& line) { return std::regex_match(line, std::regex(R"(\|(\s*:?-+:?\s*\|)+)")); }

// The body rows of every table whose header row starts with `header` (compared without blanks),
// with the line number of each.
std::vector<std::pair<int, std::string>> TableRows(const std::vector<std::string>& lines, const std::string& header) {
  const auto squeeze = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  std::vector<std::pair<int, std::string>> rows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (squeeze(lines[i]).rfind(squeeze(header), 0) != 0) continue;
    std::size_t j = i + 1;
    if (j < lines.size() && IsSeparatorRow(lines[j])) ++j;
    for (; j < lines.size() && Trim(lines[j]).starts_with('|'); ++j) {
      rows.emplace_back(static_cast<int>(j + 1), lines[j]);
    }
    i = j;
  }
  return rows;
}

using Entry = std::tuple<int, char, std::string>;

std::string Describe(const Entry& entry) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", std::get<0>(entry));
  return std::string(number) + " " + std::get<1>(entry) + " \"" + std::get<2>(entry) + "\"";
}

// How many times each entry occurs.
std::map<Entry, int> Count(const std::vector<Entry>& entries) {
  std::map<Entry, int> counts;
  for (const Entry& entry : entries) ++counts[entry];
  return counts;
}

// "a" minus "b", as a multiset, one line per entry left over.
std::string Difference(const std::map<Entry, int>& a, const std::map<Entry, int>& b) {
  std::string lines;
  for (const auto& [entry, count] : a) {
    const auto found = b.find(entry);
    const int left = count - (found == b.end() ? 0 : found->second);
    for (int i = 0; i < left; ++i) lines += "  " + Describe(entry) + "\n";
  }
  return lines;
}

TEST(DocsTest, LogCatalogueListsEveryLineOfTheMessageTable) {
  const std::string path = kDocsDir + "/log.md";
  const std::vector<std::string> lines = Lines(ReadText(path));
  ASSERT_FALSE(lines.empty()) << path << " cannot be read";
  // The catalogue may be split into several tables, each with this header.
  const auto rows = TableRows(lines, "| Number | Severity | Text |");
  ASSERT_FALSE(rows.empty()) << path << " has no table headed \"| Number | Severity | Text |\"";

  std::vector<Entry> documented;
  for (const auto& [lineNumber, row] : rows) {
    const std::vector<std::string> cells = Cells(row, 4);
    ASSERT_EQ(cells.size(), 4u) << path << ":" << lineNumber << ": too few cells: " << row;
    ASSERT_TRUE(std::regex_match(cells[0], std::regex("[0-9]{3}")))
        << path << ":" << lineNumber << ": the number is not three digits: " << cells[0];
    ASSERT_TRUE(cells[1] == "I" || cells[1] == "E" || cells[1] == "D")
        << path << ":" << lineNumber << ": the severity is not I, E or D: " << cells[1];
    ASSERT_TRUE(cells[2].size() >= 2 && cells[2].front() == '`' && cells[2].back() == '`')
        << path << ":" << lineNumber << ": the text is not in backquotes: " << cells[2];
    documented.emplace_back(std::stoi(cells[0]), cells[1][0], Unquote(cells[2]));
  }

  std::vector<Entry> catalogue;
  for (const MessageSpec& message : MessageCatalogue()) {
    std::string text = message.text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    catalogue.emplace_back(message.number, message.severity, text);
  }

  const std::string missing = Difference(Count(catalogue), Count(documented));
  const std::string extra = Difference(Count(documented), Count(catalogue));
  EXPECT_TRUE(missing.empty()) << "message table entries missing from " << path << ":\n" << missing;
  EXPECT_TRUE(extra.empty()) << path << " lists entries the message table does not have:\n" << extra;
}

TEST(DocsTest, LogExplainsTheStandardOutputBanner) {
  const std::string path = kDocsDir + "/log.md";
  std::string banner = kStdoutBanner;
  banner.replace(banner.find("%s"), 2, "<host>");
  banner.pop_back();  // the line end
  EXPECT_NE(ReadText(path).find(banner), std::string::npos) << path << " does not show the line \"" << banner << "\"";
}

// Statuses no exit can print. Only the builders of key files return kNameDoesNotFit, and only the
// key tool and the tests build key files (the tool says which name is wrong in its own words); the
// exits only read them. troubleshooting.md explains the exits' lines, so it has no row for these.
constexpr int kNotPrintedByTheExits[] = {status::kNameDoesNotFit};

bool PrintedByTheExits(int status) {
  return std::ranges::find(kNotPrintedByTheExits, status) == std::end(kNotPrintedByTheExits);
}

// A status as an "Error code: 0x%04lX" line prints it.
std::string Printed(int status) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%04lX", ErrorCode(status));
  return text;
}

TEST(DocsTest, TroubleshootingHasARowForEveryStatus) {
  const std::string path = kDocsDir + "/troubleshooting.md";
  const std::vector<std::string> lines = Lines(ReadText(path));
  ASSERT_FALSE(lines.empty()) << path << " cannot be read";

  // The status tables are headed "| Code |"; each of their rows starts with the code as the log
  // prints it, in backquotes.
  const auto rows = TableRows(lines, "| Code |");
  ASSERT_FALSE(rows.empty()) << path << " has no table headed \"| Code |\"";
  std::multiset<std::string> documented;
  const std::regex codeCell("`(0x[0-9A-F]+)`");
  for (const auto& [lineNumber, row] : rows) {
    const std::vector<std::string> cells = Cells(row, 2);
    std::smatch match;
    ASSERT_TRUE(!cells.empty() && std::regex_match(cells[0], match, codeCell))
        << path << ":" << lineNumber << ": the first cell is not a code like `0x0002`: " << row;
    documented.insert(match[1].str());
  }
  std::set<std::string> expected;
  std::set<std::string> notPrinted;
  for (int status : status::AllStatuses()) (PrintedByTheExits(status) ? expected : notPrinted).insert(Printed(status));

  std::string missing;
  for (const std::string& code : expected) {
    if (documented.count(code) == 0) missing += "  " + code + "\n";
  }
  std::string extra;
  for (const std::string& code : std::set<std::string>(documented.begin(), documented.end())) {
    if (notPrinted.count(code) != 0) {
      extra += "  " + code + " (no exit prints it)\n";
    } else if (expected.count(code) == 0) {
      extra += "  " + code + " (not a status of base/status.h)\n";
    }
    if (documented.count(code) > 1) extra += "  " + code + " (" + std::to_string(documented.count(code)) + " rows)\n";
  }
  EXPECT_TRUE(missing.empty()) << path << " has no row for these statuses:\n" << missing;
  EXPECT_TRUE(extra.empty()) << path << " has rows that do not match one status each:\n" << extra;
}

// The library's file names as the build makes them (src/CMakeLists.txt) and the guide installs them.
constexpr const char* kLinuxLibrary = "libkarvelin.so";
constexpr const char* kWindowsLibrary = "karvelin.dll";

// MQ takes the library in an exit name as the name of a file, so every exit name in README.md and
// the guide, and every exit attribute of a definition there, names the file exactly as it is
// installed: a Linux path names libkarvelin.so, a Windows path karvelin.dll, a bare name either.
TEST(DocsTest, ExitNamesNameTheLibraryFileAsInstalled) {
  std::vector<std::filesystem::path> files = {kDocsDir + "/../README.md"};
  for (const auto& entry : std::filesystem::directory_iterator(kDocsDir)) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  const std::regex attribute(R"(\b(SCYEXIT|SENDEXIT|RCVEXIT)\('([^']*)'\))");
  const std::regex exitName(R"(([^\s`'"(]*)\(ChannelExit\))");
  int attributes = 0;
  int names = 0;
  for (const auto& file : files) {
    const std::vector<std::string> lines = Lines(ReadText(file));
    ASSERT_FALSE(lines.empty()) << file << " cannot be read";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string where = file.filename().string() + ":" + std::to_string(i + 1) + ": ";
      const std::string& line = lines[i];
      for (std::sregex_iterator it(line.begin(), line.end(), attribute), end; it != end; ++it) {
        ++attributes;
        EXPECT_TRUE((*it)[2].str().ends_with("(ChannelExit)")) << where << (*it)[0].str();
      }
      for (std::sregex_iterator it(line.begin(), line.end(), exitName), end; it != end; ++it) {
        ++names;
        const std::string library = (*it)[1].str();
        const std::size_t slash = library.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? library : library.substr(slash + 1);
        if (library.find('/') != std::string::npos) {
          EXPECT_EQ(name, kLinuxLibrary) << where << (*it)[0].str();
        } else if (library.find('\\') != std::string::npos) {
          EXPECT_EQ(name, kWindowsLibrary) << where << (*it)[0].str();
        } else {
          EXPECT_TRUE(name == kLinuxLibrary || name == kWindowsLibrary) << where << (*it)[0].str();
        }
      }
    }
  }
  EXPECT_GT(attributes, 0) << "no SCYEXIT, SENDEXIT or RCVEXIT('...') found in the guide";
  EXPECT_GT(names, attributes) << "fewer exit names than exit attributes found in the guide";
}

// A check of the exchange by message numbers alone passes a failed channel: the receive exit's
// start line ">>>>> Receive message exit started" is a 420 I too. The guide checks the exchange by
// the text of its lines ("passed security check successfully"), never as "420 I and 421 I".
TEST(DocsTest, TheExchangeIsCheckedByItsTextNotByItsNumbers) {
  std::vector<std::filesystem::path> files = {kDocsDir + "/../README.md"};
  for (const auto& entry : std::filesystem::directory_iterator(kDocsDir)) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  const std::regex numbersAlone(R"(\b42[01] I\s+(and|or)\s+42[01] I\b)");
  for (const auto& file : files) {
    std::string text = ReadText(file);
    ASSERT_FALSE(text.empty()) << file << " cannot be read";
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::smatch match;
    EXPECT_FALSE(std::regex_search(text, match, numbersAlone))
        << file.filename().string() << ": \"" << match.str()
        << "\"; name the line \"passed security check successfully\"";
  }
}

// The code blocks of a Markdown text, each as one string.
std::vector<std::string> CodeBlocks(const std::string& text) {
  std::vector<std::string> blocks;
  bool inBlock = false;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with("```")) {
      inBlock = !inBlock;
      if (inBlock) blocks.emplace_back();
      continue;
    }
    if (inBlock) blocks.back() += line + "\n";
  }
  return blocks;
}

// A sender's definition in the guide comes with what MQ needs to run it: a CONNAME, and the
// transmission queue its XMITQ names, defined in the same block.
TEST(DocsTest, SenderDefinitionsComeWithTheirTransmissionQueue) {
  const std::string path = kDocsDir + "/install.md";
  const std::string text = ReadText(path);
  ASSERT_FALSE(text.empty()) << path << " cannot be read";
  const std::regex sender(R"(CHLTYPE\((SDR|SVR)\))");
  const std::regex transmissionQueue(R"(XMITQ\(([^)]+)\))");
  int senders = 0;
  bool windows = false;
  for (const std::string& block : CodeBlocks(text)) {
    if (!std::regex_search(block, sender)) continue;
    ++senders;
    windows = windows || block.find("'karvelin.dll(ChannelExit)'") != std::string::npos;
    SCOPED_TRACE(block);
    EXPECT_NE(block.find("CONNAME('"), std::string::npos);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(block, match, transmissionQueue));
    EXPECT_NE(block.find("DEFINE QLOCAL(" + match[1].str() + ") USAGE(XMITQ)"), std::string::npos);
  }
  EXPECT_GE(senders, 2) << path << " has no sender definitions for Linux and Windows";
  EXPECT_TRUE(windows) << path << " has no sender definition with the Windows exit name";
}

// What the guide tells an administrator to check, where an earlier version left it out or said it
// wrongly: each page names these.
TEST(DocsTest, TheGuideNamesTheChecksItAsksFor) {
  struct Case {
    const char* page;
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {.page = "install.md", .text = "DISPLAY CHANNEL(TO.QM2) SCYEXIT", .why = "checking a channel's definition"},
      {.page = "install.md", .text = "START CHANNEL(TO.QM2)", .why = "starting the channel to check it"},
      {.page = "install.md", .text = "DISPLAY CHSTATUS(TO.QM2)", .why = "checking the channel's status"},
      {.page = "install.md", .text = "STATUS(RUNNING)", .why = "the status of a channel that started"},
      {.page = "install.md", .text = "grep 'passed security check successfully'", .why = "checking the exchange"},
      {.page = "troubleshooting.md",
       .text = "`0x0409`: the challenge's wrapped key could not be opened",
       .why = "0x0409 is not only a key mismatch"},
      {.page = "troubleshooting.md",
       .text = "or it was damaged or altered on the way (a tampered security message gives this code)",
       .why = "the 0x0409 row names damage and tampering"},
      {.page = "keys.md",
       .text = "mkdir -p out/QM1 out/QM2",
       .why = "add-channel does not make the folder of its file"},
      {.page = "log.md", .text = "[logrotate/karvelin](logrotate/karvelin)", .why = "the shipped rotation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + ": " + c.why);
    const std::string text = ReadText(kDocsDir + "/" + c.page);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find(c.text), std::string::npos) << "missing: " << c.text;
  }
}

}  // namespace
}  // namespace karvelin::test
