#include "run_explainer.h"

void CRunExplainer::Deliver(const char* record) {
  calvera_decode::TraceRecord decoded;
  decoder_.AddRecord(record, decoded);
  calvera_decode::RunExplanation ended;
  while (decoder_.TakeEndedRun(ended)) {
    last_ = ended;
    haveLast_ = true;
  }
  if (next_ != nullptr && next_->IsListening()) next_->Deliver(record);
}

std::string CRunExplainer::Brief() {
  calvera_decode::RunExplanation open;
  if (decoder_.Finish(open)) {
    last_ = open;
    haveLast_ = true;
  }
  return haveLast_ ? calvera_decode::ExplainBrief(last_) : std::string();
}
