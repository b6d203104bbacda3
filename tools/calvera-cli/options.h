// calvera-cli's options: one table says what each option takes (nothing, or a value and which
// values), and one parser reads the command line from it. An option the table does not hold is an
// unknown argument; a value is never taken for something else.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "protocol_facts.h"

enum class PromptMode { kCts, kEnter, kNone };

struct Options {
  std::vector<std::string> ports;  // every --port, in order; several make a bench
  std::string port;                // the first
  std::string speed = std::to_string(kDefaultLinkSpeed);
  std::string folder;
  PromptMode mode = PromptMode::kCts;
  std::string trace;
  bool optimalCoder = false;
  bool help = false;
  bool version = false;
  bool listPorts = false;
  bool check = false;
  bool identify = false;
  std::string record;   // --record FILE: one JSON line per run appended
  bool json = false;    // --json: one JSON document on stdout
  bool benchMember = false;  // a run started by the bench (not in the help)
};

// What an option takes.
enum class OptionTakes {
  kNothing,  // a switch: "--check"
  kValue,    // "--port DEVICE" or "--port=DEVICE"
  kStop,     // "--help", "--version": the rest of the command line is not read
};

struct OptionRow {
  const char* name;  // "--name"; a row whose help line is not shown starts its name with "--bench-"
  const char* alias;  // another spelling, or nullptr
  OptionTakes takes;
  // The words the value may be (nullptr-ended), or nullptr for any value; `refusal` is the reason
  // given for any other value.
  const char* const* values;
  const char* refusal;
  // Sets the option (`value` is empty for kNothing and kStop).
  void (*apply)(Options& options, const std::string& value);
};

// The table, in the order of the help text.
extern const OptionRow kOptionTable[];
extern const size_t kOptionCount;

// Reads argv[1..argc-1] into `options`. Empty on success, else the reason (one line, no
// "calvera-cli: " in front). --help and --version end the reading where they stand.
std::string ParseOptions(int argc, const char* const* argv, Options& options);

// The usage lines (after a usage error) and the whole help (--help).
extern const char kUsage[];
void PrintHelp(std::FILE* out);
