#include "name_hints.h"

#include <algorithm>
#include <cctype>

#include "file_names.h"

namespace {

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// The folder part of a path, its separator kept ("" for a bare name).
std::string FolderPart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// `folder` without its trailing separators ("/" and "C:\" stay).
std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\') &&
         !(folder.size() == 3 && folder[1] == ':'))
    folder.pop_back();
  return folder;
}

// The separator the path already uses ('\\' when it has one and no '/').
char SeparatorOf(const std::string& path) {
  return path.find('\\') != std::string::npos && path.find('/') == std::string::npos ? '\\' : '/';
}

std::string Below(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return (last == '/' || last == '\\') ? folder + name : folder + SeparatorOf(folder) + name;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A device name without its number: "ttyUSB" of "ttyUSB0".
std::string StemOf(const std::string& name) {
  size_t end = name.size();
  while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
  return name.substr(0, end);
}

}  // namespace

size_t NameDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t replace = diagonal + (Fold(a[i - 1]) == Fold(b[j - 1]) ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, replace});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string NearestName(const std::string& wanted, const std::vector<std::string>& names) {
  const size_t limit = wanted.size() <= 4 ? 1 : 2;
  std::string best;
  size_t bestDistance = limit + 1;
  for (const std::string& name : names) {
    // A length that differs by more than the limit is too far already (a folder of many files
    // costs one comparison of lengths each).
    if (name == wanted || name.size() > wanted.size() + limit || wanted.size() > name.size() + limit) continue;
    const size_t distance = NameDistance(wanted, name);
    if (distance < bestDistance || (distance == bestDistance && !best.empty() && name < best)) {
      best = name;
      bestDistance = distance;
    }
  }
  return bestDistance <= limit ? best : std::string();
}

std::vector<std::string> TableNotFoundHints(const std::string& folder, const std::string& tablePath) {
  std::vector<std::string> hints;
  const std::string given = WithoutTrailingSeparator(folder.empty() ? std::string(".") : folder);
  const PathKind kind = KindOfPath(given);
  if (kind == PathKind::kMissing) {
    std::string line = "the folder " + given + " is missing (it does not exist)";
    const std::string parent = FolderPart(given);
    const std::string near = NearestName(LastPathComponent(given), FolderEntries(parent.empty() ? "." : parent));
    if (!near.empty() && KindOfPath(Below(parent, near)) == PathKind::kFolder)
      line += "; did you mean " + Below(parent, near) + "?";
    hints.push_back(line);
    return hints;
  }
  if (kind != PathKind::kFolder) {
    hints.push_back(given + " is a file, not a folder: --folder names the folder that holds SYSTEM");
    return hints;
  }
  std::string found;
  // The folder given is SYSTEM itself: its parent is the program folder meant.
  if (SameIgnoringCase(LastPathComponent(given), "SYSTEM") && ResolveBesideProgram(folder, "targets.txt", found)) {
    std::string parent = WithoutTrailingSeparator(FolderPart(given));
    if (parent.empty()) parent = ".";
    hints.push_back("the folder given is SYSTEM itself (" + found + " lies in it); --folder names the folder that "
                    "holds SYSTEM: did you mean --folder " + parent + "?");
    return hints;
  }
  std::string system;
  if (ResolveBesideProgram(folder, "SYSTEM", system)) {
    // SYSTEM is there: a table under a name near targets.txt.
    const std::string near = NearestName("targets.txt", FolderEntries(system));
    if (!near.empty())
      hints.push_back(FolderPart(tablePath) + " holds " + near + ": did you mean targets.txt? (rename it)");
    else
      hints.push_back(system + " holds no targets.txt");
    return hints;
  }
  // No SYSTEM: a subfolder that holds one (the folder above the one meant), or a near name. A
  // folder of many subfolders (a home folder) is looked into no further than kSubfoldersLookedInto.
  constexpr size_t kSubfoldersLookedInto = 64;
  size_t lookedInto = 0;
  for (const std::string& entry : FolderEntries(given)) {
    const std::string below = Below(folder, entry);
    if (KindOfPath(below) != PathKind::kFolder) continue;
    if (++lookedInto > kSubfoldersLookedInto) break;
    if (ResolveBesideProgram(below, "SYSTEM\\targets.txt", found)) {
      hints.push_back("the folder " + given + " holds no SYSTEM; " + found + " lies below it: did you mean --folder " +
                      below + "?");
      return hints;
    }
  }
  const std::string near = NearestName("SYSTEM", FolderEntries(given));
  hints.push_back("the folder " + given + " holds no SYSTEM folder" +
                  (near.empty() ? std::string() : "; did you mean " + near + "? (rename it SYSTEM)"));
  return hints;
}

