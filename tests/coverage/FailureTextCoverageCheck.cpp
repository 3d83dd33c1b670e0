// Every failure text of the system is produced by at least one test and seen
// where a host sees it (LastError or DiagnosticFailures, read through
// tests/support/HostTexts.h). Runs after the whole suite (a CTest fixture
// clean-up): each test case leaves a file of what it read.
//
// The texts are the wide literals of facade/, engine/, convert/ and capture/
// that are handed to an error-recording operation, stored in a field that
// keeps a failure text, or written in the text column of a table of steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/coverage/SourceFiles.h"
#include "tests/coverage/UnreachableFailureTexts.h"
#include "tests/support/HostTexts.h"

namespace {

namespace fs = std::filesystem;
using QuenlorTest::LineOf;
using QuenlorTest::WithoutComments;

struct SourceText {
  std::string text;
  std::string where;  // file:line
  bool whole;         // a whole host text of the facade, not a step of the engine
};

// The recorders of the system, whose literal arguments are failure texts:
// any operation named for a failure, an error or a record (Fail, SetError,
// SetComponentError, RecordFailure, a component's own), and the engine's
// list of tolerated codec properties.
const std::regex kRecorderCall(R"(\b(?:[A-Za-z_]*(?:Fail|Error|Record)[A-Za-z_]*|tolerate)\s*\()");
// Fields that keep a failure text: the facade's last error, a component's
// last failing operation.
const std::regex kTextAssignment(R"(\b[A-Za-z_]*(?:Error|Operation)[A-Za-z_]*_\s*=[^=][^;]*;)");

// Failure texts start with a capital letter; the details beside them
// ("profile=", "encoder=") do not. In tables and in the facade's composed
// texts, where names stand too ("E_FAIL", "True"), a text has several words.
bool IsText(const std::string& literal) { return !literal.empty() && literal[0] >= 'A' && literal[0] <= 'Z'; }
bool IsTableText(const std::string& literal) { return IsText(literal) && literal.find(' ') != std::string::npos; }

// The argument list of the call whose '(' is at `open`.
std::string Arguments(const std::string& source, std::size_t open) {
  int depth = 0;
  for (std::size_t at = open; at < source.size(); ++at) {
    if (source[at] == '"') {
      for (++at; at < source.size() && source[at] != '"'; ++at) {
        if (source[at] == '\\') ++at;
      }
    } else if (source[at] == '(') {
      ++depth;
    } else if (source[at] == ')' && --depth == 0) {
      return source.substr(open + 1, at - open - 1);
    }
  }
  return {};
}

void AddLiterals(const std::string& fragment, const std::string& where, bool table, bool whole,
                 std::map<std::string, SourceText>& texts) {
  static const std::regex kLiteral(R"(L"((?:[^"\\]|\\.)*)\")");
  for (auto match = std::sregex_iterator(fragment.begin(), fragment.end(), kLiteral); match != std::sregex_iterator();
       ++match) {
    const std::string literal = (*match)[1];
    if (table ? IsTableText(literal) : IsText(literal)) texts.emplace(literal, SourceText{literal, where, whole});
  }
}

std::map<std::string, SourceText> SystemFailureTexts() {
  std::map<std::string, SourceText> texts;
  const fs::path root = QUENLOR_SOURCE_DIR;
  for (const char* folder : {"facade", "engine", "convert", "capture"}) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      const std::string source = WithoutComments(QuenlorTest::ReadSourceFile(entry.path()));
      const std::string file = fs::relative(entry.path(), root).generic_string();
      const bool facade = std::string(folder) == "facade";
      auto where = [&](const std::string& text, std::size_t offset) {
        return file + ":" + std::to_string(LineOf(text, offset));
      };
      // The facade's texts are whole messages, composed in place; a
      // component's are steps, like the engine's.
      for (auto match = std::sregex_iterator(source.begin(), source.end(), kTextAssignment);
           match != std::sregex_iterator(); ++match) {
        AddLiterals(match->str(), where(source, static_cast<std::size_t>(match->position(0))), facade, facade, texts);
      }
      for (auto match = std::sregex_iterator(source.begin(), source.end(), kRecorderCall);
           match != std::sregex_iterator(); ++match) {
        const std::size_t open = static_cast<std::size_t>(match->position(0) + match->length(0) - 1);
        // The facade composes texts from pieces ("True", "x"): only its several-word pieces are texts.
        AddLiterals(Arguments(source, open), where(source, open), /*table=*/facade, facade, texts);
      }
      // Tables of steps, one row per step with its text: {..., L"Text"}.
      static const std::regex kRow(R"(\{[^{};]*L"[^"]*"\s*\})");
      const std::string flat = std::regex_replace(source, std::regex(R"(\{\s*\})"), "  ");
      for (auto match = std::sregex_iterator(flat.begin(), flat.end(), kRow); match != std::sregex_iterator();
           ++match) {
        AddLiterals(match->str(), where(flat, static_cast<std::size_t>(match->position(0))), true, facade, texts);
      }
    }
  }
  return texts;
}

struct Observations {
  std::vector<std::string> lines;
  std::set<std::string> testCases;
};

Observations ReadObservations(const fs::path& folder) {
  Observations observations;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().stem().string();
    std::replace(name.begin(), name.end(), '~', '/');
    observations.testCases.insert(name);
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) observations.lines.push_back(line);
  }
  return observations;
}

