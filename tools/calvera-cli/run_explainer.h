// calvera-cli's own run explained: a trace receiver that decodes every record of the run as it
// is written (and passes it on to the --trace file, if any), so that a failed run can say in one
// or two lines where it ended and what to check. A program runs the engine once: the records that
// come after the run's end (the program's own image checks for its last lines) are neither
// explained nor written.
#pragma once

#include <string>

#include "trace.h"
#include "trace_decode.h"

class CRunExplainer : public ITraceReceiver {
 public:
  explicit CRunExplainer(ITraceReceiver* next) : next_(next) {}
  bool IsListening() override { return true; }
  void Deliver(const char* record) override;
  // The explanation of the last run that ended (or the open one), in one or two lines; empty
  // when no record came.
  std::string Brief();
  // The explanation itself (of the last run that ended, or the open one); false when no record came.
  bool Explanation(calvera_decode::RunExplanation& explanation);
  // The explanation Brief() gives, whole; nullptr when no record came.
  const calvera_decode::RunExplanation* Last();

 private:
  ITraceReceiver* next_;
  calvera_decode::CTraceDecoder decoder_;
  calvera_decode::RunExplanation last_;
  bool haveLast_ = false;
};