std::string NearFileHint(const std::string& path) {
  if (KindOfPath(path) != PathKind::kMissing) return std::string();
  const std::string folder = FolderPart(path);
  const std::string near = NearestName(LastPathComponent(path), FolderEntries(folder.empty() ? "." : folder));
  if (near.empty()) return std::string();
  return "did you mean " + near + "? it lies in the same folder";
}

std::vector<std::string> PortNameHints(const std::string& name, const std::string& tried,
                                       const std::vector<std::string>& existing) {
  std::vector<std::string> hints;
  const bool windowsName = tried != name && name.size() > 3 && SameIgnoringCase(name.substr(0, 3), "COM");
  if (windowsName) hints.push_back(name + " is a Windows name; here it stands for " + tried);
  // A port of the same kind under another number (ttyUSB1 for a ttyUSB0 gone), when it is the only
  // one: a guess across kinds (ttyS for ttyUSB) would send the operator to the wrong adapter.
  const std::string stem = StemOf(LastPathComponent(tried));
  std::vector<std::string> sameKind;
  for (const std::string& port : existing)
    if (!windowsName && !stem.empty() && SameIgnoringCase(StemOf(LastPathComponent(port)), stem)) sameKind.push_back(port);
  if (sameKind.size() == 1 && sameKind[0] != tried) {
    hints.push_back("did you mean " + sameKind[0] + "?");
    return hints;
  }
  if (existing.empty()) {
    hints.push_back("this machine lists no serial ports: is the adapter plugged in?");
    return hints;
  }
  std::string list;
  const size_t shown = std::min<size_t>(existing.size(), 8);
  for (size_t i = 0; i < shown; ++i) list += (i == 0 ? "" : ", ") + existing[i];
  if (existing.size() > shown) list += ", ...";
  hints.push_back("the serial ports of this machine: " + list);
  return hints;
}

std::string ComNameProblem(const std::string& name) {
  std::string rest = name;
  // "\\.\COM12" is the device namespace's own spelling: it passes as it is.
  if (rest.compare(0, 4, "\\\\.\\") == 0) return std::string();
  const bool prefixed = rest.size() >= 3 && SameIgnoringCase(rest.substr(0, 3), "COM");
  if (prefixed) rest = rest.substr(3);
  else if (!AllDigits(rest)) return std::string();  // another device name: the system's to refuse
  std::string digits;
  bool blanks = false;
  size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) {
    blanks = true;
    ++i;
  }
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') digits += rest[i++];
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) {  // "COM3 " from a copied name
    blanks = true;
    ++i;
  }
  const bool colon = i < rest.size() && rest[i] == ':' && i + 1 == rest.size();
  if (colon) ++i;
  if (digits.empty() || i != rest.size())
    return prefixed ? "--port \"" + name + "\" is no COM name: give COM1 to COM256" : std::string();
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  const unsigned long number = digits.size() > 4 ? 99999 : std::stoul(digits);
  if (number < 1 || number > 256)
    return "--port \"" + name + "\": COM ports are numbered 1 to 256 (COM1 to COM256)";
  const std::string meant = "COM" + std::to_string(number);
  if (prefixed && !blanks && !colon && name.size() == meant.size()) return std::string();  // "COM3", "com3"
  return "--port \"" + name + "\" is no COM name; did you mean " + meant + "?";
}