// The test cases of the suite, as `--gtest_list_tests` names them.
std::vector<std::string> SuiteTestCases() {
  std::vector<std::string> cases;
  FILE* pipe = popen((std::string("\"") + QUENLOR_TESTS_BINARY + "\" --gtest_list_tests").c_str(), "r");
  if (pipe == nullptr) return cases;
  std::string suite;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line = buffer;
    line = line.substr(0, line.find_first_of("#\r\n"));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line;
    } else {
      const std::string name = suite + line.substr(line.find_first_not_of(' '));
      if (name.find("DISABLED_") == std::string::npos) cases.push_back(name);
    }
  }
  pclose(pipe);
  return cases;
}

// A step of the engine is produced when a host-visible text holds it as a
// failed step, alone ("<text> failed [") or as a component ("<text> / <step>
// failed ["); a text of the facade when a host-visible text holds it.
bool Produced(const SourceText& source, const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    if (source.whole) return line.find(source.text) != std::string::npos;
    return line.find(source.text + " failed [") != std::string::npos ||
           line.find(source.text + " / ") != std::string::npos;
  });
}

TEST(FailureTextCoverage, EveryFailureTextIsProducedByATest) {
  const char* folder = std::getenv(QuenlorTest::kObservedTextsVariable);
  if (folder == nullptr || !fs::exists(folder)) GTEST_SKIP() << "run through CTest: no observations";
  const Observations observations = ReadObservations(folder);
  std::vector<std::string> notRun;
  for (const std::string& name : SuiteTestCases()) {
    if (observations.testCases.count(name) == 0) notRun.push_back(name);
  }
  if (!notRun.empty()) {
    GTEST_SKIP() << "only part of the suite ran (" << notRun.size() << " cases did not, e.g. " << notRun.front()
                 << "); the check needs the whole suite";
  }

  const std::map<std::string, SourceText> texts = SystemFailureTexts();
  ASSERT_FALSE(texts.empty()) << "no failure texts found under " << QUENLOR_SOURCE_DIR;
  std::map<std::string, const char*> unreachable;
  for (const auto& excluded : QuenlorTest::kUnreachableFailureTexts)
    unreachable.emplace(excluded.text, excluded.reason);

  std::ostringstream missing;
  std::ostringstream stale;
  std::size_t missingCount = 0;
  for (const auto& [text, source] : texts) {
    const bool produced = Produced(source, observations.lines);
    const bool excluded = unreachable.count(text) != 0;
    if (!produced && !excluded) {
      ++missingCount;
      missing << "\n  " << source.where << "  \"" << text << '"';
    } else if (produced && excluded) {
      stale << "\n  \"" << text << "\" is listed as unreachable, but a test produces it";
    }
  }
  for (const auto& [text, reason] : unreachable) {
    if (texts.count(text) == 0)
      stale << "\n  \"" << text << "\" is listed as unreachable, but the system has no such text";
  }
  EXPECT_EQ(missingCount, 0u)
      << missingCount << " of " << texts.size()
      << " failure texts are produced by no test. Add a test that reaches each one and reads "
         "it through HostLastError or HostFailures (tests/support/HostTexts.h), or, if no input "
         "or platform behaviour can produce it, list it with the reason in "
         "tests/coverage/UnreachableFailureTexts.h:"
      << missing.str();
  EXPECT_TRUE(stale.str().empty()) << "tests/coverage/UnreachableFailureTexts.h is out of date:" << stale.str();
}

}  // namespace
