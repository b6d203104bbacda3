// The host tools' options: each tool has one table of rows, and one parser reads a command line
// from it. A row says everything about its option: its name, what it takes, the name of its value
// in the help, the words the value may be, its help text and what it sets. The help's option lines
// and the refusal of a value come from the rows; an option the table does not hold is an unknown
// argument, and a value is never taken for something else.
//
// A new option is one row:
//   {"--trace", nullptr, OptionTakes::kValue, "FILE", nullptr, "append the trace records to FILE", SetTrace},
// Every tool also has the hidden row OptionWordsRow(): "--option-words" prints the table's words
// (OptionWordLines), which the bash completion offers and the tests hold the manual pages against.
// Header only, portable C++17.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What an option takes.
enum class OptionTakes {
  kNothing,  // a switch: "--check"
  kValue,    // "--port DEVICE" or "--port=DEVICE"
  kStop,     // "--help", "--version": the rest of the command line is not read
};

template <typename Options>
struct OptionRow {
  const char* name;       // "--name"
  const char* alias;      // another spelling ("-h"), or nullptr
  OptionTakes takes;
  const char* valueName;  // the value's name in the help ("--trace FILE"), or nullptr: none shown
  // The words the value may be (nullptr-ended), or nullptr for any value; another value is refused
  // with "NAME takes a, b or c".
  const char* const* values;
  // The help text; a line break starts a new line, indented under the first. nullptr: the option
  // is not shown in the help (an option for the tools' own use).
  const char* help;
  // Sets the option (`value` is empty for kNothing and kStop).
  void (*apply)(Options& options, const std::string& value);
  // The words a value starts with (nullptr-ended; "delay" of "delay:50:RST"), where the value is
  // more than one word and its setter checks it: offered by the completion, never checked here.
  const char* const* firstWords = nullptr;
};

// "a, b or c" of a nullptr-ended list of words.
inline std::string WordList(const char* const* words) {
  std::vector<std::string> all;
  for (; *words != nullptr; ++words) all.push_back(*words);
  std::string list;
  for (size_t i = 0; i < all.size(); ++i) list += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i];
  return list;
}

// Reads argv[1..argc-1] into `options` from the `count` rows at `rows` (ParseOptionTable: from a
// table). Empty on success, else the reason (one line, no program name in front). A kStop option
// ends the reading where it stands. `operands`, when given, collects the arguments that are no
// option (a lone "-" is one); else they are refused.
template <typename Options>
std::string ParseOptionRows(const OptionRow<Options>* rows, size_t count, int argc, const char* const* argv,
                            Options& options, std::vector<std::string>* operands = nullptr) {
  auto find = [rows, count](const std::string& name) -> const OptionRow<Options>* {
    for (size_t r = 0; r < count; ++r)
      if (name == rows[r].name || (rows[r].alias != nullptr && name == rows[r].alias)) return &rows[r];
    return nullptr;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const OptionRow<Options>* row = find(arg);
    if (row != nullptr && row->takes != OptionTakes::kValue) {
      row->apply(options, "");
      if (row->takes == OptionTakes::kStop) return "";
      continue;
    }
    if (row == nullptr && operands != nullptr && (arg == "-" || arg.empty() || arg[0] != '-')) {
      operands->push_back(arg);
      continue;
    }
    // "--name=value" gives a value in the same word; only an option that takes one may have it.
    std::string value;
    const size_t eq = arg.find('=');
    const bool inlineValue = row == nullptr && arg.compare(0, 2, "--") == 0 && eq != std::string::npos;
    if (inlineValue) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      row = find(arg);
    }
    if (row == nullptr || row->takes != OptionTakes::kValue) return "unknown argument '" + arg + "'";
    if (!inlineValue) {
      if (i + 1 >= argc) return arg + " needs a value";
      value = argv[++i];
    }
    if (row->values != nullptr) {
      bool allowed = false;
      for (const char* const* word = row->values; *word != nullptr; ++word) allowed = allowed || value == *word;
      if (!allowed) return std::string(row->name) + " takes " + WordList(row->values);
    }
    row->apply(options, value);
  }
  return "";
}
template <typename Options, size_t N>
std::string ParseOptionTable(const OptionRow<Options> (&rows)[N], int argc, const char* const* argv, Options& options,
                             std::vector<std::string>* operands = nullptr) {
  return ParseOptionRows(rows, N, argc, argv, options, operands);
}

// The help's option lines: "  --name VALUE" padded to `column` (at least one space), then the help
// text (its further lines indented to `column`); a longer name has its text on the next line.
template <typename Options>
std::string OptionHelpLines(const OptionRow<Options>* rows, size_t count, size_t column) {
  std::string text;
  for (size_t r = 0; r < count; ++r) {
    const OptionRow<Options>& row = rows[r];
    if (row.help == nullptr) continue;
    std::string head = std::string("  ") + row.name + (row.valueName != nullptr ? std::string(" ") + row.valueName : "");
    head = head.size() < column ? head + std::string(column - head.size(), ' ')
                                : head + "\n" + std::string(column, ' ');
    text += head;
    for (const char* c = row.help; *c != '\0'; ++c) {
      text += *c;
      if (*c == '\n') text += std::string(column, ' ');
    }
    text += '\n';
  }
  return text;
}
template <typename Options, size_t N>
std::string OptionHelpLines(const OptionRow<Options> (&rows)[N], size_t column) {
  return OptionHelpLines(rows, N, column);
}

// The hidden option that prints the table's words (a kStop row without help text). Options has a
// member `bool optionWords`.
constexpr char kOptionWordsName[] = "--option-words";
template <typename Options>
constexpr OptionRow<Options> OptionWordsRow() {
  return {kOptionWordsName, nullptr, OptionTakes::kStop, nullptr, nullptr, nullptr,
          [](Options& options, const std::string&) { options.optionWords = true; }};
}

// The words of the options the help shows, for the bash completion and the tests of the manual
// pages: one line per option, "NAME VALUE WORD...": VALUE is the name of the option's value
// ("WORD" where the row names none) or "-" for an option that takes none; the WORDs are the words
// the value may be, else those it starts with (none: any value). A tool with commands prints its
// commands the same way ("pack -").
template <typename Options>
std::string OptionWordLines(const OptionRow<Options>* rows, size_t count) {
  std::string text;
  for (size_t r = 0; r < count; ++r) {
    const OptionRow<Options>& row = rows[r];
    if (row.help == nullptr) continue;
    text += row.name;
    text += row.takes != OptionTakes::kValue ? " -" : row.valueName != nullptr ? std::string(" ") + row.valueName : " WORD";
    for (const char* const* word = row.values != nullptr ? row.values : row.firstWords; word != nullptr && *word != nullptr;
         ++word)
      text += std::string(" ") + *word;
    text += '\n';
  }
  return text;
}
template <typename Options, size_t N>
std::string OptionWordLines(const OptionRow<Options> (&rows)[N]) {
  return OptionWordLines(rows, N);
}
