// The image-library stand-in: table rule, matching order, errors and folder lookup.
#include "lorvex.h"
#include "scratch_folder.h"
#include "target_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A scratch program folder as the library is handed it.
class TempFolder {
 public:
  // The folder as the program hands it over: ending in a separator.
  std::string Folder() const { return (path_ / "").string(); }
  // Creates the parent folders first, so a relative path such as "SYSTEM/targets.txt" can be
  // written into an empty scratch folder. The stream is opened in binary mode and takes a
  // std::string with its full length, so CR LF pairs and embedded NUL bytes in the test tables
  // reach the disk unchanged.
  void Write(const std::string& relative, const std::string& text) const {
    fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // The folder without a trailing separator, as FolderWithoutTrailingSeparator needs it; Folder()
  // is the form the other tests hand over.
  const fs::path& path() const { return path_; }

 private:
  // scratch_ must stay declared before path_: members are built in declaration order, and path_ is
  // initialised from scratch_.Path().
  ScratchFolder scratch_{"lorvex_test"};
  fs::path path_{scratch_.Path()};
};

// One lookup's outcome: the return code, the text left in the caller's name buffer and the number
// left in the caller's line variable.
struct Answer {
  int result;
  std::string name;
  unsigned long line;
};

// Copies the id into a zeroed 260-byte buffer, which gives the library a writable, NUL-terminated
// char*. The name buffer is filled with 259 'Z' bytes and the line is set to 12345 before the
// call, so a test can see whether a failed lookup wrote to either. `core` chooses LorvexToolOSCore
// over LorvexToolILoader.
Answer Ask(Lorvex& library, const char* id, bool core) {
  char ident[260] = {};
  std::strncpy(ident, id, sizeof ident - 1);
  char name[260];
  std::memset(name, 'Z', sizeof name);
  name[259] = '\0';
  unsigned long line = 12345;
  int result = core ? library.LorvexToolOSCore(ident, name, &line) : library.LorvexToolILoader(ident, name, &line);
  return Answer{result, name, line};
}

const char* kTable =
    "# targets of the panel family\r\n"
    "\r\n"
    "   # an indented comment\n"
    "QRV5170K  il_5170.bin  core_5170.bin\n"
    "QRV5??0K\til_50.bin\tcore_50.bin\n"
    "QRV5180K  il_second.bin core_second.bin\n"
    "qrv51x0k  lower_il.bin lower_core.bin\n"
    "*         il_any.bin   core_any.bin\n";

struct MatchCase {
  const char* id;
  const char* iloader;
  const char* core;
  unsigned long line;
};

TEST(LorvexTable, FirstMatchingLineWinsWildcardsAndCase) {
  TempFolder dir;
  dir.Write("SYSTEM/targets.txt", kTable);
  Lorvex library;
  std::string folder = dir.Folder();
  ASSERT_EQ(0, library.LorvexToolPath(folder.data()));

  // An 8-character id matches '?' positions with any character and other positions exactly, case
  // included. A shorter id, including the empty one, can match only '*'.
  const MatchCase cases[] = {
      {"QRV5170K", "il_5170.bin", "core_5170.bin", 4},   // exact line before the wildcard
      {"QRV5180K", "il_50.bin", "core_50.bin", 5},       // '?' line comes first, later exact loses
      {"QRV5990K", "il_50.bin", "core_50.bin", 5},
      {"qrv51x0k", "lower_il.bin", "lower_core.bin", 7}, // case counts in patterns
      {"QRV5170k", "il_any.bin", "core_any.bin", 8},     // differs in case only: falls to '*'
      {"QRV5170", "il_any.bin", "core_any.bin", 8},      // 7 characters: only '*' matches
      {"", "il_any.bin", "core_any.bin", 8},
  };
  // Both entry points are asked for each id and must pick the same line; the line number is
  // checked on the initial-loader answer only.
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.id);
    Answer il = Ask(library, c.id, false);
    Answer core = Ask(library, c.id, true);
    EXPECT_EQ(0, il.result);
    EXPECT_EQ(c.iloader, il.name);
    EXPECT_EQ(c.line, il.line);
    EXPECT_EQ(0, core.result);
    EXPECT_EQ(c.core, core.name);
  }
}

// The table text, the id to look up and the code both lookups must return.
struct ErrorCase {
  const char* label;
  std::string table;
  const char* id;
  int expected;
};

