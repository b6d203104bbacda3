// The locator with the real library stand-in on real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file_names.h"
#include "lorvex.h"
#include "scratch_folder.h"
#include "source_file_locator.h"

namespace fs = std::filesystem;

namespace {

// In each case the folder runs up to and including the last '\\', '/' or drive colon. A path
// without any of these gives an empty folder, and the module path is given back unchanged.
TEST(LocatorFolder, ModulePathSplitting) {
  struct Case {
    const char* modulePath;
    const char* folder;
  };
  const Case cases[] = {
      {"D:\\A\\B\\prog.exe", "D:\\A\\B\\"},
      {"C:\\prog.exe", "C:\\"},
      {"D:prog.exe", "D:"},
      {"prog.exe", ""},
      {"\\\\server\\share\\calvera.exe", "\\\\server\\share\\"},
      {"/opt/calvera/bin/calvera-cli", "/opt/calvera/bin/"},
      {"/calvera-cli", "/"},
      {"./calvera-cli", "./"},
      {"C:/mixed\\dir/prog.exe", "C:/mixed\\dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulePath);
    CSourceFileLocator locator;
    EXPECT_EQ(0, locator.InitProgramFolder(c.modulePath));
    EXPECT_STREQ(c.folder, locator.ProgramFolder());
    EXPECT_STREQ(c.modulePath, locator.ModulePath());
  }
}

// Both a null pointer and an empty string give -1, leave the folder empty and record a problem
// text.
TEST(LocatorFolder, NoUsableModulePath) {
  // The cast gives the braced list a single element type. nullptr alone has type nullptr_t and
  // could not share a list with "".
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    CSourceFileLocator locator;
    EXPECT_EQ(-1, locator.InitProgramFolder(path));
    EXPECT_STREQ("", locator.ProgramFolder());
    EXPECT_FALSE(locator.Problem().empty());
  }
}

// A module path is kept whole, never cut: where the platform's file calls stop at a length
// (Windows: 259) a longer one is refused and the refusal names the path, its length and the limit;
// elsewhere any length is used.
TEST(LocatorFolder, LongModulePathIsKeptWholeOrRefusedByName) {
  // A limit of 0 means the platform has none, so every length is accepted. Against a limit of 259,
  // length 259 passes while 260 and 1000 are refused.
  const size_t limit = PathLengthLimit();
  for (size_t length : {259u, 260u, 1000u}) {
    SCOPED_TRACE(length);
    // "/" followed by length - 1 letters is exactly `length` characters long, and its folder is
    // "/".
    const std::string path = "/" + std::string(length - 1, 'a');
    CSourceFileLocator locator;
    if (limit == 0 || length <= limit) {
      EXPECT_EQ(0, locator.InitProgramFolder(path.c_str()));
      EXPECT_STREQ("/", locator.ProgramFolder());
      EXPECT_EQ(path, locator.ModulePath());
      EXPECT_EQ("", locator.Problem());
    } else {
      EXPECT_EQ(-1, locator.InitProgramFolder(path.c_str()));
      EXPECT_STREQ("", locator.ProgramFolder());
      EXPECT_NE(locator.Problem().find(path), std::string::npos);
      // The refusal must carry both numbers, for example "260 characters; at most 259".
      EXPECT_NE(locator.Problem().find(std::to_string(length) + " characters; at most " + std::to_string(limit)),
                std::string::npos) << locator.Problem();
    }
  }
}

class LocatorOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Appending an empty component gives the root with a trailing separator. Its last character is
    // the platform's separator, which is used to build the expected paths.
    folder_ = (root_ / "").string();
    separator_ = folder_.back();
  }
  // The table is written in binary mode, so its lines end in "\n" on every platform.
  void WriteTable(const std::string& text, const char* systemName = "SYSTEM") {
    fs::create_directories(root_ / systemName);
    std::ofstream(root_ / systemName / "targets.txt", std::ios::binary) << text;
  }
  // The module path sits in the scratch root, so the program folder equals folder_. The return
  // value is that of the library init.
  int Init(CSourceFileLocator& locator) {
    EXPECT_EQ(0, locator.InitProgramFolder((folder_ + "calvera.exe").c_str()));
    return locator.InitImageLibrary();
  }

  // Members are initialized in declaration order, and root_ reads scratch_, so scratch_ must stay
  // first.
  ScratchFolder scratch_{"locator_test"};
  fs::path root_{scratch_.Path()};
  std::string folder_;
  char separator_ = '/';
};

