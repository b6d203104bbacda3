// --json: the documents of --check, --identify and --list-ports, built from the same report
// structs as their text (FolderFacts, ImagePair, TransferPlan, the port list). One JSON object on
// one line; the keys are listed in the operator README.
#pragma once

#include <csignal>

#include <cstdint>
#include <string>
#include <vector>

#include "folder_facts.h"
#include "port_list.h"

class ILzssBankCoder;

// Stops adding lines once `interrupted` (the program's interrupt flag) is set; the document's exit
// status is then the interrupt's.
std::string CheckJson(const FolderFacts& facts, int result, int exitStatus,
                      const volatile std::sig_atomic_t* interrupted = nullptr);
// `id` the identification read (empty: none was read; the run ended with `result` first).
std::string IdentifyJson(const std::string& id, const FolderFacts& facts, uint32_t speed, ILzssBankCoder* coder,
                         int result, int exitStatus, const std::string& cause, const std::vector<std::string>& faults);
std::string PortListJson(const std::vector<SerialPortInfo>& ports);
