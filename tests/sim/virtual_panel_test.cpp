// The virtual panel driven by a scripted host side on the simulated link: a full recovery exchange
// and what each injected fault and each refused command looks like from the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image_builder.h"
#include "lzss_encoder.h"
#include "sim_link.h"
#include "virtual_panel.h"
#include "host_frames.h"

namespace {

// Every frame in both directions starts with this byte; RecvBody skips ahead to it, and PdlFrame
// puts it in front of a PDL frame.
const std::string kEsc = "\x1b";

using host_frames::Command;
using host_frames::Hex;
using host_frames::SumOf;

// Copies the vector byte for byte into a string, so binary bank data can be sent and compared like
// the text answers.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A host end written for these tests only (the engine is not used).
class Host {
 public:
  // The error code from OpenHostPort is not checked. Every host starts at 9600 bit/s with 2 s read
  // time-outs. The speed-change tests rely on the panel also starting at 9600 until it is told
  // COM24.
  explicit Host(SimLink& link) {
    uint32_t err = 0;
    port_ = link.OpenHostPort(err);
    SetBaud(9600);
    SetTimeoutMs(2000);
  }
  // Reads the current settings first, so only the speed and CTS flow control change. With
  // fOutxCtsFlow set, the host's output is held while CTS is off, so a Send to a powered-off panel
  // fails instead of sending bytes.
  void SetBaud(uint32_t baud) {
    SerialLineSettings s;
    port_->GetLineSettings(s);
    s.BaudRate = baud;
    s.fOutxCtsFlow = 1;
    port_->SetLineSettings(s);
  }
  void SetTimeoutMs(uint32_t ms) {
    SerialTimeouts t;
    // Both read time-outs use the same value, so a Read returns whatever came once the line stays
    // quiet that long. Recv then returns fewer bytes than asked, down to "".
    t.ReadIntervalTimeout = ms;
    t.ReadTotalTimeoutConstant = ms;
    t.WriteTotalTimeoutConstant = 200000;  // a 64 KiB bank at 9600 bit/s takes 68 s
    port_->SetTimeouts(t);
  }
  bool Send(const std::string& s) {
    uint32_t written = 0;
    // True only when every byte went out. A write time-out (for example CTS held off) leaves
    // `written` short and gives false.
    return port_->Write(s.data(), static_cast<uint32_t>(s.size()), written) && written == s.size();
  }
  std::string Recv(uint32_t n) {
    std::string buf(n, '\0');
    uint32_t got = 0;
    // The Read result itself is ignored; `got` alone decides how much of the buffer is kept.
    port_->Read(&buf[0], n, got);
    buf.resize(got);
    return buf;
  }
  // Skips to the next ESC, then reads n bytes; "" when no ESC comes. `skipped` gets what came before.
  std::string RecvBody(uint32_t n, std::string* skipped = nullptr) {
    // At most 256 bytes are skipped looking for ESC. Noise longer than that, or any silence, gives
    // "". The ESC itself is not part of the returned body.
    for (int i = 0; i < 256; ++i) {
      std::string c = Recv(1);
      if (c.empty()) return "";
      if (c == kEsc) return Recv(n);
      if (skipped) *skipped += c;
    }
    return "";
  }
  // "" means either that the frame could not be sent or that no ESC-led answer came in time. The
  // callers cannot tell these apart.
  std::string Exchange(const std::string& frame, uint32_t bodyLength) {
    if (!Send(frame)) return "";
    return RecvBody(bodyLength);
  }
  ISerialPort& port() { return *port_; }

