// "Did you mean": what calvera-cli adds when a name it was given leads nowhere. A folder that does
// not exist is called missing; a folder that is SYSTEM itself (or holds no SYSTEM but has a
// subfolder that does) names the folder meant; a file that is not there names the file beside it
// within a small edit distance ("OSCORE.BN" while OSCORE.BIN lies there); a port name that leads
// to no device names the device tried and the ports this machine has. The folder look-ups are
// the system's own (name_hints_posix.cpp or name_hints_win32.cpp); the choice of a name is
// portable arithmetic.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Edits (insert, delete, replace one character) from `a` to `b`, ASCII letters compared without
// regard to case (a file system that ignores case does the same).
size_t NameDistance(const std::string& a, const std::string& b);

// The name of `names` nearest to `wanted` within a small distance (1 for names of up to 4
// characters, else 2), never the same name; "" when none is near. A name that differs in case
// alone is nearest of all (a folder given as "img/system" for img/SYSTEM).
std::string NearestName(const std::string& wanted, const std::vector<std::string>& names);

// ---- the folder and files as they are on disk ----

enum class PathKind { kMissing, kFolder, kOther };
PathKind KindOfPath(const std::string& path);
// The names in `folder` (no "." or ".."); empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

// Lines for a program folder whose SYSTEM/targets.txt was not found (`folder` as given, ending in
// a separator; `tablePath` where the table was looked for): each a sentence without "calvera-cli: "
// in front and without a line end. Empty when there is nothing more to say.
std::vector<std::string> TableNotFoundHints(const std::string& folder, const std::string& tablePath);

// "did you mean OSCORE.BIN? it lies in the same folder" for a file `path` that does not exist and
// has a near name beside it; "" otherwise.
std::string NearFileHint(const std::string& path);

// ---- ports ----

// For a port that cannot be opened: the name as given, the device that was tried (the same when
// nothing was made of the name), and the serial ports this machine lists. The lines (each without
// "calvera-cli: " and without a line end): which device a Windows name stood for, "did you mean"
// the one port of the same kind under another number, else the list itself (at most 8 names).
std::vector<std::string> PortNameHints(const std::string& name, const std::string& tried,
                                       const std::vector<std::string>& existing);

// Windows COM names as a technician types them: "COM3" and "\\.\COM3" pass; "COM 3", "com3:",
// "3", "COM03" are refused with the name meant ("did you mean COM3?"), and a number outside 1 to
// 256 with the range. "" when the name passes (names that are no COM name at all pass too: a
// device of another name is the system's to refuse).
std::string ComNameProblem(const std::string& name);
