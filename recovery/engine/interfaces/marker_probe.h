// How the transfer object learns whether the marker file "system\QMTrans.cfg" lies beside the
// program (its presence changes the accepted target models). The program supplies the probe; the
// engine asks it once, at construction, and never reaches the file system itself.
#pragma once

class IMarkerProbe {
 public:
  virtual ~IMarkerProbe() = default;
  // True when the marker file exists beside the program.
  virtual bool MarkerExists() const = 0;
};

// A probe with a fixed answer: for tests and for front ends that know without looking.
class CFixedMarkerProbe : public IMarkerProbe {
 public:
  explicit CFixedMarkerProbe(bool present) : present_(present) {}
  bool MarkerExists() const override { return present_; }

 private:
  bool present_;
};
