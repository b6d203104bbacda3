// Hostile hands around the host tools: one table, a row per fault, each run with the built
// calvera-cli against calvera-panel --pty, or with calvera-image. A row names the fault, what is
// done (before the run, or once the panel's log shows a moment of it) and the sound behaviour: the
// exit status, what the panel received and what the files hold afterwards. Every wait is bounded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image_builder.h"
#include "crc_forge.h"
#include "file_bytes.h"
#include "image_check.h"
#include "sha256.h"
#include "scratch_folder.h"
#include "spawned_process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using spawned::ReadText;
using Process = spawned::SpawnedProcess;

constexpr size_t kBank = 65536;

// Copies the text ReadText returns into raw bytes, so whole files can be compared byte for byte
// with the images built in memory.
Bytes FileBytes(const std::string& path) {
  const std::string s = ReadText(path);
  return Bytes(s.begin(), s.end());
}

// The hex digest is what the record's "sha256" field is checked against in the renamed-core row.
std::string Sha256Of(const Bytes& bytes) {
  CSha256 sha;
  sha.Add(bytes.data(), bytes.size());
  return sha.Hex();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Splits on '\n' without keeping it. A trailing newline adds no empty last line, so "a\n\nb\n"
// gives "a", "", "b", and empty text gives no lines.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Each record line of a record file is one whole JSON object.
bool EveryLineWhole(const std::string& text) {
  // Text that doesn't end in a newline has a cut last line. Empty text passes, since it has no
  // lines at all.
  if (!text.empty() && text.back() != '\n') return false;
  for (const std::string& line : TextLines(text))
    if (line.empty() || line.front() != '{' || line.back() != '}') return false;
  return true;
}

// Builds a program folder in the scratch folder with a core image, a loader image and a one-line
// target table, and owns the panels it starts so they live as long as the rig.
class Rig {
 public:
  Rig() {
    program = temp + "/program";
    // A size of 5 * 65536 + 3000 reaches into a sixth bank, which holds the last 3000 bytes; the
    // forged-bank row rewrites that bank.
    core = CompressibleImageFile(OSCORE_MAGIC, 5 * kBank + 3000, 0x00010001u, 3);  // 6 banks, word sum
    loader = CompressibleImageFile(ILOADER_MAGIC, 9000, 0, 4);
    WriteFileBytes(CorePath(), core);
    WriteFileBytes(program + "/SYSTEM/ILOADER.BIN", loader);
    Table("* ILOADER.BIN OSCORE.BIN\n");
  }
  std::string CorePath() const { return program + "/SYSTEM/OSCORE.BIN"; }
  std::string TablePath() const { return program + "/SYSTEM/targets.txt"; }
  // The temporary stream truncates the file and is closed at the end of the statement, so the text
  // is on disk before any tool reads it.
  void Table(const std::string& text) const { std::ofstream(TablePath()) << text; }

  // A panel on a pseudo-terminal (slowed down so that a row can act between its banks).
  std::string StartPanel(const std::string& name = "panel", bool slow = true) {
    // Stdout is piped so ReadLine can pick up the "port: " line. Each panel dumps what it receives
    // into dump-<name>, which the rows compare with the core afterwards.
    spawned::SpawnOptions o;
    o.out = spawned::Stdout::kPipe;
    std::vector<std::string> args = {CALVERA_PANEL_PATH, "--pty", "--once", "--dump", temp + "/dump-" + name};
    if (slow) args.insert(args.end(), {"--fault", "delay:200:always"});
    panels.emplace_back(new Process(args, temp, name, o));
    std::string port;
    // Gives "" when the panel didn't start or never printed its port; callers assert on that.
    if (!panels.back()->Started() || !panels.back()->ReadLine("port: ", port)) return "";
    return port;
  }
  // Unlike a panel, a tool gets default options; its output is read afterwards from outPath and
  // errPath.
  std::unique_ptr<Process> Start(std::vector<std::string> args, const std::string& name = "tool") {
    return std::unique_ptr<Process>(new Process(std::move(args), temp, name));
  }

  // Declared first so that temp can be initialised from it and so that it is destroyed last, after
  // the panels vector has been torn down.
  ScratchFolder scratch{"calvera-hostile"};  // removed after the processes below are gone
  std::string temp = scratch.Path();
  std::string program;
  Bytes core;
  Bytes loader;
  std::vector<std::unique_ptr<Process>> panels;
};

// exit stays -1 only if WaitExit is never reached.
struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
  std::string panelLog;  // the first panel's log ("" without a panel)
};

