// Finds the program's folder, holds the one image-library object and turns a machine
// identification into the full paths of the initial-loader and OS-core image files.
// Portable: the Windows dialog hands it GetModuleFileNameA's answer, calvera-cli its own path.
//
// Separators. The program folder keeps the drive and directory of the module path exactly as
// given, ending in its last separator ('\' or '/', both are recognised on every platform). The
// image folder below it is written as "SYSTEM" followed by that same separator, so "D:\A\B\" gives
// "D:\A\B\SYSTEM\x.bin" and "/opt/calvera/" gives "/opt/calvera/SYSTEM/x.bin". When the folder is
// empty or ends in a drive only ("D:"), the platform's separator is used ('\' on Windows, '/'
// elsewhere). With '/' paths (POSIX hosts) "SYSTEM" and the image names are found in whatever case
// they have on disk (the one resolver of file_names.h), as the library finds its table and as
// Windows finds every file.
//
// Lengths. Paths are kept whole, never cut. Where the platform's file calls stop at a length
// (Windows: 259 characters), a longer program path or image path is refused, and Problem() names
// the path, its length and the limit.
#pragma once

#include <string>
#include <vector>

class Lorvex;

// The full path of an image file of the table below a program folder: "SYSTEM" and `name` as the
// locator joins and resolves them (calvera-cli's --check uses the same rule).
std::string ImagePathBelow(const std::string& programFolder, const std::string& name);
// "" when `path` is within the platform's path length limit; else a text naming the path, its
// length and the limit.
std::string PathOverLimit(const std::string& path);

class CSourceFileLocator {
 public:
  static constexpr int kPathBufferSize = 260;

  CSourceFileLocator();
  ~CSourceFileLocator();  // frees the library object
  CSourceFileLocator(const CSourceFileLocator&) = delete;
  CSourceFileLocator& operator=(const CSourceFileLocator&) = delete;

  // Keeps the module path and derives the program folder. -1 when the path is null, empty or
  // longer than the platform's limit (the folder then stays empty; Problem() says why), else 0.
  int InitProgramFolder(const char* modulePath);
  // Creates the library object and hands it the program folder: 0 (also when an object exists
  // already) or -8 (folder refused; no object is kept; Problem() names a table path over the
  // platform's limit).
  int InitImageLibrary();
  // Destroys the library object if there is one; always 0.
  int FreeImageLibrary();
  // 0: both paths set; -7: the library does not support this identification (-10, -11);
  // -8: no library object, an image path over the platform's limit (Problem() names it) or any
  // other lookup failure. Without an object neither string changes;
  // after a failed initial-loader lookup `initialLoaderPath` holds the folder and "SYSTEM\";
  // after a failed core lookup it is complete and `osCorePath` is untouched.
  int ResolveImageFiles(const char* machineId, std::string& initialLoaderPath,
                        std::string& osCorePath);

  const char* ProgramFolder() const { return programFolder_.c_str(); }
  const char* ModulePath() const { return modulePath_.c_str(); }
  // Why the last InitProgramFolder or ResolveImageFiles refused a path ("" when it did not).
  const std::string& Problem() const { return problem_; }
  Lorvex* Library() const { return library_; }

  // The program folder of a module path (drive and directory, ending in the last separator).
  static std::string FolderOfModulePath(const std::string& modulePath);
  // The folder the image names are relative to: the program folder and "SYSTEM" with its separator.
  std::string ImageFolder() const;

 private:

  std::string programFolder_;
  std::string modulePath_;
  std::string problem_;
  // The folder handed to the library, as it was handed: the library may keep the pointer, so the
  // text lives as long as the locator (the dialog's member), not only as long as the call.
  std::vector<char> libraryFolder_;
  Lorvex* library_;
};
