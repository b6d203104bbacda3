// CWinTrans: the transfer engine of calvera. One object lives as long as the main dialog; every
// operation of the serial layer, the frames, the link commands, the recovery sequence and the
// payload download is a member.
//
// Conventions kept by every member:
//  - Results are int codes (result_codes.h); nothing throws, prints or exits.
//  - A visible message is formatted into m_message and handed to the bridge's AppendLog.
//  - Trace records go through TraceOut(kTraceChannel, kTraceId, "[Operation] ...").
//  - The port is borrowed: the engine never closes or deletes a port it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialog_bridge.h"
#include "image_check.h"
#include "lzss_bank_coder.h"
#include "lzss_encoder.h"
#include "marker_probe.h"
#include "protocol_facts.h"
#include "result_codes.h"
#include "serial_port.h"

class CBinaryFile;
struct ImageHeader;

// Serial layer figures.
constexpr uint32_t kQueueBytes = 10240;          // requested input and output queue sizes
constexpr uint32_t kFallbackQueueBytes = 1024;   // asked for when the driver refuses the above
constexpr int kSendChunkBytes = 10240;           // one write of SndCom, one progress dot
constexpr int kWaitSndPauses = 10000;            // 1 ms pauses while the output queue drains
constexpr uint32_t kInitialBaud = 9600;

// RcvEsc gives up after discarding this many bytes without an ESC (a line that keeps talking
// without ever starting a frame would otherwise hold the run forever). Far above any honest
// answer, which carries at most a few dozen bytes before its ESC.
constexpr int kMaxBytesBeforeEsc = 65536;

class CWinTrans {
 public:
  // Asks `marker` once whether the marker file "system\QMTrans.cfg" lies beside the program.
  explicit CWinTrans(const IMarkerProbe& marker);
  ~CWinTrans() = default;
  CWinTrans(const CWinTrans&) = delete;
  CWinTrans& operator=(const CWinTrans&) = delete;

  // ---- fields, in this order ----
  CLzssEncoder m_encoder;          // compressor state, used only by the core download
  char m_machineId[9];             // 8 characters and NUL; [7] is the model digit
  int32_t m_speed;                 // bit/s for the transfer phase
  int32_t m_rawBlock;              // non-zero: core banks may go out plain
  IDialogBridge* m_dialog;         // bound for the length of a run, not owned
  std::string m_portName;
  std::string m_message;           // last operator-log message; GetOSCoreType leaves its type here
  std::string m_iloaderPath;
  std::string m_osCorePath;
  int32_t m_marker;                // 1 when the marker file existed at construction

  // ---- wiring ----
  // Binds the dialog (null unbinds). The recovery sequence binds on entry and unbinds on exit.
  void BindDialog(IDialogBridge* dialog) { m_dialog = dialog; }
  // Where the recovery sequence opens its port. Borrowed; must outlive the runs.
  void SetPortFactory(ISerialPortFactory* factory) { m_portFactory = factory; }
  ISerialPortFactory* PortFactory() const { return m_portFactory; }
  // The coder of the compressed banks in place of m_encoder (null: m_encoder, the default).
  // Borrowed; must outlive the runs. The core download then traces "Coder <name>" at its start.
  void SetBankCoder(ILzssBankCoder* coder) { m_bankCoder = coder; }
  // Why the last run's port did not open, kept beside its result (-2): PortOpenFailed() is true
  // when the open failed, and PortOpenError() holds the system's error of that open (errno on
  // POSIX hosts, GetLastError on Windows; 0 when the system gave none). Both are cleared when a
  // run starts. The run traces the error too (kRecordPortOpenErrorFormat).
  bool PortOpenFailed() const { return m_portOpenFailed; }
  uint32_t PortOpenError() const { return m_portOpenError; }

  // ---- bridge operations ----
  void EnableCloseButton(int flag);
  void AppendLog(const char* text);
  void TrimLog(int count);
  int GetComPortParameter();
  int GetBaudrateParameter();
  int GetIloaderAndOsCoreFileName();
  int ConfirmTargetOff(ISerialPort* port);
  int ConfirmTargetOn(ISerialPort* port);
  int GetTargetPowerStatus(ISerialPort* port);

  // ---- serial layer ----
  int InitializeComPort(ISerialPort* port);
  int SetCom(ISerialPort* port, int speed);
  int SetComTim(ISerialPort* port, int readMs, int writeMs);
  int RcvCom(ISerialPort* port, void* buffer, int count);
  int SndCom(ISerialPort* port, const void* buffer, int count);
  int FlushRcv(ISerialPort* port);
  int WaitSnd(ISerialPort* port);
  // Closes `file` and frees both buffers (each may be null); traces the error number; returns -1.
  int ErrCloseFree(int errorId, CBinaryFile* file, void* buffer1, void* buffer2);
  // The C heap behind the buffers ErrCloseFree frees.
  void* AllocBuffer(size_t bytes);
  void FreeBuffer(void* buffer);

  // ---- frames ----
  static void MakeSum(char* out, const uint8_t* bytes, int count);
  int RcvEsc(ISerialPort* port);
  int RcvRsp(ISerialPort* port, void* buffer, int count);
  // One try of a command with one answer: sends `commandBytes` of `command` and traces its first
  // `tracedBytes` under `tags.command`, then receives `answerBytes` after the answer's ESC and
  // traces them under `tags.answer` (trace_record_texts.h). kResultOk when both went through.
  int SendCommandGetAnswer(ISerialPort* port, const FrameTags& tags, const uint8_t* command, int commandBytes,
                           int tracedBytes, uint8_t* answer, int answerBytes);