 private:
  std::unique_ptr<ISerialPort> port_;
};

// An image file of `totalSize` bytes: a header that believes itself in front of a body that
// compresses but not trivially.
std::vector<uint8_t> MakeImage(uint32_t magic, uint32_t totalSize, uint32_t loadAddress, uint32_t entry,
                               uint32_t flags, uint32_t seed) {
  ImageFields fields;
  fields.loadAddress = loadAddress;
  fields.entryOffset = entry;
  fields.formatFlags = flags;
  return BuildImageFile(magic, CompressibleBody(totalSize - kImageHeaderSize, seed), fields);
}

constexpr uint32_t kCoreMagic = 0x5A5A5A5Au;
constexpr uint32_t kLoaderMagic = 0x5A5AC3C3u;

class PanelTest : public ::testing::Test {
 protected:
  // Drops any earlier host and panel, builds a new panel on the same link with `config`, opens a
  // fresh host port and powers the panel on. Calling it twice in one test, as LoaderRefusals does,
  // swaps in a panel with a new config.
  void Start(VirtualPanelConfig config = VirtualPanelConfig{}) {
    host.reset();
    panel.reset();
    panel.reset(new VirtualPanel(config, link));
    host.reset(new Host(link));
    panel->PowerOn();
  }
  // ASSERT inside a void helper only leaves Greet, so the calling test keeps running after a
  // failed greeting. The byte is '\x03' in the boot monitor and '\x02' once a loader runs.
  void Greet(char expected) {
    ASSERT_TRUE(host->Send("\x05"));
    ASSERT_EQ(host->Recv(2), (std::string{expected, '\n'}));
  }
  // PDL and PGO of a small loader, leaving the panel in its initial loader.
  void LoadAndStart(const std::string& body = std::string("\x01\x02\x03\x04", 4)) {
    // Answers are the command letters, a status digit and the two-digit byte sum. For "PDL0" the
    // sum is 0x50+0x44+0x4C+0x30 = 0x110, whose low byte gives "10". For "PGO0" it is 0x116,
    // giving "16".
    ASSERT_EQ(host->Exchange(PdlFrame(0x00200000, body), 8), "PDL010\r\n");
    ASSERT_EQ(host->Exchange(Command("PGO00200000"), 8), "PGO016\r\n");
    Greet('\x02');
  }
  // The frame is ESC, "PDL", 8 hex digits of address, 8 of length, the body, then the low byte of
  // the sum of everything after ESC. For example, address 0x1000 with body "ab" gives head
  // "PDL0000100000000002". breakSum adds one, so the check fails.
  static std::string PdlFrame(uint32_t address, const std::string& body, bool breakSum = false) {
    std::string head = "PDL" + Hex(address, 8) + Hex(static_cast<uint32_t>(body.size()), 8);
    uint32_t sum = 0;
    // Iterating as unsigned char keeps body bytes of 0x80 and above positive in the sum.
    for (unsigned char c : head + body) sum += c;
    if (breakSum) ++sum;
    return kEsc + head + body + Hex(sum & 0xFF, 2) + "\r";
  }
  // Sends one bank; returns the acknowledgement and the progress answers, e.g. "06 1A|B1|B2|E0".
  std::string SendBank(int number, const std::vector<uint8_t>& plain, bool compressed, bool breakSum = false) {
    std::vector<uint8_t> wire = plain;
    if (compressed) {
      std::unique_ptr<CLzssEncoder> enc(new CLzssEncoder);
      wire.resize(static_cast<size_t>(CLzssEncoder::MaxEncodedSize(static_cast<int>(plain.size()))));
      wire.resize(static_cast<size_t>(enc->Encode(plain.data(), wire.data(), static_cast<int>(plain.size()))));
    }
    return SendRawBank(number, Bytes(wire), compressed, breakSum);
  }
  std::string SendRawBank(int number, const std::string& data, bool compressed, bool breakSum = false) {
    // OPD is used for compressed banks and OPK for plain ones, followed by 2 hex digits of bank
    // number and 5 of length. For example, bank 1 with 300 bytes gives "OPD01" "0012C". Five
    // digits still hold 65537 ("10001").
    std::string cmd = Command(std::string(compressed ? "OPD" : "OPK") + Hex(static_cast<uint32_t>(number), 2) +
                              Hex(static_cast<uint32_t>(data.size()), 5));
    if (!host->Send(cmd)) return "send failed";
    std::string ack = host->Recv(2);
    // 06 1A accepts the bank and 15 1A refuses it; on a refusal the data is never sent. Anything
    // else is reported as "no ack".
    if (ack != "\x06\x1a") return ack == "\x15\x1a" ? "15 1A" : "no ack";
    std::string sum = SumOf(data);
    // Swaps in a sum that surely differs: "00", or "01" when the real one is already "00".
    if (breakSum) sum = sum == "00" ? "01" : "00";
    if (!host->Send(data + sum)) return "data send failed";
    return "06 1A" + Progress();
  }
  std::string Progress() {
    std::string out;
    for (int i = 0; i < 100; ++i) {
      // Each progress answer is ESC plus 7 bytes: "OPD", a two-character code and two more bytes.
      // A code starting with 'E' ends the bank. Anything not starting with "OPD" is appended after
      // "|?" and stops the loop.
      std::string a = host->RecvBody(7);
      if (a.size() != 7 || a.compare(0, 3, "OPD") != 0) return out + "|?" + a;
      out += "|" + a.substr(3, 2);
      if (a[3] == 'E') return out;
    }
    return out;
  }

