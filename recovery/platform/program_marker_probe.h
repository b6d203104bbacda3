// The marker probe of the programs: looks for "system\QMTrans.cfg" in the folder of a program
// path, through program_path.h (the build picks its Win32 or POSIX file: on POSIX each name is
// matched without regard to ASCII case, as Windows does).
#pragma once

#include <string>

#include "marker_probe.h"

// The marker file, relative to the program's folder (the one place this name is written).
constexpr char kMarkerRelativePath[] = "system\\QMTrans.cfg";

class CProgramMarkerProbe : public IMarkerProbe {
 public:
  // Beside the running program.
  CProgramMarkerProbe();
  // Beside the program at `programPath` (full path of the executable); empty: no marker.
  explicit CProgramMarkerProbe(std::string programPath);
  // Only its existence counts: opened for binary reading and closed at once, never read.
  bool MarkerExists() const override;

 private:
  std::string programPath_;
};
