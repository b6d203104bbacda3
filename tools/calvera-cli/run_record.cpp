#include "run_record.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "child_process.h"
#include "folder_facts.h"
#include "json_writer.h"
#include "run_explainer.h"
#include "sha256.h"
#include "target_table.h"
#include "win_trans.h"

std::string UtcIso8601(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  const std::tm utc = *std::gmtime(&seconds);  // called from one thread only
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return text;
}

namespace {

// What every record holds: when, how long, which program, which port and panel, which coder.
RunRecord RecordBase(const Options& options, const std::string& port, std::chrono::system_clock::time_point start,
                     double seconds, const std::string& identification) {
  RunRecord r;
  r.start = UtcIso8601(start);
  r.seconds = seconds;
  r.version = CALVERA_VERSION_TEXT;
  r.port = port;
  r.identification = identification;
  r.coder = options.optimalCoder ? "optimal" : "standard";
  return r;
}

}  // namespace

RunRecord RecordOfLostRun(const Options& options, const LostRun& run) {
  RunRecord r = RecordBase(options, run.port, run.start, run.seconds, run.identification);
  r.exitStatus = run.exitStatus;
  r.outcome = run.startError.empty() ? "killed" : "not-started";
  r.trace = run.trace;
  r.ended = run.startError.empty() ? (run.signal != 0 ? SignalName(run.signal) : "exit") : "not started: " + run.startError;
  return r;
}

RunRecord RecordOfRun(const Options& options, const ModeContext& context, const PortRun& run, int exitStatus) {
  RunRecord r = RecordBase(options, options.port, run.start, run.seconds, run.identification);
  if (!run.machineId.empty()) {
    const FolderFacts facts = ReadFolderFacts(context.programPath);
    r.modelVerdict = ModelDigitAccepted(run.machineId.size() > 7 ? run.machineId[7] : '\0', facts.marker)
                         ? "accepted"
                         : "refused";
    if (facts.tableAccepted) {
      if (const TargetTableLine* line = FindTargetLine(facts.lines, run.machineId.c_str())) {
        for (const std::string& field : line->fields) r.targetLine += (r.targetLine.empty() ? "" : " ") + field;
        r.targetLineNumber = line->number;
      }
    }
  }
  const struct {
    const char* role;
    const std::string& path;
  } images[] = {{"initial-loader", run.loaderPath}, {"os-core", run.corePath}};
  for (const auto& image : images) {
    if (image.path.empty()) continue;
    RecordImage ri;
    ri.role = image.role;
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(image.path, ec);
    ri.path = ec ? image.path : whole.lexically_normal().string();
    ri.read = Sha256OfFile(image.path, ri.sha256, ri.size);
    r.images.push_back(ri);
  }
  r.banks = run.bankCount;
  r.banksStarted = run.banksSent;
  r.wireBytes = run.wireBytes;
  r.hasResult = true;
  r.result = run.result;
  r.exitStatus = exitStatus;
  if (const calvera_decode::RunExplanation* last = context.explainer->Last()) {
    r.outcome = last->outcome;
    r.cause = last->cause;
  } else {
    r.outcome = run.result == 0 ? "completed" : "failed";
  }
  r.trace = context.tracePath;
  r.ended = "exit";
  return r;
}

std::string RecordJson(const RunRecord& r) {
  std::vector<std::string> images;
  for (const RecordImage& image : r.images) {
    CJsonObject o;
    o.Str("role", image.role).Str("path", image.path);
    if (image.read) o.UInt("size", image.size).Str("sha256", image.sha256);
    else o.Null("size").Null("sha256");
    images.push_back(o.Text());
  }
  CJsonObject o;
  o.Str("start", r.start)
      .Num("duration_s", r.seconds, 3)
      .Str("tool_version", r.version)
      .Str("port", r.port)
      .StrOrNull("identification", r.identification)
      .StrOrNull("model_verdict", r.modelVerdict)
      .StrOrNull("target_line", r.targetLine);
  if (r.targetLineNumber != 0) o.UInt("target_line_number", r.targetLineNumber);
  else o.Null("target_line_number");
  o.Raw("images", JsonArray(images))
      .Str("coder", r.coder)
      .Int("banks", r.banks)
      .Int("banks_started", r.banksStarted)
      .UInt("wire_bytes", r.wireBytes);
  if (r.hasResult) o.Int("result", r.result);
  else o.Null("result");
  o.Int("exit_status", r.exitStatus)
      .Str("outcome", r.outcome)
      .StrOrNull("cause", r.cause)
      .StrOrNull("trace", r.trace)
      .Str("ended", r.ended);
  return o.Text();
}

void AppendRecordOrSay(const std::string& path, const std::string& line) {
  std::string error;
  if (!AppendWholeLine(path, line, error))
    std::fprintf(stderr, "calvera-cli: the record could not be appended to %s: %s\n", path.c_str(), error.c_str());
}
