// Paths as calvera-cli writes them (messages, records, JSON): text in the program's 8-bit strings,
// UTF-8 on Windows (the tools' manifest sets the UTF-8 code page) and the system's bytes on POSIX.
// std::filesystem must be handed and asked for such text through u8path and u8string: its plain
// std::string constructor on Windows reads the bytes in another code page, and a path went out
// doubly encoded ("ÅÃ³dÅº" for "Łódź").
#pragma once

#include <string>

// `path` made absolute against the current folder and normalized ("a/../b" is "b"); `path` itself
// when that cannot be done.
std::string AbsolutePathText(const std::string& path);
// The current folder; "." when the system gives none.
std::string CurrentFolderText();
