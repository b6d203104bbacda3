// calvera-decode: a saved trace read back as the conversation it records.
//
//   calvera-decode FILE                    the timeline: one line per record (80 columns)
//   calvera-decode --explain FILE          a short paragraph per run
//   calvera-decode --explain --json FILE   one JSON object per run, one per line
//
// FILE is the viewer's saved file, a calvera-cli --trace file or bare records; "-" reads stdin.
// Exit status: 0 the file holds at least one run; 1 it holds none; 2 usage or I/O error.
#include <cstdio>
#include <cstring>
#include <string>

#include "trace_decode.h"

namespace {

constexpr int kExitRuns = 0;
constexpr int kExitNoRun = 1;
constexpr int kExitUsage = 2;
// Larger files are refused rather than read whole: a trace of many runs stays far below this.
constexpr size_t kMaxInputBytes = 512u << 20;

const char kUsage[] =
    "usage: calvera-decode [--explain [--json]] FILE\n"
    "       calvera-decode --help | --version\n";

const char kHelp[] =
    "\n"
    "Reads a calvera trace (the trace viewer's saved file, a calvera-cli --trace file, or bare\n"
    "_QTRACE_ID_ records; \"-\" reads stdin) and shows what each record says, one line per record.\n"
    "\n"
    "  --explain   a short paragraph per run: how it ended, where, the likely cause, what to check\n"
    "  --json      with --explain: one JSON object per run and line, with the keys outcome, result,\n"
    "              phase, step, bank, attempts, identification, cause and advice\n"
    "\n"
    "Exit status: 0 the file holds at least one run; 1 it holds none; 2 usage or I/O error.\n";

bool ReadAll(const std::string& path, std::string& bytes) {
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, file);
    bytes.append(buffer, n);
    if (bytes.size() > kMaxInputBytes) {
      ok = false;
      break;
    }
    if (n < sizeof buffer) {
      ok = !std::ferror(file);
      break;
    }
  }
  if (file != stdin) std::fclose(file);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool explain = false, json = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return kExitRuns;
    }
    if (arg == "--version") {
      std::printf("calvera-decode %s\n", CALVERA_VERSION_TEXT);
      return kExitRuns;
    }
    if (arg == "--explain") explain = true;
    else if (arg == "--json") json = true;
    else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
      std::fprintf(stderr, "calvera-decode: unknown option '%s'\n%s", arg.c_str(), kUsage);
      return kExitUsage;
    } else if (path.empty()) path = arg;
    else {
      std::fprintf(stderr, "calvera-decode: one FILE only\n%s", kUsage);
      return kExitUsage;
    }
  }
  if (path.empty() || (json && !explain)) {
    std::fprintf(stderr, "calvera-decode: %s\n%s", path.empty() ? "FILE is required" : "--json needs --explain",
                 kUsage);
    return kExitUsage;
  }
  std::string bytes;
  if (!ReadAll(path, bytes)) {
    std::fprintf(stderr, "calvera-decode: cannot read %s\n", path.c_str());
    return kExitUsage;
  }

  const calvera_decode::DecodedTrace trace = calvera_decode::DecodeTrace(bytes);
  for (const calvera_decode::DecodedRun& run : trace.runs) {
    const calvera_decode::RunExplanation& e = run.explanation;
    if (json) {
      std::printf("%s\n", calvera_decode::ExplainJson(e).c_str());
    } else if (explain) {
      std::fputs(calvera_decode::ExplainText(e).c_str(), stdout);
    } else {
      std::fputs(calvera_decode::RunTimeline(run).c_str(), stdout);
    }
  }
  if (trace.runs.empty()) std::fprintf(stderr, "calvera-decode: no run in %s\n", path.c_str());
  std::fflush(stdout);
  if (std::ferror(stdout)) return kExitUsage;
  return trace.runs.empty() ? kExitNoRun : kExitRuns;
}
