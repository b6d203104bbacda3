// The error texts of file calls on Windows: a file that another program holds open without
// sharing is named as such (the C library folds that into EACCES, "Permission denied").
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "binary_file.h"
#include "os_error_text.h"
#include "test_files.h"

namespace {

// The system's text as it stands inside a sentence.
std::string InSentence(DWORD code) {
  std::string text = SystemErrorText(code);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

TEST(FileErrorTextWin32, AFileHeldOpenByAnotherProgramIsSaidSo) {
  ScratchFolder dir{CurrentTestName()};
  const std::string path = dir.Path("held.bin");
  WriteBytes(path, FromText("abc"));
  // Held as another program holds it: open, sharing nothing.
  const HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CBinaryFile file;
  EXPECT_FALSE(file.Open(path.c_str()));
  EXPECT_EQ(file.OpenProblem(), InSentence(ERROR_SHARING_VIOLATION));
  EXPECT_NE(file.OpenProblem(), FileErrorText(EACCES)) << "not \"Access is denied\"";
  CloseHandle(held);
  EXPECT_TRUE(file.Open(path.c_str())) << "released: it opens";
  file.Close();
}

TEST(FileErrorTextWin32, AMissingFolderIsToldFromAMissingFile) {
  ScratchFolder dir{CurrentTestName()};
  CBinaryFile file;
  EXPECT_FALSE(file.Open(dir.Path("absent.bin").c_str()));
  EXPECT_EQ(file.OpenProblem(), InSentence(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(file.Open(dir.Path("no-such-folder/absent.bin").c_str()));
  EXPECT_EQ(file.OpenProblem(), InSentence(ERROR_PATH_NOT_FOUND));
}

TEST(FileErrorTextWin32, TheSystemsTextStandsInsideASentence) {
  EXPECT_EQ(FileErrorText(ENOENT), InSentence(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FileErrorText(EACCES), InSentence(ERROR_ACCESS_DENIED));
  EXPECT_EQ(FileErrorText(ENOENT).back(), 'd') << FileErrorText(ENOENT);  // "... specified", no '.'
  EXPECT_EQ(SystemErrorText(ERROR_FILE_NOT_FOUND).find('\n'), std::string::npos);
}

}  // namespace