  // ---- link commands ----
  int GoHandshake(ISerialPort* port, int expected, int attempts);
  int GoComBoundrate(ISerialPort* port, int speed);
  int GoMachineNo(ISerialPort* port);
  int GetOSCoreType(ISerialPort* port);
  int GoReset(ISerialPort* port);

  // ---- initial-loader download and start ----
  int GoOSLoader(ISerialPort* port);
  int GoOSloaderDown(ISerialPort* port, ImageHeader& header);
  int GoOSloaderRun(ISerialPort* port, const ImageHeader& header);

  // ---- operating-system core download ----
  int GoFileDownload(ISerialPort* port);
  // The next free bank number, -8 for a file that fails its checks, -1 otherwise.
  int FileDownload(ISerialPort* port, const std::string& path, uint32_t expectedMagic, int firstBank,
                   bool forceCrc, bool allowPlain);
  int SendFileDownloadBank(ISerialPort* port, int length, const uint8_t* data, int bank, bool plain);
  int SendFileDownloadBankWrite(ISerialPort* port);

  // ---- image files checked before the first byte goes out ----
  // Opens and verifies both resolved files in full (the OS core by its own flags, the initial
  // loader by CRC) and their pair against the bank limit. 0, or -8 with each fault in the log.
  // Keeps the SHA-256 of every bank of both files: from here on only those bytes go out. A sound
  // pair is told to the bridge (OnImagesVerified) before this returns.
  int CheckSourceFiles();

  // ---- recovery sequence ----
  int CWinTransMainProc(IDialogBridge* dialog);
  int GoTransfer(ISerialPort* port);
  int GoTransROM(ISerialPort* port);
  int GoTransOSCore(ISerialPort* port);
  // Phase 1 up to the machine identification: greeting, speed change, MID. 0 or -1.
  int GoIdentifyTarget(ISerialPort* port);

  // Identification only: a run greets the boot monitor, changes the speed, reads the machine
  // identification and resets the target; nothing is loaded or written (host tools).
  void SetIdentifyOnly(bool on) { m_identifyOnly = on; }
  // Identification-only phase: GoIdentifyTarget, then the reset. 0 or -1.
  int GoIdentify(ISerialPort* port);

  // Formats into m_message and hands it to AppendLog.
  void LogMessage(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  // The line settings both InitializeComPort and SetCom apply over what the port reported.
  static void ApplyLinkSettings(SerialLineSettings& settings, uint32_t baud);
  // The speed SetCom sets for a requested speed (9600 for anything unsupported).
  static uint32_t SupportedBaud(int speed);
  // The speed code of the speed command ('1'..'4', '0' for anything else).
  static char SpeedCode(int speed);

 private:
  int SetupPort(ISerialPort* port, uint32_t baud);
  // SndCom's rule; with `reportBankData` the bridge hears OnBankDataSent after each part sent.
  int SendInChunks(ISerialPort* port, const void* buffer, int count, bool reportBankData);

  int m_bankCount = 0;  // banks of the download under way, for OnBankStarted (0: not known)

  // What CheckSourceFiles verified, per image (0 the OS core, 1 the initial loader): the path and
  // the SHA-256 of every bank. The loader download and the core download send only bytes that match.
  struct VerifiedImage {
    std::string path;
    ImageDigests digests;  // no banks: nothing verified for this image
    // The first bank whose digest in `banks` differs from the verified one (a bank more or fewer
    // counts); -1 when the two agree.
    int FirstDifferentBank(const std::vector<BankDigest>& banks) const;
  };
  VerifiedImage m_verified[2];
  const VerifiedImage* VerifiedFor(const std::string& path, uint32_t magic) const;
  // A file that no longer holds what was verified: the log line, the trace record (the first bank
  // that differs, counted from the file's start) and -8, the result of every broken file.
  int ReportSourceChanged(const char* operation, int fileBank, const std::string& path);

  ISerialPortFactory* m_portFactory = nullptr;
  ILzssBankCoder* m_bankCoder = nullptr;
  bool m_identifyOnly = false;
  bool m_portOpenFailed = false;
  uint32_t m_portOpenError = 0;
};

// A buffer from the engine's heap (AllocBuffer), freed with FreeBuffer when it goes out of scope;
// the failure paths hand it to ErrCloseFree with release(). Both downloads use it.
struct EngineBufferDeleter {
  CWinTrans* owner;
  void operator()(uint8_t* buffer) const { owner->FreeBuffer(buffer); }
};
using EngineBuffer = std::unique_ptr<uint8_t, EngineBufferDeleter>;
// Null when the heap refuses.
inline EngineBuffer AllocEngineBuffer(CWinTrans& owner, size_t bytes) {
  return EngineBuffer(static_cast<uint8_t*>(owner.AllocBuffer(bytes)), EngineBufferDeleter{&owner});
}

// The model check of phase 1 on the model digit: with the marker file only '3' passes; without it
// '1' to '7' are refused and every other value passes.
bool ModelDigitAccepted(char digit, bool marker);

// Decimal value of a text as atol reads it: leading blanks, an optional sign, digits up to the
// first non-digit; no digits give 0. Values beyond 32 bits are clamped instead of overflowing.
int32_t ParseDecimalLikeAtol(const std::string& text);