// -10 means no line matched. -3 means the first matching line is malformed: wrong field count, a
// name too long for the 260-byte buffer, or a name holding a NUL. A malformed line that does not
// match is passed over, but a malformed '*' matches first and stops the search. A 259-character
// name fits with its terminator; 260 does not.
TEST(LorvexTable, LookupErrors) {
  const std::string name259(259, 'n');
  const std::string name260(260, 'n');
  const ErrorCase cases[] = {
      {"no line matches", "QRV5170K a b\n", "QRV5171K", -10},
      {"empty table", "# nothing\n\n", "QRV5170K", -10},
      {"matching line lacks the core", "QRV5170K il.bin\n", "QRV5170K", -3},
      {"matching line has a fourth field", "QRV5170K il.bin core.bin extra\n", "QRV5170K", -3},
      {"matching pattern alone", "QRV5170K\n", "QRV5170K", -3},
      {"malformed line that does not match is skipped", "QRV1111K il.bin\nQRV5170K a b\n", "QRV5170K", 0},
      {"malformed line before a match stops it", "*\nQRV5170K a b\n", "QRV5170K", -3},
      {"iloader name of 260", "QRV5170K " + name260 + " core.bin\n", "QRV5170K", -3},
      {"core name of 260", "QRV5170K il.bin " + name260 + "\n", "QRV5170K", -3},
      {"names of 259 fit", "QRV5170K " + name259 + " " + name259 + "\n", "QRV5170K", 0},
      // Found by fuzzing: the name was cut at the NUL and reported as found.
      {"iloader name holding a NUL", std::string("QRV5170K \0\0L_A.bin core.bin\n", 28), "QRV5170K", -3},
      {"core name holding a NUL", std::string("QRV5170K il.bin co\0re.bin\n", 26), "QRV5170K", -3},
  };
  // A fresh folder and library for each case, so no table carries over from one case to the next.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    dir.Write("SYSTEM/targets.txt", c.table);
    Lorvex library;
    std::string folder = dir.Folder();
    ASSERT_EQ(0, library.LorvexToolPath(folder.data()));
    Answer il = Ask(library, c.id, false);
    Answer core = Ask(library, c.id, true);
    EXPECT_EQ(c.expected, il.result);
    EXPECT_EQ(c.expected, core.result);
    // Only the initial-loader answer is checked for an untouched buffer and line.
    if (c.expected != 0) {
      // A failed lookup leaves the caller's buffer and number alone.
      EXPECT_EQ(std::string(259, 'Z'), il.name);
      EXPECT_EQ(12345u, il.line);
    }
  }
}

