// Where the program lies, and files beside it whose names Windows treats without regard to case.
// One header; program_path_win32.cpp or program_path_posix.cpp is built.
#pragma once

#include <string>

#include "file_names.h"  // ResolveBesideProgram

// Full path of the running program's executable file, or empty when the system gives none.
std::string GetProgramPath();

// Folder part of a program path (drive and directories, ending in a separator), or empty when the
// path has no separator. Both '\\' and '/' separate, as the Windows path splitter allows.
std::string ProgramFolderOf(const std::string& programPath);
