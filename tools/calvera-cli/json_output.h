// --json: the documents of --check, --identify and --list-ports, rendered from the same structs as
// their text (FolderCheck, TargetReport, the port list): nothing is computed again. One JSON object on
// one line; the keys are listed in the operator README.
#pragma once

#include <csignal>

#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "identify.h"
#include "port_list.h"

// A stopped check (an interrupt) gives the lines checked so far; `exitStatus` is then the interrupt's.
std::string CheckJson(const FolderCheck& check, int exitStatus);
// `report.identification` empty: none was read, the run ended with `report.result` first and
// `cause` says why (the decoder's cause id).
std::string IdentifyJson(const TargetReport& report, int exitStatus, const std::string& cause);
std::string PortListJson(const std::vector<SerialPortInfo>& ports);
