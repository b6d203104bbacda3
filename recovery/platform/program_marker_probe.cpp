#include "program_marker_probe.h"

#include <cstdio>
#include <utility>

#include "program_path.h"

CProgramMarkerProbe::CProgramMarkerProbe() : programPath_(GetProgramPath()) {}

CProgramMarkerProbe::CProgramMarkerProbe(std::string programPath) : programPath_(std::move(programPath)) {}

bool CProgramMarkerProbe::MarkerExists() const {
  if (programPath_.empty()) return false;
  std::string markerPath;
  if (!ResolveBesideProgram(ProgramFolderOf(programPath_), kMarkerRelativePath, markerPath)) return false;
  // Opened as the image files are (a FIFO of that name is not waited on) and closed at once.
  std::string notRegular;
  std::FILE* marker = OpenRegularFile(markerPath.c_str(), notRegular);
  if (marker == nullptr) return false;
  std::fclose(marker);
  return true;
}
