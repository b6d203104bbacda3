// The trace capture the test programs share (engine, payload, tools tests).
#pragma once

#include <string>
#include <vector>

#include "trace.h"

// Installs itself as the trace receiver for its lifetime and keeps every record.
class TraceCapture : public ITraceReceiver {
 public:
  TraceCapture() { SetTraceReceiver(this); }
  ~TraceCapture() override { SetTraceReceiver(nullptr); }

  bool IsListening() override {
    ++listeningAsked;
    return listening;
  }
  void Deliver(const char* record) override {
    ++delivered;
    records.push_back(record);
  }

  // The texts without the "_QTRACE_ID_40000:" prefix and the CR LF.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    const std::string prefix = "_QTRACE_ID_40000:";
    for (const std::string& r : records) {
      std::string t = r;
      if (t.compare(0, prefix.size(), prefix) == 0) t = t.substr(prefix.size());
      if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0) t.resize(t.size() - 2);
      texts.push_back(t);
    }
    return texts;
  }
  bool Has(const std::string& text) const {
    for (const std::string& t : Texts())
      if (t == text) return true;
    return false;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& t : Texts())
      if (t == text) ++n;
    return n;
  }

  bool listening = true;
  int listeningAsked = 0;
  int delivered = 0;
  std::vector<std::string> records;
};