  VirtualClock clock;
  SimLink link{clock};
  std::unique_ptr<VirtualPanel> panel;
  std::unique_ptr<Host> host;
};

// ---------------------------------------------------------------------------------------------
// The whole exchange, as a recovery runs it, up to "reset after complete download".

TEST_F(PanelTest, FullExchangeEndsInResetAfterCompleteDownload) {
  VirtualPanelConfig cfg;
  cfg.hasCoreType = true;
  cfg.coreType = "Velk";
  // With 2 erase and 3 write progress answers, each bank reports B1 B1 B2 B2 B2 and then E0, as
  // checked in the bank loop.
  cfg.eraseProgressCount = 2;
  cfg.writeProgressCount = 3;
  Start(cfg);
  // 150000 bytes split into 65536 + 65536 + 18928 gives 3 banks, and 70000 into 65536 + 4464 gives
  // 2. That makes the 5 banks checked at the end, numbered 0 to 4 across both images.
  const auto core = MakeImage(kCoreMagic, 150000, 0, 0, 0x0001, 1);     // 3 banks, compressed
  const auto loader = MakeImage(kLoaderMagic, 70000, 0x00200000, 0x100, 0, 2);  // 2 banks
  // The body after the 32 header bytes is what PDL loads. PGO then starts it at the load address
  // plus the entry offset: 0x00200000 + 0x100.
  const std::string loaderBody(loader.begin() + 32, loader.end());

  EXPECT_TRUE(link.Cts());
  Greet('\x03');
  // Speed change to 115200: first answer at 9600, echo at the new speed.
  ASSERT_TRUE(host->Send(Command("COM24")));
  // The first answer arrives at the old speed. The host must switch before the echo, which is the
  // command with its sum: 0x43+0x4F+0x4D+0x32+0x34 = 0x145, giving "45".
  ASSERT_EQ(host->RecvBody(8), "COM00F\r\n");
  host->SetBaud(115200);
  std::string echo = host->RecvBody(9);
  ASSERT_EQ(echo.size(), 9u);
  EXPECT_EQ(echo.substr(0, 8), "COM2445\r");
  EXPECT_EQ(panel->Speed(), 115200u);

  // The MID answer is 12 text bytes, their two-digit sum and CR LF.
  std::string mid = host->Exchange(Command("MID"), 16);
  ASSERT_EQ(mid.size(), 16u);
  EXPECT_EQ(mid.substr(0, 12), "MID0QRV50008");
  EXPECT_EQ(mid.substr(12), SumOf(mid.substr(0, 12)) + "\r\n");

  ASSERT_EQ(host->Exchange(PdlFrame(0x00200000, loaderBody), 8), "PDL010\r\n");
  ASSERT_EQ(host->Exchange(Command("PGO00200100"), 8), "PGO016\r\n");
  EXPECT_EQ(panel->StartAddress(), 0x00200100u);
  Greet('\x02');

  ASSERT_TRUE(host->Send(Command("OTN")));
  std::string otn = host->RecvBody(8);
  EXPECT_EQ(otn, "OTN004" + SumOf("OTN004"));
  // The core type text follows the OTN answer as a second group without an ESC, so it is read with
  // Recv.
  EXPECT_EQ(host->Recv(8), "Velk" + SumOf("Velk") + "\r\n");

  int bank = 0;
  // Bank numbers carry on from the core into the loader rather than restarting at 0.
  for (const auto* img : {&core, &loader}) {
    for (size_t off = 0; off < img->size(); off += 65536, ++bank) {
      std::vector<uint8_t> part(img->begin() + off, img->begin() + std::min(img->size(), off + 65536));
      EXPECT_EQ(SendBank(bank, part, true), "06 1A|B1|B1|B2|B2|B2|E0") << "bank " << bank;
    }
  }
  // This closing command has its sum written out: 0x4F+0x50+0x44+0x24+0x24 = 0x12B, giving "2B".
  // It is answered only with progress, with no 06 1A in front.
  ASSERT_TRUE(host->Send(std::string("\x1bOPD$$2B\r")));
  EXPECT_EQ(Progress(), "|B2|B2|B2|E0");
  EXPECT_TRUE(panel->DownloadComplete());
  EXPECT_FALSE(panel->ResetSeen());
  EXPECT_EQ(host->Exchange(std::string("\x1bRST" "F9\r"), 8), "RST029\r\n");
  EXPECT_TRUE(panel->ResetAfterCompleteDownload());

  std::vector<uint8_t> gotCore, gotLoader;
  ASSERT_TRUE(panel->ReassembleImages(gotCore, gotLoader));
  EXPECT_TRUE(gotCore == core);
  EXPECT_TRUE(gotLoader == loader);
  EXPECT_EQ(Bytes(panel->LoaderRam()), loaderBody);
  EXPECT_EQ(panel->LoadAddress(), 0x00200000u);
  ASSERT_EQ(panel->Banks().size(), 5u);
  for (const auto& kv : panel->Banks()) EXPECT_TRUE(kv.second.compressed);
  // A whole recovery at these sizes stays within a few virtual seconds.
  EXPECT_LT(clock.NowUs(), 60u * 1000000u);
}

TEST_F(PanelTest, PlainBanksAreStoredAsSentAndMarkedPlain) {
  Start();
  LoadAndStart();
  // 65537 bytes make one full bank plus a one-byte bank. Plain banks must come back byte for byte.
  const auto core = MakeImage(kCoreMagic, 65537, 0, 0, 0, 3);
  std::vector<uint8_t> b0(core.begin(), core.begin() + 65536), b1(core.begin() + 65536, core.end());
  EXPECT_EQ(SendBank(0, b0, false), "06 1A|B1|B2|E0");
  EXPECT_EQ(SendBank(1, b1, false), "06 1A|B1|B2|E0");
  const auto loader = MakeImage(kLoaderMagic, 100, 0, 0, 0, 4);
  EXPECT_EQ(SendBank(2, loader, true), "06 1A|B1|B2|E0");
  std::vector<uint8_t> c, l;
  ASSERT_TRUE(panel->ReassembleImages(c, l));
  EXPECT_TRUE(c == core);
  EXPECT_TRUE(l == loader);
  EXPECT_FALSE(panel->Banks().at(0).compressed);
  EXPECT_TRUE(panel->Banks().at(2).compressed);
}

TEST_F(PanelTest, ResetWithoutDownloadIsSeenButNotComplete) {
  Start();
  Greet('\x03');
  EXPECT_EQ(host->Exchange(std::string("\x1bRSTF9\r"), 8), "RST029\r\n");
  EXPECT_TRUE(panel->ResetSeen());
  EXPECT_FALSE(panel->ResetAfterCompleteDownload());
  // The restarted system no longer answers the monitor's greeting.
  ASSERT_TRUE(host->Send("\x05"));
  EXPECT_EQ(host->Recv(2), "");
}

// ---------------------------------------------------------------------------------------------
// Power and CTS.

TEST_F(PanelTest, PowerSwitchesCtsAndSilencesThePanel) {
  // Built without PowerOn, so the test sees CTS off before any power is applied. PauseMs lets
  // virtual time pass first.
  panel.reset(new VirtualPanel(VirtualPanelConfig{}, link));
  host.reset(new Host(link));
  EXPECT_FALSE(link.Cts());
  host->port().PauseMs(1);
  panel->PowerOn();
  EXPECT_TRUE(link.Cts());
  Greet('\x03');
  panel->PowerOff();
  EXPECT_FALSE(link.Cts());
  // CTS off with flow control: the host's output does not even leave.
  EXPECT_FALSE(host->Send("\x05"));
  EXPECT_EQ(host->Recv(2), "");
  panel->PowerOn();
  Greet('\x03');  // back in the boot monitor
}

// ---------------------------------------------------------------------------------------------
// Refusals: what a real target would not accept.

TEST_F(PanelTest, MalformedCommandsGetNoAnswer) {
  Start();
  // Each frame must get no ESC-led answer at all; a refusal with a status digit would fail the
  // test.
  struct {
    const char* what;
    std::string frame;
  } cases[] = {
      {"wrong sum", std::string("\x1bMIDDB\r")},
      {"lower-case sum", std::string("\x1bMIDda\r")},
      {"no CR", std::string("\x1bMIDDA\n")},
      {"loader command in the monitor", Command("OTN")},
      {"unknown command", Command("XYZ")},
      {"speed command with a bad code", Command("COM29")},
      {"PGO address in lower case", Command("PGO00200a00")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host->Exchange(c.frame, 8), "") << c.what;
  }
  // Still alive and strict afterwards.
  EXPECT_EQ(host->Exchange(Command("MID"), 16).substr(0, 4), "MID0");
}

TEST_F(PanelTest, LoaderRefusals) {
  Start();
  Greet('\x03');
  // PGO with nothing loaded answers status 1 with a correct sum.
  EXPECT_EQ(host->Exchange(Command("PGO00200000"), 8), "PGO1" + SumOf("PGO1") + "\r\n") << "nothing loaded";
  // A PDL with a broken sum is refused and stores nothing. The following good PDL loads the body
  // but does not start the loader.
  EXPECT_EQ(host->Exchange(PdlFrame(0x00200000, "abcd", true), 8), "PDL1" + SumOf("PDL1") + "\r\n");
  EXPECT_TRUE(panel->LoaderRam().empty());
  EXPECT_EQ(host->Exchange(PdlFrame(0x00200000, "abcd"), 8), "PDL010\r\n");
  EXPECT_FALSE(panel->LoaderStarted());
  VirtualPanelConfig small;
  // Three bytes of RAM cannot hold the four-byte body, so even a well-formed PDL gets status 1.
  small.ramBytes = 3;
  Start(small);
  EXPECT_EQ(host->Exchange(PdlFrame(0x00200000, "abcd"), 8), "PDL1" + SumOf("PDL1") + "\r\n") << "too big";
}

TEST_F(PanelTest, BadBanksAreRefusedAndNotStored) {
  Start();
  LoadAndStart();
  std::vector<uint8_t> data(1000, 0x41);
  // A bank whose sum is wrong ends straight after the acknowledgement with E4, with no progress
  // answers.
  EXPECT_EQ(SendBank(0, data, true, /*breakSum=*/true), "06 1A|E4");
  // A stream that ends inside a reference: flag byte 00, then one byte of a reference.
  EXPECT_EQ(SendRawBank(0, std::string("\x00\xEE", 2), true), "06 1A|E3");
  // 4,000 references of 18 bytes expand to 72,000 bytes: more than a bank.
  std::string big;
  // Each group is a 00 flag byte and 8 two-byte references, 17 bytes in all. 500 groups give the
  // 4,000 references.
  for (int g = 0; g < 500; ++g) big += std::string("\x00\xDC\xFF\xDC\xFF\xDC\xFF\xDC\xFF\xDC\xFF\xDC\xFF\xDC\xFF\xDC\xFF", 17);
  EXPECT_EQ(SendRawBank(0, big, true), "06 1A|E2");
  EXPECT_TRUE(panel->Banks().empty());
  // Bank commands the loader cannot take: plain bank above 64 KiB, zero length, lower-case digits.
  EXPECT_EQ(SendRawBank(0, std::string(65537, 'x'), false), "15 1A");
  EXPECT_EQ(SendRawBank(0, "", true), "15 1A");
  ASSERT_TRUE(host->Send(Command("OPD0a00010")));
  EXPECT_EQ(host->Recv(2), "\x15\x1a");
}

// ---------------------------------------------------------------------------------------------
// Injected faults.

std::vector<PanelFault> Faults(std::initializer_list<const char*> texts) {
  // A text that fails to parse records a test failure, but a default PanelFault is still pushed,
  // so the list keeps one entry per text.
  std::vector<PanelFault> out;
  for (const char* s : texts) {
    PanelFault f;
    std::string err;
    EXPECT_TRUE(ParsePanelFault(s, f, err)) << s << ": " << err;
    out.push_back(f);
  }
  return out;
}

TEST(PanelFaultGrammar, ParsesTheGrammarAndRefusesNonsense) {
  PanelFault f;
  std::string err;
  // A fault is a kind followed by colon-separated options. "always" and kinds given without a
  // count store times -1.
  ASSERT_TRUE(ParsePanelFault("e1:bank=0:times=2", f, err));
  EXPECT_EQ(f.kind, PanelFaultKind::kE1);
  EXPECT_EQ(f.bank, 0);
  EXPECT_EQ(f.times, 2);
  ASSERT_TRUE(ParsePanelFault("e1:bank=2:always", f, err));
  EXPECT_EQ(f.times, -1);
  ASSERT_TRUE(ParsePanelFault("no-answer:OPD$$", f, err));
  EXPECT_EQ(f.command, "OPD$$");
  ASSERT_TRUE(ParsePanelFault("noise", f, err));
  EXPECT_EQ(f.times, -1);
  EXPECT_TRUE(f.command.empty());
  ASSERT_TRUE(ParsePanelFault("silence-after:200", f, err));
  EXPECT_EQ(f.value, 200u);
  // A delay of one command's answers, or of one bank's.
  ASSERT_TRUE(ParsePanelFault("delay:31000:RST", f, err)) << err;
  EXPECT_EQ(f.value, 31000u);
  EXPECT_EQ(f.command, "RST");
  EXPECT_EQ(f.times, -1);
  ASSERT_TRUE(ParsePanelFault("delay:50:bank=2:times=1", f, err)) << err;
  EXPECT_EQ(f.bank, 2);
  EXPECT_EQ(f.times, 1);
  EXPECT_TRUE(f.command.empty());
  // Covered here are an empty text, unknown kinds, options a kind does not take, a bank above 255,
  // a zero count and a delay without a number.
  for (const char* bad : {"", "bogus", "bad-sum", "bad-sum:XYZ", "nak:bank=x", "nak:bank=256", "delay",
                          "delay:abc", "delay:5:XYZ", "status:MID:bank=2", "status:MID:times=0", "echo-mismatch:MID",
                          "noise:MID:color=red"}) {
    EXPECT_FALSE(ParsePanelFault(bad, f, err)) << bad;
    EXPECT_FALSE(err.empty());
  }
}

TEST_F(PanelTest, NoiseComesBeforeTheEscAndNeverContainsOne) {
  VirtualPanelConfig cfg;
  cfg.faults = Faults({"noise"});
  Start(cfg);
  ASSERT_TRUE(host->Send(Command("MID")));
  std::string skipped;
  // `skipped` collects the noise bytes that came before the answer's ESC.
  EXPECT_EQ(host->RecvBody(16, &skipped).substr(0, 12), "MID0QRV50008");
  EXPECT_FALSE(skipped.empty());
  EXPECT_EQ(skipped.find('\x1b'), std::string::npos);
}

TEST_F(PanelTest, WrongAndLowerCaseSumsOnlyAsOftenAsConfigured) {
  VirtualPanelConfig cfg;
  // MID answers carry a wrong sum twice and then a good one. COM answers come with the lower-case
  // sum "0f" instead of "0F".
  cfg.faults = Faults({"bad-sum:MID:times=2", "lower-sum:COM"});
  Start(cfg);
  const std::string good = "MID0QRV50008" + SumOf("MID0QRV50008") + "\r\n";
  for (int i = 0; i < 2; ++i) {
    std::string a = host->Exchange(Command("MID"), 16);
    EXPECT_EQ(a.substr(0, 12), "MID0QRV50008");
    EXPECT_NE(a, good);
  }
  EXPECT_EQ(host->Exchange(Command("MID"), 16), good);
  EXPECT_EQ(host->Exchange(Command("COM20"), 8), "COM00f\r\n");
}

TEST_F(PanelTest, MissingAnswerThenNormal) {
  VirtualPanelConfig cfg;
  cfg.faults = Faults({"no-answer:OTN", "no-answer:HSK:times=2"});
  Start(cfg);
  // HSK covers the ENQ greeting: two ENQs go unanswered, then LoadAndStart's greeting is answered
  // again.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(host->Send("\x05"));
    EXPECT_EQ(host->Recv(2), "");
  }
  LoadAndStart();
  EXPECT_EQ(host->Exchange(Command("OTN"), 8), "");
  EXPECT_EQ(host->Exchange(Command("OTN"), 8), "OTN100" + SumOf("OTN100"));
}

