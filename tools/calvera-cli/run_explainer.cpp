#include "run_explainer.h"

void CRunExplainer::Deliver(const char* record) {
  // One run per program: records after its end come from the program's own look at the images
  // for the lines after the run (ErrCloseFree of a file it reads), not from the run; in the trace
  // they would open a run without its start.
  if (haveLast_) return;
  calvera_decode::TraceRecord decoded;
  decoder_.AddRecord(record, decoded);
  calvera_decode::RunExplanation ended;
  while (decoder_.TakeEndedRun(ended)) {
    last_ = ended;
    haveLast_ = true;
  }
  if (next_ != nullptr && next_->IsListening()) next_->Deliver(record);
}

bool CRunExplainer::Explanation(calvera_decode::RunExplanation& explanation) {
  calvera_decode::RunExplanation open;
  if (decoder_.Finish(open)) {
    last_ = open;
    haveLast_ = true;
  }
  if (haveLast_) explanation = last_;
  return haveLast_;
}

std::string CRunExplainer::Brief() {
  calvera_decode::RunExplanation e;
  return Explanation(e) ? calvera_decode::ExplainBrief(e) : std::string();
}
