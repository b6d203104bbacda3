/*
 * Rewraps help text so no line is wider than `width`. WrapHelpText splits the text into lines and
 * groups each non-empty head line with the lines after it that start at its hanging column. A
 * group whose lines all fit is copied unchanged; any other group is joined into one body, cut into
 * units by Units and refilled, with the head's prefix on the first line and continuation lines
 * indented to the hanging column. HangingColumn finds that column. Usage mode lasts from a leading
 * "usage: " line to the first empty line.
 */
#include "help_text.h"

#include <vector>

namespace {

size_t IndentOf(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  // An all-space line counts as its own indent, so "   " gives 3.
  return first == std::string::npos ? line.size() : first;
}

// The column a block's later lines start in: an option's description ("  --port DEVICE     the
// ..."), the text after "usage: PROGRAM " or after "PROGRAM " in a usage line, else the indent.
size_t HangingColumn(const std::string& line, bool usage) {
  const size_t indent = IndentOf(line);
  // An option's column is the first non-space after the first run of two spaces: "  --x  y" has
  // indent 2 and a gap at 4, so the column is 6.
  if (line.compare(indent, 2, "--") == 0) {
    const size_t gap = line.find("  ", indent);
    if (gap != std::string::npos) {
      const size_t text = line.find_first_not_of(' ', gap);
      if (text != std::string::npos) return text;
    }
    // An option with no double-space gap has no description column, so its block hangs at its own
    // indent.
    return indent;
  }
  if (usage) {
    size_t at = indent;
    // Past an optional "usage: ", the column is just after the program name: for "usage: prog
    // [-h]", `at` is 7, the space is at 11, and the column is 12.
    if (line.compare(at, 7, "usage: ") == 0) at += 7;
    const size_t space = line.find(' ', at);
    if (space != std::string::npos) return space + 1;
  }
  return indent;
}

// The words of a block's text; in a usage line "[...]" and "(...)" groups stay whole.
std::vector<std::string> Units(const std::string& text, bool usage) {
  std::vector<std::string> units;
  std::string unit;
  int depth = 0;
  for (char c : text) {
    // Only in usage mode do brackets count. The `depth > 0` guard ignores a stray closer, so an
    // unbalanced ')' cannot make later spaces look nested.
    if (usage && (c == '[' || c == '(')) ++depth;
    if (usage && (c == ']' || c == ')') && depth > 0) --depth;
    if (c == ' ' && depth == 0) {
      if (!unit.empty()) units.push_back(unit);
      unit.clear();
    } else {
      unit += c;
    }
  }
  if (!unit.empty()) units.push_back(unit);
  return units;
}

}  // namespace

std::string WrapHelpText(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  // `<=` lets a final line without a newline through. After a trailing '\n', `start` equals the
  // size and nothing more is pushed, so no empty last line appears.
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const bool endsInNewline = !text.empty() && text.back() == '\n';

  std::string out;
  // Every line up to the first empty one is treated as usage, so a usage line's continuations keep
  // their groups whole.
  bool usage = !lines.empty() && lines[0].compare(0, 7, "usage: ") == 0;  // up to the first empty line
  for (size_t i = 0; i < lines.size();) {
    const std::string& head = lines[i];
    if (head.empty()) {
      usage = false;
      out += '\n';
      ++i;
      continue;
    }
    const size_t hang = HangingColumn(head, usage);
    size_t next = i + 1;
    bool fits = head.size() <= width;
    // A continuation must be non-empty and indented exactly to the hang, and it must not start a
    // new option in that column.
    while (next < lines.size() && !lines[next].empty() && IndentOf(lines[next]) == hang &&
           lines[next].compare(hang, 2, "--") != 0 && (hang > 0 || IndentOf(head) == 0)) {
      fits = fits && lines[next].size() <= width;
      ++next;
    }
    // If one line of a block is too long, the whole block is refilled; otherwise the author's own
    // breaks are kept.
    if (fits) {
      for (size_t k = i; k < next; ++k) out += lines[k] + '\n';
      i = next;
      continue;
    }
    std::string body = head.substr(hang);
    for (size_t k = i + 1; k < next; ++k) body += " " + lines[k].substr(hang);
    std::string current = head.substr(0, hang);
    bool empty = true;
    for (const std::string& unit : Units(body, usage)) {
      // The first unit on a line is always placed, so a single unit wider than `width` stays on a
      // line that is too long.
      if (!empty && current.size() + 1 + unit.size() > width) {
        out += current + '\n';
        // Continuation lines start with `hang` spaces, not with the head's prefix.
        current = std::string(hang, ' ');
        empty = true;
      }
      current += (empty ? "" : " ") + unit;
      empty = false;
    }
    out += current + '\n';
    i = next;
  }
  if (!endsInNewline && !out.empty()) out.pop_back();
  return out;
}