struct HostileCase {
  const char* name;
  const char* fault;      // what the hostile hand does
  bool panel;             // a recovery against one panel (else the row runs its own command)
  // The command's words after the program; {port}, {temp} and {program} are filled in. The first
  // word "calvera-image" runs the image tool, "prlimit:N" runs calvera-cli under a file size
  // limit of N bytes.
  std::vector<std::string> words;
  std::function<void(Rig&)> before;       // before the command starts
  const char* moment;                     // the panel log text after which `during` acts ("" none)
  std::function<void(Rig&)> during;
  // The exit status the tool must end with.
  int exitStatus;
  std::function<void(Rig&, const Outcome&)> sound;  // what must hold afterwards
};

// Lets gtest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// {port//}: the port's path with its first separator doubled ("/dev/pts/3" gives "//dev/pts/3").
std::string Fill(std::string word, const Rig& rig, const std::string& port) {
  // Each key is searched from the start again after every replacement, so all its occurrences in
  // the word are filled, whatever their count.
  for (const auto& key : {std::make_pair(std::string("{port//}"), "/" + port), std::make_pair(std::string("{port}"), port),
                          std::make_pair(std::string("{temp}"), rig.temp),
                          std::make_pair(std::string("{program}"), rig.program)}) {
    size_t at;
    while ((at = word.find(key.first)) != std::string::npos) word.replace(at, key.first.size(), key.second);
  }
  return word;
}

class HostileHands : public ::testing::TestWithParam<HostileCase> {};

