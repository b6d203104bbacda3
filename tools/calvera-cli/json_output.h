// --json: the documents of --check, --identify and --list-ports, rendered from the same structs as
// their text (FolderCheck, TargetReport, the port list): nothing is computed again. One JSON object on
// one line; the keys are listed in the operator README.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "identify.h"
#include "port_list.h"

// The --check document written as the check goes (CheckFolder's `onLine`), so that its memory does
// not grow with the table: the head (folder, table, marker) at once, each line's object as it is
// checked, the verdict at the end. A stopped check (an interrupt) gives the lines checked so far;
// `exitStatus` is then the interrupt's.
class CCheckJsonStream {
 public:
  CCheckJsonStream(const FolderFacts& facts, std::FILE* out);  // writes the head
  void Line(const CheckedLine& checked);
  void End(const FolderCheck& check, int exitStatus);  // the rest of the document and its newline

 private:
  std::FILE* out_;
  bool first_ = true;
};
// `report.identification` empty: none was read, the run ended with `report.result` first and
// `cause` says why (the decoder's cause id).
std::string IdentifyJson(const TargetReport& report, int exitStatus, const std::string& cause);
std::string PortListJson(const std::vector<SerialPortInfo>& ports);