// LorvexToolPath returns nonzero when SYSTEM or targets.txt is absent, or when any pattern is
// neither exactly 8 characters nor a lone '*'. One bad pattern refuses the whole table, even after
// good lines.
TEST(LorvexTable, FolderRefused) {
  struct Case {
    const char* label;
    const char* file;  // relative file to write, or null
    const char* text;
  };
  const Case cases[] = {
      {"no SYSTEM folder", nullptr, ""},
      {"no targets.txt", "SYSTEM/other.txt", "QRV5170K a b\n"},
      {"pattern of 7", "SYSTEM/targets.txt", "QRV517K a b\n"},
      {"pattern of 9", "SYSTEM/targets.txt", "QRV51700K a b\n"},
      {"star inside a pattern", "SYSTEM/targets.txt", "QRV5*70K a b\n"},
      {"two stars", "SYSTEM/targets.txt", "** a b\n"},
      {"bad pattern after good lines", "SYSTEM/targets.txt", "QRV5170K a b\nX a b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    if (c.file != nullptr) dir.Write(c.file, c.text);
    Lorvex library;
    std::string folder = dir.Folder();
    EXPECT_NE(0, library.LorvexToolPath(folder.data()));
    // -1 is what every lookup returns while no table is loaded, which keeps it apart from -10 (no
    // match).
    EXPECT_EQ(-1, Ask(library, "QRV5170K", false).result);  // no table: not "unsupported"
    EXPECT_EQ(-1, Ask(library, "QRV5170K", true).result);
  }
}

// A refused LorvexToolPath also discards the table an earlier call loaded. After that, lookups
// return -1 rather than answers from the old folder.
TEST(LorvexTable, RefusedFolderDropsEarlierTable) {
  TempFolder good;
  good.Write("SYSTEM/targets.txt", "* a b\n");
  TempFolder empty;
  Lorvex library;
  std::string goodFolder = good.Folder();
  std::string emptyFolder = empty.Folder();
  ASSERT_EQ(0, library.LorvexToolPath(goodFolder.data()));
  EXPECT_EQ(0, Ask(library, "QRV5170K", false).result);
  EXPECT_NE(0, library.LorvexToolPath(emptyFolder.data()));
  EXPECT_EQ(-1, Ask(library, "QRV5170K", false).result);
}

// The folder and file names are found whatever the case of their letters, on a case-sensitive file
// system as well.
TEST(LorvexTable, FolderAndFileFoundWhateverTheirCase) {
  const char* layouts[] = {"system/targets.txt", "System/TARGETS.TXT", "SYSTEM/Targets.Txt"};
  for (const char* layout : layouts) {
    SCOPED_TRACE(layout);
    TempFolder dir;
    dir.Write(layout, "* il.bin core.bin\n");
    Lorvex library;
    std::string folder = dir.Folder();
    ASSERT_EQ(0, library.LorvexToolPath(folder.data()));
    EXPECT_EQ("core.bin", Ask(library, "QRV5170K", true).name);
  }
}

TEST(LorvexTable, FolderWithoutTrailingSeparator) {
  TempFolder dir;
  dir.Write("SYSTEM/targets.txt", "* il.bin core.bin\n");
  Lorvex library;
  std::string folder = dir.path().string();
  EXPECT_EQ(0, library.LorvexToolPath(folder.data()));
}

// A null path, id, name or line pointer returns -2. A null path is refused before any table has
// been loaded.
TEST(LorvexTable, NullArguments) {
  TempFolder dir;
  dir.Write("SYSTEM/targets.txt", "* il.bin core.bin\n");
  Lorvex library;
  EXPECT_EQ(-2, library.LorvexToolPath(nullptr));
  std::string folder = dir.Folder();
  ASSERT_EQ(0, library.LorvexToolPath(folder.data()));
  char id[] = "QRV5170K";
  char name[260];
  unsigned long line = 0;
  EXPECT_EQ(-2, library.LorvexToolILoader(nullptr, name, &line));
  EXPECT_EQ(-2, library.LorvexToolILoader(id, nullptr, &line));
  EXPECT_EQ(-2, library.LorvexToolOSCore(id, name, nullptr));
}

// One Lorvex object serves as both a LorvexProject and a LorvexTool. A tool lookup made through
// the base before any LorvexToolPath call gets -1, the no-table code.
TEST(LorvexTable, ObjectIsMadeOfBothParts) {
  Lorvex library;
  LorvexProject& project = library;
  LorvexTool& tool = library;
  EXPECT_EQ(100, project.LorvexProjectVersion());
  char id[] = "QRV5170K";
  char name[260];
  unsigned long line = 0;
  EXPECT_EQ(-1, tool.LorvexToolILoader(id, name, &line));
}



// ---- one reading of the table for the library and the tools ----

// The forms a table takes in the field: each reads to the same lines and the same verdict.
TEST(TargetTableText, ByteOrderMarkLineEndsTabsAndNulBytes) {
  // `matches` defaults to true, so only the NUL-in-pattern case has to give it.
  struct Case {
    const char* name;
    std::string text;
    size_t lines;
    bool wellFormed;        // every pattern well formed: the library takes the table
    std::string firstProblem;  // problem of the first line ("" sound)
    bool matches = true;       // a well-formed, sound first line matches QRV50008
  };
  // The line counts include only entries. In the CR LF case, the leading tab, the blank line and
  // the missing final newline still yield two entries. A mark after the pattern makes it 11 bytes
  // long, so that pattern is not well formed.
  const Case cases[] = {
      {"plain", "QRV5????  IL.BIN  OS.BIN\n", 1, true, ""},
      {"byte-order mark skipped", "\xEF\xBB\xBFQRV5????  IL.BIN  OS.BIN\n", 1, true, ""},
      {"CR LF, tabs, no last newline", "\tQRV5????\tIL.BIN \t OS.BIN\r\n\r\n*\tIL.BIN\tOS.BIN", 2, true, ""},
      {"long comment line", "# " + std::string(100000, 'c') + "\nQRV5???? IL.BIN OS.BIN\n", 1, true, ""},
      // Taken as a pattern that matches nothing: the line is dead, the table stands.
      {"NUL inside a pattern", std::string("QRV5\0??? IL.BIN OS.BIN\n", 23), 1, true, "", false},
      {"NUL inside a name", std::string("QRV5???? IL\0.BIN OS.BIN\n", 24), 1, true,
       "initial-loader file name holds a NUL byte"},
      {"a mark not at the start is a character", "QRV5????\xEF\xBB\xBF IL.BIN OS.BIN\n", 1, false, ""},
  };
  // ParseTargetTable is the reading the library shares, so each case here also describes what
  // LorvexToolPath accepts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TargetTableLine> lines = ParseTargetTable(c.text);
    ASSERT_EQ(lines.size(), c.lines);
    bool wellFormed = true;
    for (const TargetTableLine& line : lines) wellFormed = wellFormed && line.patternWellFormed;
    EXPECT_EQ(wellFormed, c.wellFormed);
    // The first line's problem is compared only when it is meaningful. The mark-in-the-middle case
    // has no sound first line and expects no problem, so it skips this check.
    if (c.wellFormed || !c.firstProblem.empty()) {
      EXPECT_EQ(lines[0].problem, c.firstProblem);
    }
    // Matching is tried only on a well-formed, sound first line.
    if (c.wellFormed && c.firstProblem.empty()) {
      EXPECT_EQ(FindTargetLine(lines, "QRV50008") != nullptr, c.matches);
    }
  }
  // A byte-order mark counts only at the very start of the text.
  EXPECT_TRUE(TargetTableHasByteOrderMark("\xEF\xBB\xBF*"));
  EXPECT_FALSE(TargetTableHasByteOrderMark("*\xEF\xBB\xBF"));
  // An FF FE start gets a problem that mentions UTF-16; plain ASCII gets an empty problem.
  EXPECT_NE(TargetTableEncodingProblem(std::string("\xFF\xFE*\0", 4)).find("UTF-16"), std::string::npos);
  EXPECT_EQ(TargetTableEncodingProblem("* a b\n"), "");
}

