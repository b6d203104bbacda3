// calvera-cli's options: one table says what each option takes (nothing, or a value and which
// values), and one parser reads the command line from it. An option the table does not hold is an
// unknown argument; a value is never taken for something else.
#pragma once

#include <cstdio>
#include <string>

enum class PromptMode { kCts, kEnter, kNone };

struct Options {
  std::string port;
  std::string speed = "115200";
  std::string folder;
  PromptMode mode = PromptMode::kCts;
  std::string trace;
  bool optimalCoder = false;
  bool help = false;
  bool version = false;
  bool listPorts = false;
  bool check = false;
  bool identify = false;
};

// What an option takes.
enum class OptionTakes {
  kNothing,  // a switch: "--check"
  kValue,    // "--port DEVICE" or "--port=DEVICE"
  kStop,     // "--help", "--version": the rest of the command line is not read
};

struct OptionRow {
  const char* name;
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
