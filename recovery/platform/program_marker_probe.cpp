#include "program_marker_probe.h"

#include <cstdio>
#include <utility>

#include "program_path.h"

namespace {
const char kMarkerRelativePath[] = "system\\QMTrans.cfg";
}  // namespace

CProgramMarkerProbe::CProgramMarkerProbe() : programPath_(GetProgramPath()) {}

CProgramMarkerProbe::CProgramMarkerProbe(std::string programPath) : programPath_(std::move(programPath)) {}

bool CProgramMarkerProbe::MarkerExists() const {
  if (programPath_.empty()) return false;
  std::string markerPath;
  if (!ResolveBesideProgram(ProgramFolderOf(programPath_), kMarkerRelativePath, markerPath)) return false;
  std::FILE* marker = std::fopen(markerPath.c_str(), "rb");
  if (marker == nullptr) return false;
  std::fclose(marker);
  return true;
}
