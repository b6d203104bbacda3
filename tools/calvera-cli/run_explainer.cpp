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
  const calvera_decode::RunExplanation* last = Last();
  if (last != nullptr) explanation = *last;
  return last != nullptr;
}

std::string CRunExplainer::Brief() {
  const calvera_decode::RunExplanation* last = Last();
  return last != nullptr ? calvera_decode::ExplainBrief(*last) : std::string();
}

const calvera_decode::RunExplanation* CRunExplainer::Last() {
  calvera_decode::RunExplanation open;
  if (decoder_.Finish(open)) {
    last_ = open;
    haveLast_ = true;
  }
  return haveLast_ ? &last_ : nullptr;
}