TEST_F(PanelTest, StrayEscShiftsTheAnswer) {
  VirtualPanelConfig cfg;
  cfg.faults = Faults({"stray-esc:MID"});
  Start(cfg);
  ASSERT_TRUE(host->Send(Command("MID")));
  // Read raw, because RecvBody would stop at the first ESC and hide the second one.
  EXPECT_EQ(host->Recv(17).substr(0, 7), "\x1b\x1bMID0Q");
}

TEST_F(PanelTest, StatusFaultRefusesWithACorrectSum) {
  VirtualPanelConfig cfg;
  cfg.faults = Faults({"status:RST", "status:PDL"});
  Start(cfg);
  EXPECT_EQ(host->Exchange(PdlFrame(0x1000, "ab"), 8), "PDL1" + SumOf("PDL1") + "\r\n");
  EXPECT_TRUE(panel->LoaderRam().empty());
  // Only the first RST is refused, and nothing is reset. The next RST gets the normal answer
  // "RST029".
  EXPECT_EQ(host->Exchange(Command("RST"), 8), "RST1" + SumOf("RST1") + "\r\n");
  EXPECT_FALSE(panel->ResetSeen());
  EXPECT_EQ(host->Exchange(Command("RST"), 8), "RST029\r\n");
}

TEST_F(PanelTest, NakAndE1FaultsPerBank) {
  VirtualPanelConfig cfg;
  // Bank 1 is refused once and then accepted. Bank 0 fails writing twice and then succeeds. Bank 2
  // fails on every try.
  cfg.faults = Faults({"nak:bank=1", "e1:bank=0:times=2", "e1:bank=2:always"});
  Start(cfg);
  LoadAndStart();
  std::vector<uint8_t> data(300, 7);
  data[0] = 0x5A;
  EXPECT_EQ(SendBank(0, data, true), "06 1A|B1|B2|E1");
  EXPECT_EQ(SendBank(0, data, true), "06 1A|B1|B2|E1");
  EXPECT_EQ(SendBank(0, data, true), "06 1A|B1|B2|E0");
  EXPECT_EQ(SendBank(1, data, true), "15 1A");
  EXPECT_EQ(SendBank(1, data, true), "06 1A|B1|B2|E0");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SendBank(2, data, true), "06 1A|B1|B2|E1");
  // Only the successful write of bank 0 is counted, and bank 2, never written, is not stored.
  EXPECT_EQ(panel->Banks().at(0).writes, 1);
  EXPECT_EQ(panel->Banks().count(2), 0u);
}

