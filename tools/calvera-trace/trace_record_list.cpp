/*
 * Keeps the viewer's records in arrival order, each with its local receive time, and passes every
 * one, lost marks included, to a single decoder, so the decoded column and the ended-run
 * explanations follow the records as they come. Saving writes the kept lines, and the companion
 * file decodes that same file text again as a whole.
 */
#include "trace_record_list.h"

#include <cstdio>

CTraceRecordList::CTraceRecordList() : decoder_(new calvera_decode::CTraceDecoder) {}
CTraceRecordList::~CTraceRecordList() = default;

std::string CTraceRecordList::TimeOfDay(const ReceiveTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
  return text;
}

std::string CTraceRecordList::Date(const ReceiveTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

std::string CTraceRecordList::TrimLineBreak(const std::string& record) {
  size_t end = record.size();
  while (end > 0 && (record[end - 1] == '\n' || record[end - 1] == '\r')) --end;
  return record.substr(0, end);
}

std::string CTraceRecordList::Add(const ReceiveTime& time, const std::string& record) {
  lines_.push_back({time, TrimLineBreak(record)});
  calvera_decode::TraceRecord decoded;
  // Set to empty when the decoder does not accept the record, so a row never shows the previous
  // record's decoded words.
  lastDecoded_ = decoder_->AddRecord(lines_.back().text, decoded) ? decoded.decoded : std::string();
  return TimeOfDay(time) + "  " + lines_.back().text;
}

std::string CTraceRecordList::AddLost(const ReceiveTime& time, const char* why) {
  ++lost_;
  // The lost mark goes through the decoder as well, so the decoder also sees the gap in the trace.
  lines_.push_back({time, std::string(kLostRecordPrefix) + why + ")"});
  calvera_decode::TraceRecord decoded;
  lastDecoded_ = decoder_->AddRecord(lines_.back().text, decoded) ? decoded.decoded : std::string();
  return TimeOfDay(time) + "  " + lines_.back().text;
}

void CTraceRecordList::Clear() {
  lines_.clear();
  lost_ = 0;
  // A fresh decoder drops any run state left over from the cleared records.
  decoder_.reset(new calvera_decode::CTraceDecoder);
  lastDecoded_.clear();
}

bool CTraceRecordList::TakeEndedRun(std::string& explanation) {
  calvera_decode::RunExplanation run;
  if (!decoder_->TakeEndedRun(run)) return false;
  explanation = calvera_decode::ExplainText(run);
  return true;
}

std::string CTraceRecordList::DecodedFileText() const {
  std::string text;
  // Decodes the file text anew rather than reusing the live decoder, so this output matches what
  // decoding the saved file gives.
  for (const calvera_decode::DecodedRun& run : calvera_decode::DecodeTrace(FileText()).runs)
    text += calvera_decode::RunTimeline(run) + calvera_decode::ExplainText(run.explanation) + "\n";
  // The companion file is read on Windows too: CR LF line ends like the records' file.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string CTraceRecordList::DecodedFileName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  // A dot counts only after the last slash: "dir.v/name" becomes "dir.v/name.decoded.txt".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return path.substr(0, dot) + ".decoded" + path.substr(dot);
  return path + ".decoded.txt";
}

std::string CTraceRecordList::FileText() const {
  std::string text;
  for (const Line& line : lines_) {
    text += Date(line.time);
    text += ' ';
    text += TimeOfDay(line.time);
    text += '\t';
    text += line.text;
    text += "\r\n";
  }
  return text;
}
