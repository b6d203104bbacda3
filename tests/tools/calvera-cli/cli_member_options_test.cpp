// What a bench's members are given of its options: every option of the table is either passed on
// or the bench's own, and a member reads back from its command line what the bench was given.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "options.h"

namespace {

Options Parsed(std::vector<std::string> words, std::string* error = nullptr) {
  std::vector<const char*> argv = {"calvera-cli"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  Options o;
  const std::string refused = ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
  if (error != nullptr) *error = refused;
  else EXPECT_EQ(refused, "");
  return o;
}

// A new row of the option table fails here until the members' list says what a member gets of it.
TEST(MemberOptions, EveryOptionIsPassedOnOrTheBenchsOwn) {
  std::set<std::string> options;
  for (size_t i = 0; i < kOptionCount; ++i) {
    const std::string name = kOptionTable[i].name;
    options.insert(name);
    size_t rows = 0;
    for (size_t k = 0; k < kMemberOptionCount; ++k) rows += name == kMemberOptionTable[k].name ? 1 : 0;
    EXPECT_EQ(rows, 1u) << name << ": neither passed to the bench's members nor listed as the bench's own";
  }
  for (size_t k = 0; k < kMemberOptionCount; ++k)
    EXPECT_EQ(options.count(kMemberOptionTable[k].name), 1u) << kMemberOptionTable[k].name << " is no option";
}

// A bench given every option a member inherits: each member parses its own command line into the
// bench's options, with its port, its tag and its trace file.
TEST(MemberOptions, EachMemberReadsTheBenchsOptionsForItsPort) {
  const Options bench = Parsed({"--tag", "job-17", "--port", "/dev/ttyUSB0", "--port", "/dev/ttyUSB1", "--tag",
                                "panel 2", "--speed", "38400", "--folder", "/srv/images with blanks", "--power-prompts",
                                "none", "--trace", "/var/log/run.txt", "--record", "/var/log/runs.jsonl", "--coder",
                                "optimal", "--progress", "json"});
  const char* const tags[] = {"job-17", "panel 2"};
  for (size_t i = 0; i < bench.ports.size(); ++i) {
    SCOPED_TRACE(bench.ports[i]);
    const std::vector<std::string> args = MemberArgs(bench, i);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.front(), "--bench-member");
    const Options member = Parsed(args);
    EXPECT_TRUE(member.benchMember);
    EXPECT_EQ(member.ports, std::vector<std::string>{bench.ports[i]});
    EXPECT_EQ(TagOfPort(member, 0), tags[i]);
    EXPECT_EQ(member.speed, bench.speed);
    EXPECT_EQ(member.folder, bench.folder);
    EXPECT_EQ(member.promptMode, bench.promptMode);
    EXPECT_EQ(member.trace, MemberTracePath(bench, bench.ports[i]));
    EXPECT_NE(member.trace, bench.trace) << "each port's trace in a file of its own";
    EXPECT_EQ(member.record, bench.record);
    EXPECT_EQ(member.optimalCoder, bench.optimalCoder);
    EXPECT_EQ(member.progressJson, bench.progressJson);
    // The bench's own stay with it.
    EXPECT_FALSE(member.json);
    EXPECT_FALSE(member.check || member.identify || member.listPorts || member.help || member.version ||
                 member.optionWords);
  }
}

// Left at their defaults, the options reach the member as defaults; each prompt mode by its word.
TEST(MemberOptions, DefaultsAndEveryPromptModeReachTheMember) {
  for (const PromptMode mode : {PromptMode::kCts, PromptMode::kEnter, PromptMode::kNone}) {
    Options bench = Parsed({"--port", "/dev/ttyS0"});
    bench.promptMode = mode;
    const Options member = Parsed(MemberArgs(bench, 0));
    EXPECT_EQ(member.promptMode, mode);
    EXPECT_EQ(member.speed, bench.speed);
    EXPECT_EQ(member.folder, "");
    EXPECT_EQ(member.trace, "");
    EXPECT_EQ(member.record, "");
    EXPECT_EQ(member.tag, "");
    EXPECT_FALSE(member.optimalCoder);
    EXPECT_FALSE(member.progressJson);
  }
}

// A recovery with --json runs as a bench of one whose member reads no key: Enter prompts are
// refused there rather than turned into another mode.
TEST(MemberOptions, EnterPromptsAreRefusedWithJson) {
  std::string error;
  Parsed({"--port", "/dev/ttyS0", "--json", "--power-prompts", "enter"}, &error);
  EXPECT_EQ(error, "--power-prompts enter takes no --json: no Enter key reaches the run there; use cts or none");
  Parsed({"--port", "/dev/ttyS0", "--json", "--power-prompts", "none"}, &error);
  EXPECT_EQ(error, "");
}

}  // namespace
