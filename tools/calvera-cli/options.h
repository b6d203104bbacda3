// calvera-cli's options: one table (option_table.h) says what each option takes, its value's name,
// the words it may be and its help line; the shared parser reads the command line from it, and the
// help's option lines are written from it. Then the rules between the options.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "option_table.h"
#include "protocol_facts.h"

enum class PromptMode { kCts, kEnter, kNone };

struct Options {
  std::vector<std::string> ports;  // every --port, in order; several make a bench
  std::string port;                // the first
  std::string speed = std::to_string(kDefaultLinkSpeed);
  std::string folder;
  PromptMode promptMode = PromptMode::kCts;  // --power-prompts
  std::string trace;
  bool optimalCoder = false;
  bool help = false;
  bool version = false;
  bool listPorts = false;
  bool check = false;
  bool identify = false;
  std::string record;   // --record FILE: one JSON line per run appended
  // --tag TEXT: a job number or panel serial for the records. Given before any --port it is every
  // port's; after a --port it is that port's alone (portTags[i] for ports[i], "" none).
  std::string tag;
  std::vector<std::string> portTags;
  // --progress json: one JSON line per progress event on stderr beside the human display.
  bool progressJson = false;
  bool json = false;    // --json: one JSON document on stdout
  bool benchMember = false;  // a run started by the bench (not in the help)
  bool optionWords = false;  // --option-words: the table's words (not in the help)
};

// The table, in the order of the help text (option_table.h says what a row holds).
extern const OptionRow<Options> kOptionTable[];
extern const size_t kOptionCount;

// What a bench's member is given of each option: a row per row of kOptionTable (the tests walk
// both), its words for the member of ports[i], or none. `words` nullptr: the bench's own option,
// never given to a member (--check, --json, --help ...).
struct MemberOptionRow {
  const char* name;
  void (*words)(const Options& options, size_t port, std::vector<std::string>& args);
};
extern const MemberOptionRow kMemberOptionTable[];
extern const size_t kMemberOptionCount;

// The command line of the member of ports[i] after its program: every row's words, in the
// table's order (--bench-member first).
std::vector<std::string> MemberArgs(const Options& options, size_t port);

// The trace file of a run on `port`: --trace itself with one port; with several, the port's name
// joins the file name ("trace.txt" and /dev/ttyUSB0 give "trace-ttyUSB0.txt"). (member_trace_path.cpp)
std::string MemberTracePath(const Options& options, const std::string& port);

// The tag of ports[i]: its own --tag, else the one given before the ports.
std::string TagOfPort(const Options& options, size_t i);

// Reads argv[1..argc-1] into `options`. Empty on success, else the reason (one line, no
// "calvera-cli: " in front). --help and --version end the reading where they stand.
std::string ParseOptions(int argc, const char* const* argv, Options& options);

// The usage lines (after a usage error) and the whole help (--help).
extern const char kUsage[];
void PrintHelp(std::FILE* out);
// --option-words: the table's words (OptionWordLines).
void PrintOptionWords(std::FILE* out);
