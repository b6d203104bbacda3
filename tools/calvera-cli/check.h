// calvera-cli --check: the target table line by line, every image it names and the marker file,
// without a port.
#pragma once

#include <csignal>
#include <cstdio>

#include "folder_facts.h"

// --check: the table on `out`; kResultOk when the table, every image it names and every pair are
// sound, else kResultNoImageOrDialog (the result a recovery would meet first). Lines a recovery
// can never use are warned about; they leave the result as it is. Once `interrupted` (the program's
// interrupt flag) is set it stops within a line or two and returns kResultFailed, the table cut
// short and without its result line.
int RunCheck(const FolderFacts& facts, std::FILE* out, const volatile std::sig_atomic_t* interrupted = nullptr);