TEST_F(PanelTest, EchoMismatchOnce) {
  VirtualPanelConfig cfg;
  cfg.faults = Faults({"echo-mismatch"});
  Start(cfg);
  ASSERT_EQ(host->Exchange(Command("COM24"), 8), "COM00F\r\n");
  host->SetBaud(115200);
  std::string echo = host->RecvBody(9);
  ASSERT_EQ(echo.size(), 9u);
  EXPECT_NE(echo.substr(0, 8), "COM2445\r");
}

TEST_F(PanelTest, SpeedEchoIsGarbledWhenTheHostStaysBehind) {
  Start();
  ASSERT_EQ(host->Exchange(Command("COM24"), 8), "COM00F\r\n");
  // The panel sends its echo at 115200 while the host still reads at 9600, so the echo arrives
  // garbled.
  std::string rest = host->Recv(10);  // the host did not switch
  EXPECT_EQ(rest.find("COM2445"), std::string::npos);
  // At 9600 the panel (now at 115200) hears only garbage and answers nothing.
  ASSERT_TRUE(host->Send("\x05"));
  EXPECT_EQ(host->Recv(2), "");
}

TEST_F(PanelTest, SilenceAfterSomeBytes) {
  VirtualPanelConfig cfg;
  cfg.faults = Faults({"silence-after:5"});
  Start(cfg);
  Greet('\x03');  // 2 bytes
  ASSERT_TRUE(host->Send(Command("MID")));
  // The greeting's 2 bytes count toward the 5, so only ESC, 'M' and 'I' of the MID answer get out.
  EXPECT_EQ(host->Recv(17), "\x1bMI");  // 3 more, then nothing
  EXPECT_EQ(host->Exchange(Command("MID"), 16), "");
}

