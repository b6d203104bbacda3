#include "run_record.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include "child_process.h"
#include "folder_facts.h"
#include "json_writer.h"
#include "path_text.h"
#include "run_explainer.h"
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

// What every record holds first: when, how long, which program and machine, which tag, port and
// speed, which panel, which coder.
RunRecord RecordHead(const Options& options, const std::string& port, const std::string& tag,
                     std::chrono::system_clock::time_point start, double seconds, const std::string& identification) {
  RunRecord r;
  r.start = UtcIso8601(start);
  r.seconds = seconds;
  r.version = CALVERA_VERSION_TEXT;
  r.host = HostName();
  r.tag = tag;
  r.port = port;
  r.speed = static_cast<uint32_t>(std::strtoul(options.speed.c_str(), nullptr, 10));
  r.identification = identification;
  r.coder = options.optimalCoder ? "optimal" : "standard";
  return r;
}

std::string AbsolutePath(const std::string& path) {
  // Through std::filesystem as UTF-8 text: on Windows a plain conversion encoded a name such as
  // "Łódź serwis" twice.
  return path.empty() ? path : AbsolutePathText(path);
}

namespace {

const char kInitialLoaderRole[] = "initial-loader";

// The images a run named, the loader first, as whole paths (one never named is left out); their
// size and digest not yet known.
std::vector<RecordImage> NamedImages(const std::string& loaderPath, const std::string& corePath) {
  const struct {
    const char* role;
    const std::string& path;
  } named[] = {{kInitialLoaderRole, loaderPath}, {"os-core", corePath}};
  std::vector<RecordImage> images;
  for (const auto& image : named) {
    if (image.path.empty()) continue;
    RecordImage ri;
    ri.role = image.role;
    ri.path = AbsolutePath(image.path);
    images.push_back(ri);
  }
  return images;
}

}  // namespace

RunRecord RecordOfRun(const Options& options, const ModeContext& context, const PortRun& run, int exitStatus,
                      const RunEnding& ending) {
  RunRecord r = RecordHead(options, options.port, TagOfPort(options, 0), run.start, run.seconds, run.identification);
  // Every fact below is the run's own from its start (the table read then, the images as the
  // engine verified them): nothing is read again here, so a file swapped, rewritten or made a
  // FIFO meanwhile changes no record, and nothing here can wait on one.
  if (!run.machineId.empty()) {
    r.modelVerdict = ModelDigitAccepted(run.machineId.size() > 7 ? run.machineId[7] : '\0', run.marker)
                         ? "accepted"
                         : "refused";
    r.targetLine = run.targetLine;
    r.targetLineNumber = run.targetLineNumber;
  }
  r.images = NamedImages(run.loaderPath, run.corePath);
  for (RecordImage& image : r.images) {
    const bool loader = image.role == kInitialLoaderRole;
    image.read = run.imagesVerified;  // a file that failed the check has no size or digest of its own
    image.size = loader ? run.loaderSize : run.coreSize;
    image.sha256 = loader ? run.loaderSha256 : run.coreSha256;
  }
  r.banks = run.bankCount;
  r.banksStarted = run.banksSent;
  r.banksHeld = run.banksAcknowledged;
  r.flashComplete = run.bankCount > 0 && run.banksAcknowledged >= run.bankCount;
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
  // The ending the operator was given: a flash whose reset alone failed is complete, whatever the
  // trace could tell (an unwritable trace, a lost record).
  if (run.flashComplete) r.outcome = "flash-complete";
  r.message = ending.message;
  r.advice = ending.advice;
  r.trace = AbsolutePath(context.tracePath);
  r.ended = "exit";
  return r;
}

std::string LostMemberFlash(const BenchMember& m) {
  PortRun told;
  told.banksSent = m.banksStarted;
  told.banksAcknowledged = m.banksHeld;
  told.bankCount = m.bankCount;
  std::string text = FlashState(told, false);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::string program = "calvera-cli: ";
  if (text.compare(0, program.size(), program) == 0) text.erase(0, program.size());
  return text;
}

RunRecord RecordOfLostMember(const Options& options, const BenchMember& m) {
  RunRecord r = RecordHead(options, m.port, m.tag, m.start, m.seconds, m.identification);
  // The images it named (their size and digest were never told), the banks it said the panel
  // holds and the bytes it had written by its last report.
  r.images = NamedImages(m.loaderPath, m.corePath);
  r.banks = m.bankCount;
  r.banksStarted = m.banksStarted;
  // A member tells each bank before it goes out and each acknowledgement as it comes, so what
  // the bench last heard is what the panel holds (0 when no bank was told).
  r.banksHeld = m.banksHeld;
  r.flashComplete = m.bankCount > 0 && m.banksHeld >= m.bankCount;
  r.wireBytes = m.wireBytes;
  r.exitStatus = m.exitStatus;
  r.outcome = m.startError.empty() ? "killed" : "not-started";
  r.message = m.startError.empty() ? "the run ended without its report" : "the run could not be started: " + m.startError;
  r.advice = LostMemberFlash(m);
  r.trace = options.trace.empty() || options.trace == "-" ? "" : AbsolutePath(MemberTracePath(options, m.port));
  r.ended = m.startError.empty() ? (m.signal != 0 ? SignalName(m.signal) : "exit") : "not started: " + m.startError;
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
  o.Int("schema", kRecordSchema)
      .Str("start", r.start)
      .Num("duration_s", r.seconds, 3)
      .Str("tool_version", r.version)
      .StrOrNull("host", r.host)
      .StrOrNull("tag", r.tag)
      .Str("port", r.port);
  if (r.speed != 0) o.UInt("speed", r.speed);
  else o.Null("speed");
  o.StrOrNull("identification", r.identification)
      .StrOrNull("model_verdict", r.modelVerdict)
      .StrOrNull("target_line", r.targetLine);
  if (r.targetLineNumber != 0) o.UInt("target_line_number", r.targetLineNumber);
  else o.Null("target_line_number");
  o.Raw("images", JsonArray(images))
      .Str("coder", r.coder)
      .Int("banks", r.banks)
      .Int("banks_started", r.banksStarted);
  o.Int("banks_held", r.banksHeld).Bool("flash_complete", r.flashComplete).UInt("wire_bytes", r.wireBytes);
  if (r.hasResult) o.Int("result", r.result);
  else o.Null("result");
  o.Int("exit_status", r.exitStatus)
      .Str("outcome", r.outcome)
      .StrOrNull("cause", r.cause)
      .StrOrNull("message", r.message)
      .StrOrNull("advice", r.advice)
      .StrOrNull("trace", r.trace)
      .Str("ended", r.ended);
  return o.Text();
}

void AppendRecordOrSay(const std::string& path, const std::string& line) {
  std::string error;
  if (!AppendWholeLine(path, line, error))
    std::fprintf(stderr, "calvera-cli: the record could not be appended to %s: %s\n", path.c_str(), error.c_str());
}