// Starts a panel if the row needs one, runs `before`, builds and starts the command, acts at the
// row's moment, waits for the tool, stops the panel, then checks the status and the row's `sound`.
TEST_P(HostileHands, EndsSoundly) {
  const HostileCase& c = GetParam();
  Rig rig;
  ASSERT_FALSE(rig.temp.empty());
  std::string port;
  if (c.panel) {
    port = rig.StartPanel();
    ASSERT_FALSE(port.empty());
  }
  if (c.before) c.before(rig);
  // An ASSERT or GTEST_SKIP inside `before` only returns from that lambda, so the test checks here
  // and stops before starting anything.
  if (IsSkipped() || HasFatalFailure()) return;
  std::vector<std::string> args;
  size_t first = 0;
  // The first word picks the program. For "prlimit:6000" the byte count after the eight-character
  // prefix becomes "--fsize=6000". first = 1 keeps the selector word out of the arguments, while
  // plain rows pass every word to calvera-cli.
  if (c.words.front() == "calvera-image") {
    args.push_back(CALVERA_IMAGE_PATH);
    first = 1;
  } else if (c.words.front().compare(0, 8, "prlimit:") == 0) {
    args = {"/usr/bin/prlimit", "--fsize=" + c.words.front().substr(8), "--", CALVERA_CLI_PATH};
    first = 1;
  } else {
    args.push_back(CALVERA_CLI_PATH);
  }
  for (size_t i = first; i < c.words.size(); ++i) args.push_back(Fill(c.words[i], rig, port));
  auto tool = rig.Start(args);
  ASSERT_TRUE(tool->Started());
  if (c.during) {
    bool acted = false;
    // Polls the first panel's log every 10 ms, at most 2000 times (about 20 seconds), and acts
    // once. Only rows with a panel set `during`.
    for (int i = 0; i < 2000 && !acted; ++i) {
      if (Contains(rig.panels.front()->Err(), c.moment)) {
        c.during(rig);
        acted = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(acted) << "the moment " << c.moment << " never came\n" << rig.panels.front()->Err();
  }
  Outcome o;
  // The tool is waited for first. The panel is then sent SIGTERM and waited for, so its log is
  // complete before it is read.
  o.exit = tool->WaitExit();
  o.out = ReadText(tool->outPath);
  o.err = ReadText(tool->errPath);
  if (c.panel) {
    rig.panels.front()->Signal(SIGTERM);
    rig.panels.front()->WaitExit();
    o.panelLog = rig.panels.front()->Err();
  }
  // On a wrong status the tool's output is printed, and `sound` still runs so every other failure
  // shows too.
  EXPECT_EQ(o.exit, c.exitStatus) << o.out << o.err;
  c.sound(rig, o);
}

// The words every recovery row shares: the panel's port, the program folder, and no power prompts.
const std::vector<std::string> kRecover = {"--port", "{port}", "--folder", "{program}", "--power-prompts", "none"};
std::vector<std::string> Recover(std::vector<std::string> more) {
  std::vector<std::string> words = kRecover;
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The record file's one line; its images and table line.
std::string OneRecord(const Rig& rig) {
  // Anything but exactly one line gives "", so a missing record, or one appended twice, fails the
  // row's Contains check.
  const std::vector<std::string> lines = TextLines(ReadText(rig.temp + "/runs.jsonl"));
  return lines.size() == 1 ? lines.front() : "";
}

// A record line already in the file, 3615 bytes of the 4000 the limit leaves.
const std::string kEarlierRecord = "{\"earlier\":\"" + std::string(3600, 'x') + "\"}\n";

// Each row's fields, in order: name, fault, panel, words, before, moment, during, exit status and
// sound.
const HostileCase kCases[] = {
    {"ForgedBankKeepsItsCrc",
     "bank 5 of the core rewritten in place while bank 3 goes out, four more bytes keeping its CRC-32 "
     "(and the word sum's bank)",
     true, Recover({"--record", "{temp}/runs.jsonl"}), nullptr, "OPD bank 3 ",
     [](Rig& rig) {
       // Forges a copy of the core that differs only from the given offset in bank 5 on.
       Bytes forged = rig.core;
       ForgeBankKeepingCrc(forged, 5 * kBank, forged.size() - 5 * kBank, 5 * kBank + 100);
       // Opening for in|out doesn't truncate, so the same file keeps its inode and its length
       // while the tool is still sending bank 3.
       std::fstream f(rig.CorePath(), std::ios::in | std::ios::out | std::ios::binary);  // in place
       f.write(reinterpret_cast<const char*>(forged.data()), static_cast<std::streamsize>(forged.size()));
     },
     8,
     [](Rig& rig, const Outcome& o) {
       EXPECT_TRUE(Contains(o.out, "Transfer source file changed during the transfer [" + rig.CorePath() + "]."))
           << o.out;
       // Bank 4 still goes out; the change must be caught before bank 5, which is checked not to
       // reach the panel.
       EXPECT_TRUE(Contains(o.panelLog, "OPD bank 4 ")) << o.panelLog;
       EXPECT_FALSE(Contains(o.panelLog, "OPD bank 5 ")) << "the altered bank reached the panel\n" << o.panelLog;
       EXPECT_TRUE(Contains(OneRecord(rig), "\"exit_status\":8")) << OneRecord(rig);
     }},
    {"CoreTruncatedMidRun", "the core cut to 1 bank and 100 bytes in place while bank 0 goes out", true,
     Recover({}), nullptr, "OPD bank 0 ",
     [](Rig& rig) {
       // 65536 + 100 bytes leaves bank 0 whole and just 100 bytes of bank 1. A failure here is
       // only recorded, since an ASSERT would end just this lambda.
       if (truncate(rig.CorePath().c_str(), static_cast<off_t>(kBank + 100)) != 0) ADD_FAILURE() << "truncate";
     },
     8,
     [](Rig& rig, const Outcome& o) {
       EXPECT_TRUE(Contains(o.out, "Transfer source file changed during the transfer [" + rig.CorePath() + "]."))
           << o.out;
       // The image's cause (its file failed at a read, or changed), not the link's.
       EXPECT_TRUE(Contains(o.err, "cause image-changed") || Contains(o.err, "cause image-broken")) << o.err;
       // The tool must not blame the cable for a fault in the file.
       EXPECT_FALSE(Contains(o.err, "cable")) << o.err;
       EXPECT_FALSE(Contains(o.panelLog, "OPD bank 1 ")) << o.panelLog;
     }},
    {"CoreRenamedAndTableRewrittenMidRun",
     "another sound core renamed over the core and targets.txt rewritten while bank 0 goes out", true,
     Recover({"--record", "{temp}/runs.jsonl"}), nullptr, "OPD bank 0 ",
     [](Rig& rig) {
       // The other core has its own size and seed, so a record or dump of it would differ from
       // rig.core.
       WriteFileBytes(rig.temp + "/other.bin", CompressibleImageFile(OSCORE_MAGIC, 3 * kBank, 0x00010001u, 77));
       // The rename swaps the directory entry, so a tool that already holds the old file open
       // still reads the old bytes.
       fs::rename(rig.temp + "/other.bin", rig.CorePath());
       rig.Table("# rewritten\n???????? ILOADER.BIN OTHER.BIN\n");
     },
     0,
     [](Rig& rig, const Outcome& o) {
       // The run sends the file it verified (held open); the record names that one.
       const std::string record = OneRecord(rig);
       EXPECT_TRUE(Contains(record, "\"size\":" + std::to_string(rig.core.size()) + ",\"sha256\":\"" +
                                        Sha256Of(rig.core) + "\""))
           << record;
       EXPECT_TRUE(Contains(record, "\"target_line\":\"* ILOADER.BIN OSCORE.BIN\",\"target_line_number\":1"))
           << record;
       // The panel's dump must be the original core, not the renamed one.
       EXPECT_EQ(FileBytes(rig.temp + "/dump-panel/oscore.bin"), rig.core) << o.panelLog;
     }},
    {"ImageLinkedToDevZero", "the core a symbolic link to /dev/zero, with --record", true,
     Recover({"--record", "{temp}/runs.jsonl"}),
     [](Rig& rig) {
       // The regular file is removed first because create_symlink fails over an existing path.
       fs::remove(rig.CorePath());
       fs::create_symlink("/dev/zero", rig.CorePath());
     },
     "", nullptr, 8,
     [](Rig& rig, const Outcome& o) {
       const std::string record = OneRecord(rig);
       EXPECT_TRUE(Contains(record, "\"size\":null,\"sha256\":null")) << record;
       EXPECT_FALSE(Contains(o.panelLog, "PDL")) << o.panelLog;
     }},
    {"ImageIsAFifo", "the core a FIFO without a writer, with --record", true,
     Recover({"--record", "{temp}/runs.jsonl"}),
     [](Rig& rig) {
       fs::remove(rig.CorePath());
       // mkfifo returns 0 on success; the FIFO has no writer for the whole run.
       ASSERT_EQ(mkfifo(rig.CorePath().c_str(), 0644), 0);
     },
     "", nullptr, 8,
     [](Rig& rig, const Outcome&) { EXPECT_TRUE(Contains(OneRecord(rig), "\"sha256\":null")) << OneRecord(rig); }},
    {"TraceReachesTheFileSizeLimit", "ulimit -f of 6000 bytes: the trace reaches it early in the run", true,
     [] {
       // The immediately called lambda puts the prlimit selector ahead of the recovery words.
       std::vector<std::string> w = {"prlimit:6000"};
       for (const std::string& x : Recover({"--trace", "{temp}/trace.txt"})) w.push_back(x);
       return w;
     }(),
     nullptr, "", nullptr, 0,
     [](Rig& rig, const Outcome& o) {
       // The run goes on without its trace and ends with status 0.
       EXPECT_TRUE(Contains(o.err, "cannot be written (File too large); the run goes on without it")) << o.err;
       const std::string trace = ReadText(rig.temp + "/trace.txt");
       EXPECT_LE(trace.size(), 6000u);
       // The trace must end on a whole "\r\n"-terminated record rather than a cut one.
       EXPECT_TRUE(trace.size() >= 2 && trace.compare(trace.size() - 2, 2, "\r\n") == 0) << "a cut record at the end";
       // The core still reaches the panel whole despite the trace fault.
       EXPECT_EQ(FileBytes(rig.temp + "/dump-panel/oscore.bin"), rig.core) << o.panelLog;
     }},
    {"RecordLineDoesNotFit", "ulimit -f leaves room for part of the record line only", true,
     [] {
       // With the limit at 4000, the earlier record leaves 385 bytes for the new line.
       std::vector<std::string> w = {"prlimit:4000"};
       for (const std::string& x : Recover({"--record", "{temp}/runs.jsonl"})) w.push_back(x);
       return w;
     }(),
     [](Rig& rig) { std::ofstream(rig.temp + "/runs.jsonl") << kEarlierRecord; },
     "", nullptr, 0,
     [](Rig& rig, const Outcome& o) {
       // The run itself still ends with status 0.
       EXPECT_TRUE(Contains(o.err, "the record could not be appended")) << o.err;
       const std::string text = ReadText(rig.temp + "/runs.jsonl");
       // The file must hold exactly the earlier record, with no trace of a partial new line.
       EXPECT_EQ(text, kEarlierRecord) << "the part written stays";
       EXPECT_TRUE(EveryLineWhole(text));
     }},
    {"RecordIsAFifoWithoutReader", "--record names a FIFO nobody reads", false,
     {"--port", "/dev/null", "--folder", "{program}", "--power-prompts", "none", "--record", "{temp}/fifo"},
     [](Rig& rig) { ASSERT_EQ(mkfifo((rig.temp + "/fifo").c_str(), 0644), 0); }, "", nullptr, 1,
     [](Rig& rig, const Outcome& o) {
       // No panel is needed: /dev/null is given as the port because the tool must refuse the FIFO
       // while checking its arguments and exit with 1.
       EXPECT_TRUE(Contains(o.err, "cannot open the record file " + rig.temp + "/fifo: not a regular file: a FIFO"))
           << o.err;
     }},
    {"TraceIsAFifoWithoutReader", "--trace names a FIFO nobody reads", false,
     {"--port", "/dev/null", "--folder", "{program}", "--power-prompts", "none", "--trace", "{temp}/fifo"},
     [](Rig& rig) { ASSERT_EQ(mkfifo((rig.temp + "/fifo").c_str(), 0644), 0); }, "", nullptr, 1,
     [](Rig& rig, const Outcome& o) {
       EXPECT_TRUE(Contains(o.err, "cannot open the trace file " + rig.temp + "/fifo: not a regular file: a FIFO"))
           << o.err;
     }},
    {"TraceNamesTheTable", "--trace names SYSTEM/targets.txt (through ..)", true,
     Recover({"--trace", "{program}/SYSTEM/../SYSTEM/targets.txt"}), nullptr,
     "", nullptr, 1,
     [](Rig& rig, const Outcome& o) {
       // The ".." spelling must still be seen as the table; the table is unchanged and the panel
       // never sees a MID.
       EXPECT_TRUE(Contains(o.err, "names a file the run reads: the target table ")) << o.err;
       EXPECT_EQ(ReadText(rig.TablePath()), "* ILOADER.BIN OSCORE.BIN\n");
       EXPECT_FALSE(Contains(o.panelLog, "MID ")) << "the panel was greeted\n" << o.panelLog;
     }},
    {"RecordNamesAnImageThroughALink", "--record names a link to the core image", true,
     Recover({"--record", "{temp}/link"}),
     [](Rig& rig) { fs::create_symlink(rig.CorePath(), rig.temp + "/link"); }, "", nullptr, 1,
     [](Rig& rig, const Outcome& o) {
       // The link's target, the core, must be recognised as an image the run reads, and its bytes
       // stay as built.
       EXPECT_TRUE(Contains(o.err, "names a file the run reads: an image of targets.txt line 1")) << o.err;
       EXPECT_EQ(FileBytes(rig.CorePath()), rig.core);
       EXPECT_FALSE(Contains(o.panelLog, "MID ")) << "the panel was greeted\n" << o.panelLog;
     }},
    {"SamePortTwoSpellings", "a bench of /dev/pts/N and /dev//pts/N (one device)", true,
     {"--port", "{port}", "--port", "{port//}", "--folder", "{program}", "--power-prompts", "none", "--trace",
      "{temp}/t.txt"},
     nullptr, "", nullptr, 1,
     [](Rig&, const Outcome& o) { EXPECT_TRUE(Contains(o.err, "are the same device")) << o.err; }},
    {"ImageToolOutIsACharacterDevice", "compress OUT a character device node (a copy of /dev/null)", false,
     {"calvera-image", "compress", "{program}/SYSTEM/ILOADER.BIN", "{temp}/null"},
     [](Rig& rig) {
       // Major 1, minor 3 is /dev/null's number on Linux. Without permission to make nodes the row
       // is skipped, and the test body sees that at its IsSkipped check.
       if (mknod((rig.temp + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no mknod here";
     },
     "", nullptr, 2,
     [](Rig& rig, const Outcome& o) {
       struct stat info {};
       ASSERT_EQ(stat((rig.temp + "/null").c_str(), &info), 0);
       // The tool must leave the node in place, not replace it with a regular file.
       EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the device node was replaced";
       EXPECT_TRUE(Contains(o.err, "is a character device, not a regular file: nothing written")) << o.err;
     }},
    {"ImageToolOutIsAFifo", "compress OUT a FIFO", false,
     {"calvera-image", "compress", "{program}/SYSTEM/ILOADER.BIN", "{temp}/fifo"},
     [](Rig& rig) { ASSERT_EQ(mkfifo((rig.temp + "/fifo").c_str(), 0644), 0); }, "", nullptr, 2,
     [](Rig& rig, const Outcome& o) {
       // The FIFO must still be a FIFO afterwards, not replaced by a regular file.
       EXPECT_EQ(fs::status(rig.temp + "/fifo").type(), fs::file_type::fifo);
       EXPECT_TRUE(Contains(o.err, "is a FIFO, not a regular file")) << o.err;
     }},
    {"ImageToolOutIsAnEmptyDirectory", "compress OUT an empty directory", false,
     {"calvera-image", "compress", "{program}/SYSTEM/ILOADER.BIN", "{temp}/dir"},
     [](Rig& rig) { fs::create_directory(rig.temp + "/dir"); }, "", nullptr, 2,
     [](Rig& rig, const Outcome& o) {
       // The directory must still exist; nothing is written into it or in its place.
       EXPECT_TRUE(fs::is_directory(rig.temp + "/dir"));
       EXPECT_TRUE(Contains(o.err, "is a directory, not a regular file")) << o.err;
     }},
    {"ExpandImageStreamCutOnATokenBoundary", "expand of an image's stream cut where a token ends", false,
     {"calvera-image", "expand", "{temp}/cut.lz", "{temp}/out.bin"},
     [](Rig& rig) {
       // The loader's stream (made by compress), cut by whole groups at its end.
       const int made = std::system((std::string(CALVERA_IMAGE_PATH) + " compress " + rig.program +
                                     "/SYSTEM/ILOADER.BIN " + rig.temp + "/whole.lz >/dev/null")
                                        .c_str());
       // The compress run must succeed, or there is no stream to cut.
       ASSERT_EQ(made, 0);
       Bytes stream = FileBytes(rig.temp + "/whole.lz");
       ASSERT_GT(stream.size(), 100u);
       // Random bytes at the end of the loader go out as literal groups (a flag byte and 8
       // literals): 18 bytes off the end cut two whole groups.
       stream.resize(stream.size() - 18);
       WriteFileBytes(rig.temp + "/cut.lz", stream);
     },
     "", nullptr, 1,
     [](Rig& rig, const Outcome& o) {
       EXPECT_TRUE(Contains(o.err, "ends short: ")) << o.err;
       EXPECT_TRUE(Contains(o.err, "bytes the image's header names; nothing written")) << o.err;
       // A short stream must leave no partial output file behind.
       EXPECT_FALSE(fs::exists(rig.temp + "/out.bin"));
     }},
    {"ExpandRawStreamShortOfSize", "expand --size N of a raw stream cut where a token ends", false,
     {"calvera-image", "expand", "--size", "9032", "{temp}/cut.lz", "{temp}/out.bin"},
     [](Rig& rig) {
       // Dropping kImageHeaderSize bytes leaves the loader's body without its header.
       Bytes plain(rig.loader.begin() + kImageHeaderSize, rig.loader.end());  // no header: a raw stream
       // resize cuts longer data down to 9032 bytes and pads shorter data with zero bytes, so the
       // plain file is exactly the size --size names.
       plain.resize(9032);
       WriteFileBytes(rig.temp + "/plain.bin", plain);
       const int made = std::system((std::string(CALVERA_IMAGE_PATH) + " compress " + rig.temp + "/plain.bin " +
                                     rig.temp + "/whole.lz >/dev/null")
                                        .c_str());
       ASSERT_EQ(made, 0);
       Bytes stream = FileBytes(rig.temp + "/whole.lz");
       // The same 18-byte cut as the row above, now on the stream of the headerless file.
       stream.resize(stream.size() - 18);
       WriteFileBytes(rig.temp + "/cut.lz", stream);
     },
     "", nullptr, 1,
     [](Rig& rig, const Outcome& o) {
       // The message must count against the 9032 bytes --size names, since this stream has no
       // header to name a size.
       EXPECT_TRUE(Contains(o.err, "of the 9032 bytes --size names; nothing written")) << o.err;
       EXPECT_FALSE(fs::exists(rig.temp + "/out.bin"));
     }},
};

// Tests are named after each row's name, so those names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, HostileHands, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A bench of two ports whose device paths end in the same name (/x/slot1/tty and /x/slot2/tty):
// each run has a trace file of its own, and each file decodes to one run.
TEST(HostileBench, PortsSharingALastNameKeepTheirOwnTraces) {
  // The panels run without the delay fault, since no row acts between banks here.
  Rig rig;
  const std::string one = rig.StartPanel("one", false);
  const std::string two = rig.StartPanel("two", false);
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  fs::create_directories(rig.temp + "/x/slot1");
  fs::create_directories(rig.temp + "/x/slot2");
  // Two symbolic links with the same last name "tty" lead to the two panels' ports.
  fs::create_symlink(one, rig.temp + "/x/slot1/tty");
  fs::create_symlink(two, rig.temp + "/x/slot2/tty");
  auto cli = rig.Start({CALVERA_CLI_PATH, "--port", rig.temp + "/x/slot1/tty", "--port", rig.temp + "/x/slot2/tty",
                        "--folder", rig.program, "--power-prompts", "none", "--trace", rig.temp + "/t.txt"});
  // The tool is given only t.txt; one trace file per port is then expected, each starting with
  // "t-".
  EXPECT_EQ(cli->WaitExit(), 0) << ReadText(cli->outPath) << ReadText(cli->errPath);
  std::vector<std::string> traces;
  for (const auto& entry : fs::directory_iterator(rig.temp))
    if (entry.path().filename().string().compare(0, 2, "t-") == 0) traces.push_back(entry.path().string());
  ASSERT_EQ(traces.size(), 2u);
  for (const std::string& trace : traces) {
    const std::string text = ReadText(trace);
    size_t starts = 0;
    // Each search starts one byte past the last match, counting every start line, and a trace that
    // mixed both runs would have two.
    for (size_t at = text.find("[CWinTransMainProc] WinTransMain start"); at != std::string::npos; at = text.find("[CWinTransMainProc] WinTransMain start", at + 1))
      ++starts;
    EXPECT_EQ(starts, 1u) << trace;
  }
}

}  // namespace
