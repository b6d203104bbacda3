// The bench: several panels recovered at once. Each port's run is calvera-cli itself started again
// with --bench-member (one process per port, so a fault, hang or crash stays with its panel); the
// bench reads each member's stdout and stderr (bench_events.h), takes in its reports
// (bench_protocol.h, bench_member.h), shows the members' log lines with their port in front and
// one status line per panel on a terminal (bench_status_block.h), passes an interrupt on to every
// member, appends each member's record to the --record file (run_record.h: a member that died
// without one is recorded from what it reported), and ends with a table of the runs
// (bench_summary.h).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_events.h"
#include "bench_member.h"
#include "bench_protocol.h"
#include "bench_status_block.h"
#include "bench_summary.h"
#include "child_process.h"
#include "console.h"
#include "exit_status.h"
#include "modes.h"
#include "run_ending.h"
#include "run_record.h"
#include "run_reporter.h"

namespace {

// A member's line: its reports update it, a --progress json line goes on as it is, the others
// are its log lines. A marked line that is no whole report is neither taken nor shown.
void TakeLine(BenchMember& m, const BenchEvent& e, CBenchStatusBlock& block, bool progressJson) {
  if (progressJson && e.kind == BenchEvent::kErr && e.line.compare(0, 10, "{\"event\":\"") == 0) {
    block.Feed(e.line);
    return;
  }
  if (e.kind == BenchEvent::kOut) {
    BenchMessage message;
    switch (ParseBenchLine(e.line, message)) {
      case BenchLineKind::kMessage: block.Changed(TakeBenchMessage(m, message)); return;
      case BenchLineKind::kRefused: return;
      case BenchLineKind::kLogLine: break;
    }
  }
  block.Line(m, e.kind == BenchEvent::kErr, e.line);
}

// A member's streams have both ended: its process is waited for and its record appended.
void EndMember(const Options& options, BenchMember& m, CBenchStatusBlock& block) {
  m.child->Wait(m.exitStatus, m.signal);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m.began).count();
  m.ended = true;
  const std::string record = m.haveEnd && !m.record.empty() ? m.record : RecordJson(RecordOfLostMember(options, m));
  if (!options.record.empty()) AppendRecordOrSay(options.record, record);
  if (!m.haveEnd) {
    block.Line(m, true, "calvera-cli: the run ended without its report (" +
                            (m.signal != 0 ? SignalName(m.signal) : "exit " + std::to_string(m.exitStatus)) + ")");
    const std::string flash = LostMemberFlash(m);
    if (!flash.empty()) block.Line(m, true, "calvera-cli: " + flash);
  }
  block.Changed(true);
}

// The bench's exit status from its members' and the signal passed on to them.
int BenchExitStatus(const std::vector<BenchMember>& members, int passedOn) {
  int completed = 0, flashComplete = 0;
  for (const BenchMember& m : members) {
    completed += m.haveEnd && m.exitStatus == 0 ? 1 : 0;
    flashComplete += m.haveEnd && m.exitStatus == kExitFlashComplete ? 1 : 0;
  }
  if (passedOn != 0) return InterruptExitStatus(passedOn);  // as one run stopped by that signal ends
  if (members.size() == 1) return members[0].exitStatus;    // one port: its own status
  if (completed + flashComplete != static_cast<int>(members.size())) return kExitSomeRunsFailed;
  if (flashComplete > 0) return kExitFlashComplete;  // every flash complete, some resets unconfirmed
  return 0;
}

}  // namespace

int ModeBench(const Options& options, const ModeContext& context) {
  // Every member's pipes at once, or no run at all: a bench that could start only some of its
  // members would leave the rest "not started" one by one.
  std::string refusal;
  if (!MakeRoomForMembers(options.ports.size(), refusal)) {
    std::fprintf(stderr, "calvera-cli: %s\n", refusal.c_str());
    return kExitOther;
  }
  CBenchEventQueue queue;
  std::vector<BenchMember> members(options.ports.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < members.size(); ++i) {
    BenchMember& m = members[i];
    m.port = options.ports[i];
    m.tag = TagOfPort(options, i);
    m.start = std::chrono::system_clock::now();
    m.began = std::chrono::steady_clock::now();
    std::vector<std::string> args = MemberArgs(options, i);
    args.insert(args.begin(), context.ownProgram);
    m.child = StartChildProcess(args, m.startError);
    if (!m.child) {
      m.ended = true;
      m.streamsOpen = 0;
      m.exitStatus = kExitOther;
      continue;
    }
    readers.emplace_back(ReadMemberStream, m.child.get(), true, i, &queue);
    readers.emplace_back(ReadMemberStream, m.child.get(), false, i, &queue);
  }

  const bool live = !options.json && StdoutIsTerminal();
  CBenchStatusBlock block(members, live, options.json ? stderr : stdout);
  for (const BenchMember& m : members) {
    if (m.startError.empty()) continue;
    std::fprintf(stderr, "calvera-cli: %s: the run could not be started: %s\n", m.port.c_str(), m.startError.c_str());
    if (!options.record.empty()) AppendRecordOrSay(options.record, RecordJson(RecordOfLostMember(options, m)));
  }

  int passedOn = 0;  // the signal passed on to the members
  size_t running = 0;
  for (const BenchMember& m : members) running += m.ended ? 0 : 1;
  while (running > 0) {
    BenchEvent e;
    if (queue.Pop(e, std::chrono::milliseconds(50))) {
      BenchMember& m = members[e.member];
      if (e.kind != BenchEvent::kEnd) {
        TakeLine(m, e, block, options.progressJson);
      } else if (--m.streamsOpen == 0) {
        EndMember(options, m, block);
        --running;
      }
    }
    // An interrupt stops every run at its next safe point: each member gets it too.
    const int signal = *context.interrupted;
    if (signal != 0 && passedOn == 0) {
      passedOn = signal;
      for (BenchMember& m : members)
        if (!m.ended) m.child->Interrupt(signal);
    }
    block.RedrawIfDue(SteadyClockMs());
  }
  for (std::thread& t : readers) t.join();
  block.Close();

  const int status = BenchExitStatus(members, passedOn);
  if (options.json) {
    std::printf("%s\n", BenchSummaryJson(members, status).c_str());
    std::fflush(stdout);
  } else {
    PrintBenchSummary(members, live);
  }
  return status;
}