TEST_F(PanelTest, CtsDropStallsTheHostMidBank) {
  VirtualPanelConfig cfg;
  // The PDL frame is 1 + 19 + 200 + 2 + 1 = 223 bytes. The panel takes 100, drops CTS, and the
  // host's write time-out ends the send with part of the frame unsent.
  cfg.faults = Faults({"cts-drop-after:100"});
  Start(cfg);
  Greet('\x03');
  std::string body(200, 'x');
  EXPECT_FALSE(host->Send(PdlFrame(0x1000, body)));  // the write time-out ends it
  EXPECT_FALSE(link.Cts());
  EXPECT_EQ(panel->BytesReceived(), 100u);
}

TEST_F(PanelTest, DelayedAnswers) {
  VirtualPanelConfig cfg;
  cfg.faults = Faults({"delay:500"});
  Start(cfg);
  uint64_t t0 = clock.NowUs();
  Greet('\x03');
  // One byte out, 500 ms, two bytes back (9600 bit/s: 1,042 us a byte).
  EXPECT_EQ(clock.NowUs() - t0, 500000u + 3 * 1042u);
  // The speed change still switches only after its (delayed) first answer has gone out.
  ASSERT_EQ(host->Exchange(Command("COM24"), 8), "COM00F\r\n");
  host->SetBaud(115200);
  EXPECT_EQ(host->RecvBody(9).substr(0, 8), "COM2445\r");
}

TEST_F(PanelTest, RunsAreDeterministic) {
  // Each run builds its own clock, link and panel, so two runs with the same faults must give the
  // same bytes and the same virtual end time.
  auto run = [] {
    VirtualClock c;
    SimLink l(c);
    VirtualPanelConfig cfg;
    cfg.faults = Faults({"noise", "bad-sum:MID"});
    VirtualPanel p(cfg, l);
    Host h(l);
    p.PowerOn();
    std::string all;
    h.Send("\x05");
    all += h.Recv(2);
    all += h.Exchange(Command("MID"), 16);
    all += h.Exchange(Command("MID"), 16);
    return all + std::to_string(c.NowUs());
  };
  EXPECT_EQ(run(), run());
}

}  // namespace
