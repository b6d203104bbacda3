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