TEST_F(LocatorOnDisk, ResolvesBothPathsBelowSystem) {
  // The exact QRV5170K entry is expected to win, and the "*" line answers any other
  // identification, as the QRV5000K lookup checks.
  WriteTable("QRV5170K il_a.bin core_a.bin\n* il.bin core.bin\n");
  CSourceFileLocator locator;
  ASSERT_EQ(0, Init(locator));
  EXPECT_EQ(folder_, locator.ProgramFolder());
  std::string il, os;
  EXPECT_EQ(0, locator.ResolveImageFiles("QRV5170K", il, os));
  EXPECT_EQ(folder_ + "SYSTEM" + separator_ + "il_a.bin", il);
  EXPECT_EQ(folder_ + "SYSTEM" + separator_ + "core_a.bin", os);
  EXPECT_EQ(0, locator.ResolveImageFiles("QRV5000K", il, os));
  EXPECT_EQ(folder_ + "SYSTEM" + separator_ + "core.bin", os);
}

// The table sits in a lower-case folder. The test checks that the files exist rather than how the
// path is spelled, so it holds on file systems with or without case.
TEST_F(LocatorOnDisk, SystemFolderInAnotherCaseGivesPathsThatExist) {
  WriteTable("* il.bin core.bin\n", "system");
  std::ofstream(root_ / "system" / "il.bin") << "x";
  std::ofstream(root_ / "system" / "core.bin") << "x";
  CSourceFileLocator locator;
  ASSERT_EQ(0, Init(locator));
  std::string il, os;
  ASSERT_EQ(0, locator.ResolveImageFiles("QRV5170K", il, os));
  EXPECT_TRUE(fs::exists(il)) << il;
  EXPECT_TRUE(fs::exists(os)) << os;
}

// An unlisted identification gives -7, leaves the loader path at the SYSTEM folder with its
// separator, and leaves the core path untouched. An entry that names only a loader gives -8.
TEST_F(LocatorOnDisk, UnsupportedAndBrokenTargets) {
  WriteTable("QRV5170K il.bin core.bin\nQRV5180K il_only.bin\n");
  CSourceFileLocator locator;
  ASSERT_EQ(0, Init(locator));
  std::string il = "old il", os = "old os";
  EXPECT_EQ(-7, locator.ResolveImageFiles("QRV9999K", il, os));
  EXPECT_EQ(folder_ + "SYSTEM" + separator_, il);
  EXPECT_EQ("old os", os);
  EXPECT_EQ(-8, locator.ResolveImageFiles("QRV5180K", il, os));
  EXPECT_EQ("old os", os);
}

// A second init keeps the object made by the first.
TEST_F(LocatorOnDisk, InitTwiceKeepsOneObject) {
  WriteTable("* il.bin core.bin\n");
  CSourceFileLocator locator;
  ASSERT_EQ(0, Init(locator));
  Lorvex* first = locator.Library();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(0, locator.InitImageLibrary());
  EXPECT_EQ(first, locator.Library());
}

// Each case clears SYSTEM first, since all cases share one scratch folder. A missing folder and a
// refused pattern both give -8 and no object, and resolving then writes neither string.
TEST_F(LocatorOnDisk, NoObjectLeavesStringsAlone) {
  struct Case {
    const char* label;
    const char* table;  // null: no SYSTEM folder at all
  };
  const Case cases[] = {{"missing folder", nullptr}, {"bad pattern", "QRV51 a b\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root_ / "SYSTEM");
    if (c.table != nullptr) WriteTable(c.table);
    CSourceFileLocator locator;
    EXPECT_EQ(-8, Init(locator));
    EXPECT_EQ(nullptr, locator.Library());
    std::string il = "old il", os = "old os";
    EXPECT_EQ(-8, locator.ResolveImageFiles("QRV5170K", il, os));
    EXPECT_EQ("old il", il);
    EXPECT_EQ("old os", os);
  }
}

// Once the library is freed, resolving gives -8.
TEST_F(LocatorOnDisk, FreedLibraryResolvesNothing) {
  WriteTable("* il.bin core.bin\n");
  CSourceFileLocator locator;
  ASSERT_EQ(0, Init(locator));
  EXPECT_EQ(0, locator.FreeImageLibrary());
  EXPECT_EQ(nullptr, locator.Library());
  std::string il, os;
  EXPECT_EQ(-8, locator.ResolveImageFiles("QRV5170K", il, os));
}

}  // namespace
