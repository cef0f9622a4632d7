// The guide's commands as an administrator types them: the key steps of docs/keys.md, run with the
// key tool of the build in an empty scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace karvelin::test {
namespace {

const std::string kTool = KARVELIN_KEYTOOL_PATH;
const std::string kDocsDir = KARVELIN_DOCS_DIR;

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The shell blocks (```sh) of each section of `markdown` whose heading starts with `prefix`, in the
// order of the page; one entry per section, its blocks joined.
std::vector<std::string> ShellBlocksOfSections(const std::string& markdown, const std::string& prefix) {
  std::vector<std::string> sections;
  std::istringstream in(markdown);
  bool inSection = false;
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (!inBlock && line.starts_with("#")) {
      inSection = line.starts_with(prefix);
      if (inSection) sections.emplace_back();
      continue;
    }
    if (line.starts_with("```")) {
      inBlock = !inBlock && line == "```sh";
      continue;
    }
    if (inSection && inBlock) sections.back() += line + "\n";
  }
  return sections;
}

// Steps 1 to 4 of "Step by step" in docs/keys.md, on a fresh machine: the authority key, the key
// pairs of QM1, QM2 and the client APP1 (step 2 "and the same at QM2, and for each client"), the
// private key files of QM1 and QM2 (step 3, into a key folder of the scratch folder, and without
// the chown to mqm), and the channel records. Nothing is prepared beyond the key folder: the steps
// make every other file and folder they use.
TEST(DocsCommandsTest, KeyStepsOneToFourRunOnAFreshMachine) {
  const std::string page = ReadText(kDocsDir + "/keys.md");
  ASSERT_FALSE(page.empty());
  std::vector<std::string> steps;
  for (const char* number : {"1", "2", "3", "4"}) {
    const std::vector<std::string> blocks = ShellBlocksOfSections(page, std::string("### ") + number + ". ");
    ASSERT_EQ(blocks.size(), 1u) << "keys.md has no single step " << number;
    ASSERT_FALSE(blocks[0].empty()) << "step " << number << " has no shell block";
    steps.push_back(blocks[0]);
  }
  std::string script = "set -e\n" + steps[0];
  struct End {
    const char* keyName;
    const char* queueManager;  // null for the client, which the steps give no private key file
  };
  const End ends[] = {{.keyName = "qm1", .queueManager = "QM1"},
                      {.keyName = "qm2", .queueManager = "QM2"},
                      {.keyName = "app1", .queueManager = nullptr}};
  for (const End& end : ends) {
    std::string step2 = steps[1];
    ReplaceAll(&step2, "qm1", end.keyName);
    script += step2;
    if (end.queueManager == nullptr) continue;
    std::string step3 = steps[2];
    ReplaceAll(&step3, "qm1", end.keyName);
    ReplaceAll(&step3, "QM1", end.queueManager);
    script += step3;
  }
  script += steps[3];
  ReplaceAll(&script, "/var/mqm/karvelin/keys/", "keys/");
  std::string withoutChown;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("chown ")) withoutChown += line + "\n";
  }
  script = withoutChown;
  ReplaceAll(&script, "karvelin-keytool ", ShellQuote(kTool) + " ");

  ScratchDir dir;
  dir.Make("keys");
  const std::string run =
      "cd " + ShellQuote(dir.path().string()) + " && sh -c " + ShellQuote(script) + " > steps.out 2>&1";
  ASSERT_EQ(RunCommand(run), 0) << ReadText(dir.path() / "steps.out") << "\nscript:\n" << script;

  for (const char* file : {"keys/QM1.PRV", "keys/QM2.PRV", "out/QM1/QM1.PUB", "out/QM2/QM2.PUB", "out/APP1/APP1.PUB"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) + " && " + ShellQuote(kTool) + " show " + file +
                         " --authority authority-public.pem > show.out 2>&1"),
              0)
        << ReadText(dir.path() / "show.out");
  }
}

// Profile 2's steps 1 to 4 of docs/keys.md, on a fresh machine: the authority's Ed25519 key, the
// X25519 key pairs of QM1 and QM2 (step 2 "and the same at QM2"), their key files (step 3, into a
// key folder of the scratch folder, without the chown) and the partner records. Then each end's
// files check as the exit would load them for the channel.
TEST(DocsCommandsTest, Profile2KeyStepsRunOnAFreshMachine) {
  const std::string page = ReadText(kDocsDir + "/keys.md");
  ASSERT_FALSE(page.empty());
  std::vector<std::string> steps;
  for (const char* number : {"1", "2", "3", "4"}) {
    const std::vector<std::string> blocks =
        ShellBlocksOfSections(page, std::string("### Profile 2, step ") + number + ": ");
    ASSERT_EQ(blocks.size(), 1u) << "keys.md has no single profile 2 step " << number;
    ASSERT_FALSE(blocks[0].empty()) << "profile 2 step " << number << " has no shell block";
    steps.push_back(blocks[0]);
  }
  std::string script = "set -e\n" + steps[0];
  for (const std::string end : {"1", "2"}) {
    std::string step2 = steps[1];
    ReplaceAll(&step2, "qm1", "qm" + end);
    std::string step3 = steps[2];
    ReplaceAll(&step3, "qm1", "qm" + end);
    ReplaceAll(&step3, "QM1", "QM" + end);
    ReplaceAll(&step3, "/var/mqm/karvelin/keys/", "keys/QM" + end + "/");
    script += step2 + step3;
  }
  script += steps[3];
  std::string withoutChown;
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("chown ")) withoutChown += line + "\n";
  }
  script = withoutChown;
  ReplaceAll(&script, "karvelin-keytool ", ShellQuote(kTool) + " ");

  ScratchDir dir;
  dir.Make("keys/QM1");
  dir.Make("keys/QM2");
  const std::string cd = "cd " + ShellQuote(dir.path().string()) + " && ";
  ASSERT_EQ(RunCommand(cd + "sh -c " + ShellQuote(script) + " > steps.out 2>&1"), 0)
      << ReadText(dir.path() / "steps.out") << "\nscript:\n"
      << script;

  for (const char* end : {"QM1", "QM2"}) {
    SCOPED_TRACE(end);
    const std::string folder = std::string("keys/") + end;
    const std::string install = std::string("cp out/") + end + "/" + end + ".P2P " + folder + "/";
    EXPECT_EQ(RunCommand(cd + install + " && " + ShellQuote(kTool) + " p2-check --key-folder " + folder + " --qmgr " +
                         end + " --channel TO.QM2 > check.out 2>&1"),
              0)
        << ReadText(dir.path() / "check.out");
    EXPECT_EQ(RunCommand(cd + ShellQuote(kTool) + " show " + folder + "/" + end +
                         ".P2P --authority authority-p2-public.pem > show.out 2>&1"),
              0)
        << ReadText(dir.path() / "show.out");
  }
}

}  // namespace
}  // namespace karvelin::test