// The library refuses what --check calls malformed; a NUL in a pattern is not malformed: that line
// matches nothing and the lines after it are used (a refusal stopped calvera.exe at start for
// every target).
TEST(TargetTableText, LibraryReadsTheSameTable) {
  // The same folder is rewritten between three libraries. Each one reads the table at its own
  // LorvexToolPath call, so each sees the text written just before it.
  TempFolder folder;
  folder.Write("SYSTEM/targets.txt", "\xEF\xBB\xBFQRV5????  il.bin  core.bin\n");
  Lorvex withMark;
  std::string path = folder.Folder();
  ASSERT_EQ(withMark.LorvexToolPath(&path[0]), kLorvexOk);
  EXPECT_EQ(Ask(withMark, "QRV50008", true).name, "core.bin");

  // The explicit length keeps the embedded NUL from ending the string. The dead first line is
  // passed over, and the second line answers.
  folder.Write("SYSTEM/targets.txt", std::string("QRV5\0??? dead.bin dead.bin\nQRV5???? il.bin core.bin\n", 51));
  Lorvex withNul;
  ASSERT_EQ(withNul.LorvexToolPath(&path[0]), kLorvexOk);
  EXPECT_EQ(Ask(withNul, "QRV50008", true).name, "core.bin");
  folder.Write("SYSTEM/targets.txt", std::string("QRV5\0??? il.bin core.bin\n", 25));
  Lorvex onlyNul;
  ASSERT_EQ(onlyNul.LorvexToolPath(&path[0]), kLorvexOk);
  // A table whose only line is dead is still accepted, but every lookup reports no match.
  EXPECT_EQ(Ask(onlyNul, "QRV50008", true).result, kLorvexNoMatch);
}

// An earlier pattern covers a later one when every id the later one matches is also matched by the
// earlier. '*' covers everything, and '?' covers any character, including a later '?'. A fixed
// character does not cover '?', and no 8-character pattern covers '*'.
TEST(TargetTableText, PatternCoversAnother) {
  const struct {
    const char* earlier;
    const char* later;
    bool covers;
  } cases[] = {
      {"*", "QRV50008", true},   {"*", "*", true},          {"QRV5????", "QRV50008", true},
      {"QRV5????", "QRV5???8", true}, {"QRV5???8", "QRV5????", false}, {"QRV50008", "QRV50008", true},
      {"QRV50008", "QRV50009", false}, {"QRV5????", "*", false},   {"ABC?????", "QRV50008", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TargetPatternCovers(c.earlier, c.later), c.covers) << c.earlier << " " << c.later;
}

}  // namespace
