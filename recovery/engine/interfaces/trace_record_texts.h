// The texts of every trace record that the engine and the host tools write, each written once, and
// the table of them all (kEngineRecords) with an example of each as it appears in a trace. The
// engine's TraceOut callers write these constants; the decoder compares with the same constants;
// the decoder's test walks the table, so a record changed on one side fails a test instead of
// reading as "record not understood". Portable C++17, no state.
//
// A record begins with its operation in square brackets. Records this program added to the ones
// that trace viewers have always read carry fields of their own: none of them begins like an older
// record or holds an older record's field ("Bank[", "Error [") for something else.
#pragma once

#include <cstddef>

// ---- CWinTransMainProc: the run ----
constexpr char kRecordRunStart[] = "[CWinTransMainProc] WinTransMain start";
constexpr char kRecordStartTransfer[] = "[CWinTransMainProc] Start transfer";
constexpr char kRecordRunResultFormat[] = "[CWinTransMainProc] Result[%d]";
// The port did not open: the system's error number (errno, or GetLastError on Windows).
constexpr char kRecordPortOpenErrorFormat[] = "[CWinTransMainProc] Port refused by the system, error number %lu";
constexpr char kTagPortOpenError[] = "[CWinTransMainProc] Port refused by the system, error number ";
// The same fact as earlier versions wrote it (still read from stored traces).
constexpr char kTagPortOpenErrorOlder[] = "[CWinTransMainProc] COM open system error[";

// How a run ended: its last record, one of these.
enum class RunEnd { kEnd, kComParameter, kBaudParameter, kOpen, kInitialize, kControl, kControl2 };
struct RunEndRecord {
  RunEnd end;
  const char* text;
};
constexpr RunEndRecord kRunEndRecords[] = {
    {RunEnd::kEnd, "[CWinTransMainProc] WinTransMain end"},
    {RunEnd::kComParameter, "[CWinTransMainProc] Getting COM parameter Error"},
    {RunEnd::kBaudParameter, "[CWinTransMainProc] Getting Baud parameter Error"},
    {RunEnd::kOpen, "[CWinTransMainProc] COM open Error"},
    {RunEnd::kInitialize, "[CWinTransMainProc] Initialize Com port Error"},
    {RunEnd::kControl, "[CWinTransMainProc] COM control Error"},
    {RunEnd::kControl2, "[CWinTransMainProc] COM control2 Error"},
};
constexpr const char* RunEndText(RunEnd end) {
  for (const RunEndRecord& row : kRunEndRecords)
    if (row.end == end) return row.text;
  return kRunEndRecords[0].text;
}

// ---- The port and its settings ----
constexpr char kRecordPortNameFormat[] = "[GetComPortParameter] Port is %s";
constexpr char kRecordSpeedBoxFormat[] = "[GetBaudrateParameter] Baudrate is %s";
constexpr char kRecordPortInitialized[] = "[InitializeComPort]Initialize COM port Successfully!";
constexpr char kRecordSpeedSetFormat[] = "[SetCom] Com parameters Baud[%d]";
constexpr char kRecordTimeoutsFormat[] = "[SetComTim] SetComTim OK RD[%d] WR[%d]";
constexpr char kRecordReadShortFormat[] = "[RcvCom] ReadFile Error Buff[%d] Recv[%d]";
constexpr char kRecordWriteShortFormat[] = "[SndCom] WriteFile Error [%x]";
constexpr char kRecordWriteLastShortFormat[] = "[SndCom] WriteFile(last) Error [%x]";
constexpr char kRecordChunkSmallerFormat[] = "[SndCom] BufferSize changed [%x]";
// The port itself failed (not a time-out): the system's error number follows.
constexpr char kRecordReadFailedFormat[] = "[RcvCom] Port Error [%u]";
constexpr char kRecordWriteFailedFormat[] = "[SndCom] Port Error [%u]";
constexpr char kFieldPortError[] = " Port Error [";
// A file closed, with the number of what went wrong (ErrCloseFree numbers, result_codes.h).
constexpr char kRecordErrCloseFreeFormat[] = "[ErrCloseFree] Error ID [%d]";

// ---- The power prompts ----
constexpr char kRecordPowerStatusError[] = "[ConfirmTargetOff] GetTargetPowerStatus Error";
constexpr char kRecordAlreadyOff[] = "[ConfirmTargetOff] GetTargetPowerStatus Already Power off";
// A power prompt could not read the CTS line (adapter pulled): the prompt ends, not cancelled.
constexpr char kRecordPromptOffLineLost[] = "[ConfirmTargetOff] CTS unreadable at the prompt";
constexpr char kRecordPromptOnLineLost[] = "[ConfirmTargetOn] CTS unreadable at the prompt";
constexpr char kFieldPromptLineLost[] = "CTS unreadable";

// ---- Phase 1: the boot monitor ----
constexpr char kRecordHandshakeOk[] = "[GoTransROM] GoHandshake OK";
constexpr char kRecordSpeedChangeOk[] = "[GoTransROM] GoComBoundrate OK";
constexpr char kRecordMachineNoOk[] = "[GoTransROM] GoMachineNo OK";
constexpr char kRecordFileNamesOk[] = "[GoTransROM] GetIloaderAndOsCoreFileName OK";
constexpr char kRecordLoaderOk[] = "[GoTransROM] GoOSLoader OK";
// The model digit (hex), the marker file (0/1) and kWordAccepted or kWordRefused.
constexpr char kRecordModelCheckFormat[] = "[GoTransROM] Model check digit[%02x] marker[%d] %s";
constexpr char kTagModelCheck[] = "[GoTransROM] Model check";
constexpr char kWordAccepted[] = "accepted";
constexpr char kWordRefused[] = "refused";
constexpr char kRecordSpeedCommandBuilt[] = "[GoComBoundrate] Command created";
constexpr char kRecordSpeedAnswerSumOk[] = "[GoComBoundrate] receive checksum OK";
constexpr char kRecordSpeedSettingChanged[] = "[GoComBoundrate] setting change";
constexpr char kRecordSpeedEchoWrong[] = "[GoComBoundrate] communication NG";
constexpr char kRecordFileNamesResultFormat[] = "[GetIloaderAndOsCoreFileName] Result[%d]";
// Identification only: the run reads the identification, resets the target and loads nothing.
constexpr char kRecordIdentifyOnly[] = "[GoIdentify] Identification only: the target is reset, nothing is loaded";

// ---- The early image check ----
// The role ("OSCore", "ILoader"), the path (cut by TracePathTail), the state.
constexpr char kRecordImageOkFormat[] = "[CheckSourceFiles] %s[%s] ok banks[%d]";
constexpr char kRecordImageNotFoundFormat[] = "[CheckSourceFiles] %s[%s] not found";
constexpr char kRecordImageBrokenFormat[] = "[CheckSourceFiles] %s[%s] broken";
constexpr char kRecordImageTooLargeFormat[] = "[CheckSourceFiles] %s[%s] too large banks[%d]";
constexpr char kRecordImagesTooLargeFormat[] = "[CheckSourceFiles] Banks[%d] too large";
constexpr char kRecordImageCheckResultFormat[] = "[CheckSourceFiles] Result[%d]";
constexpr char kRoleCore[] = "OSCore";
constexpr char kRoleLoader[] = "ILoader";
// An image name that is there but is no regular file, after its "not found" record: the role and
// what the name is ("a FIFO", "a directory", "a character device", ...).
constexpr char kRecordNotRegularFileFormat[] = "[CheckSourceFiles] %s not a regular file: %s";
constexpr char kFieldNotRegularFile[] = " not a regular file: ";

// ---- Phase 2: the initial loader ----
constexpr char kRecordLoaderTimeoutsSet[] = "[GoOSLoader] SetComTim OK";
constexpr char kRecordLoaderSent[] = "[GoOSLoader] GoOSloaderDown OK";
constexpr char kRecordLoaderStarted[] = "[GoOSLoader] GoOSloaderRun OK";
constexpr char kRecordLoaderFileOk[] = "[GoOSloaderDown] Source file is OK";
constexpr char kRecordLoaderRunning[] = "[GoTransfer] ILoader send success";
constexpr char kRecordCoreTypeFormat[] = "[GetOSCoreType] Type[%s]";
constexpr char kTagCoreType[] = "[GetOSCoreType] Type[";

// ---- Phase 3: the download ----
constexpr char kRecordBanksOverFormat[] = "[GoFileDownload] Banks[%d] over the limit";
constexpr char kRecordCoderFormat[] = "[GoFileDownload] Coder %s";
constexpr char kTagCoder[] = "[GoFileDownload] Coder ";
constexpr char kRecordFileNameFormat[] = "[FileDownload] FileName [%s]";
constexpr char kTagFileName[] = "[FileDownload] FileName [";
constexpr char kRecordBankFormat[] = "[FileDownload] Bank[%d]";
constexpr char kRecordFileSent[] = "[FileDownload] File send OK";
constexpr char kRecordBankNoAnswer[] = "[SendFileDownloadBank] ESC recv NG";
constexpr char kRecordBankAnswerNotProgress[] = "[SendFileDownloadBank] Command format NG";
// An image file changed on disk after the early check: the operation that found it
// ("[FileDownload]" for the core download, "[GoOSloaderDown]" for the initial loader), the first
// bank that differs counted from the file's start (0 is the file's first bank, in both), and the
// path.
constexpr char kOperationFileDownload[] = "[FileDownload]";
constexpr char kOperationLoaderDown[] = "[GoOSloaderDown]";
constexpr char kRecordSourceChangedFormat[] = "%s Source file changed, file bank %d: %s";
constexpr char kFieldSourceChanged[] = " Source file changed, file bank ";
// The same fact as earlier versions wrote it: "Bank[n] [path]", the core's n counted across both
// files (still read from stored traces).
constexpr char kFieldSourceChangedOlder[] = " Source file changed Bank[";

// ---- Frames: TraceFrame(tag, bytes) writes the tag and the bytes in hex: "tag[1b4d49...]" ----
struct FrameTags {
  const char* command;
  const char* answer;
};
constexpr FrameTags kFramesGreeting = {"[GoHandshake] Cmd", "[GoHandshake] Rsp"};
constexpr FrameTags kFramesSpeed = {"[GoComBoundrate] Cmd", "[GoComBoundrate] Rsp"};
constexpr FrameTags kFramesMachineNo = {"[GoMachineNo] Cmd", "[GoMachineNo] Rsp"};
constexpr FrameTags kFramesCoreType = {"[GetOSCoreType] Cmd", "[GetOSCoreType] Rsp"};
constexpr FrameTags kFramesReset = {"[GoReset] Cmd", "[GoReset] Rsp"};
constexpr FrameTags kFramesLoaderDown = {"[GoOSloaderDown] Cmd", "[GoOSloaderDown] Rsp"};
constexpr FrameTags kFramesLoaderRun = {"[GoOSloaderRun] Cmd", "[GoOSloaderRun] Rsp"};
constexpr FrameTags kFramesBank = {"[SendFileDownloadBank] Cmd", "[SendFileDownloadBank] Rsp"};
constexpr FrameTags kFramesFinalWrite = {"[SendFileDownloadBankWrite] Cmd", "[SendFileDownloadBankWrite] Rsp"};
// A bank command answered with something else than 06 1A (a NAK: 15 1A): the answer's two bytes.
constexpr char kTagBankAnswer[] = "[SendFileDownloadBank] Ack";
// The field names of a frame record.
constexpr char kFieldCommand[] = "Cmd[";
constexpr char kFieldAnswer[] = "Rsp[";
constexpr char kFieldAck[] = "Ack[";

// ---- The host tools ----
// A host tool stopped by a signal: number and name ("SIGINT").
constexpr char kRecordInterruptedFormat[] = "[calvera-cli] Interrupted by signal %d (%s)";

// ---- The table ----
// Every record above, with an example as a trace shows it (the test checks that each example is
// an instance of its text and that the decoder understands it).
struct EngineRecord {
  const char* text;     // the constant above: a text, a printf format, or a frame's tag
  const char* example;  // one record of that kind, as written
};
constexpr EngineRecord kEngineRecords[] = {
    {kRecordRunStart, kRecordRunStart},
    {kRecordStartTransfer, kRecordStartTransfer},
    {kRecordRunResultFormat, "[CWinTransMainProc] Result[-8]"},
    {kRecordPortOpenErrorFormat, "[CWinTransMainProc] Port refused by the system, error number 13"},
    {kRunEndRecords[0].text, kRunEndRecords[0].text},
    {kRunEndRecords[1].text, kRunEndRecords[1].text},
    {kRunEndRecords[2].text, kRunEndRecords[2].text},
    {kRunEndRecords[3].text, kRunEndRecords[3].text},
    {kRunEndRecords[4].text, kRunEndRecords[4].text},
    {kRunEndRecords[5].text, kRunEndRecords[5].text},
    {kRunEndRecords[6].text, kRunEndRecords[6].text},
    {kRecordPortNameFormat, "[GetComPortParameter] Port is COM1"},
    {kRecordSpeedBoxFormat, "[GetBaudrateParameter] Baudrate is 115200"},
    {kRecordPortInitialized, kRecordPortInitialized},
    {kRecordSpeedSetFormat, "[SetCom] Com parameters Baud[115200]"},
    {kRecordTimeoutsFormat, "[SetComTim] SetComTim OK RD[700] WR[700]"},
    {kRecordReadShortFormat, "[RcvCom] ReadFile Error Buff[2] Recv[0]"},
    {kRecordWriteShortFormat, "[SndCom] WriteFile Error [0]"},
    {kRecordWriteLastShortFormat, "[SndCom] WriteFile(last) Error [1f]"},
    {kRecordChunkSmallerFormat, "[SndCom] BufferSize changed [800]"},
    {kRecordReadFailedFormat, "[RcvCom] Port Error [5]"},
    {kRecordWriteFailedFormat, "[SndCom] Port Error [4294967295]"},
    {kRecordErrCloseFreeFormat, "[ErrCloseFree] Error ID [23]"},
    {kRecordPowerStatusError, kRecordPowerStatusError},
    {kRecordAlreadyOff, kRecordAlreadyOff},
    {kRecordPromptOffLineLost, kRecordPromptOffLineLost},
    {kRecordPromptOnLineLost, kRecordPromptOnLineLost},
    {kRecordHandshakeOk, kRecordHandshakeOk},
    {kRecordSpeedChangeOk, kRecordSpeedChangeOk},
    {kRecordMachineNoOk, kRecordMachineNoOk},
    {kRecordFileNamesOk, kRecordFileNamesOk},
    {kRecordLoaderOk, kRecordLoaderOk},
    {kRecordModelCheckFormat, "[GoTransROM] Model check digit[35] marker[0] refused"},
    {kRecordSpeedCommandBuilt, kRecordSpeedCommandBuilt},
    {kRecordSpeedAnswerSumOk, kRecordSpeedAnswerSumOk},
    {kRecordSpeedSettingChanged, kRecordSpeedSettingChanged},
    {kRecordSpeedEchoWrong, kRecordSpeedEchoWrong},
    {kRecordFileNamesResultFormat, "[GetIloaderAndOsCoreFileName] Result[-7]"},
    {kRecordIdentifyOnly, kRecordIdentifyOnly},
    {kRecordImageOkFormat, "[CheckSourceFiles] OSCore[/p/SYSTEM/OSCORE.BIN] ok banks[3]"},
    {kRecordImageNotFoundFormat, "[CheckSourceFiles] ILoader[/p/SYSTEM/ILOADER.BIN] not found"},
    {kRecordImageBrokenFormat, "[CheckSourceFiles] OSCore[C:\\p\\SYSTEM\\OSCORE.BIN] broken"},
    {kRecordImageTooLargeFormat, "[CheckSourceFiles] OSCore[/p/SYSTEM/OSCORE.BIN] too large banks[65536]"},
    {kRecordImagesTooLargeFormat, "[CheckSourceFiles] Banks[257] too large"},
    {kRecordImageCheckResultFormat, "[CheckSourceFiles] Result[-8]"},
    {kRecordNotRegularFileFormat, "[CheckSourceFiles] ILoader not a regular file: a FIFO"},
    {kRecordLoaderTimeoutsSet, kRecordLoaderTimeoutsSet},
    {kRecordLoaderSent, kRecordLoaderSent},
    {kRecordLoaderStarted, kRecordLoaderStarted},
    {kRecordLoaderFileOk, kRecordLoaderFileOk},
    {kRecordLoaderRunning, kRecordLoaderRunning},
    {kRecordCoreTypeFormat, "[GetOSCoreType] Type[QRV]"},
    {kRecordBanksOverFormat, "[GoFileDownload] Banks[300] over the limit"},
    {kRecordCoderFormat, "[GoFileDownload] Coder optimal"},
    {kRecordFileNameFormat, "[FileDownload] FileName [/p/SYSTEM/OSCORE.BIN]"},
    {kRecordBankFormat, "[FileDownload] Bank[4]"},
    {kRecordFileSent, kRecordFileSent},
    {kRecordBankNoAnswer, kRecordBankNoAnswer},
    {kRecordBankAnswerNotProgress, kRecordBankAnswerNotProgress},
    {kRecordSourceChangedFormat, "[FileDownload] Source file changed, file bank 2: /p/SYSTEM/OSCORE.BIN"},
    {kRecordSourceChangedFormat, "[GoOSloaderDown] Source file changed, file bank 0: /p/SYSTEM/ILOADER.BIN"},
    {kFramesGreeting.command, "[GoHandshake] Cmd[05]"},
    {kFramesGreeting.answer, "[GoHandshake] Rsp[030a]"},
    {kFramesSpeed.command, "[GoComBoundrate] Cmd[1b434f4d3234]"},
    {kFramesSpeed.answer, "[GoComBoundrate] Rsp[434f4d3044440d0a]"},
    {kFramesMachineNo.command, "[GoMachineNo] Cmd[1b4d494444410d]"},
    {kFramesMachineNo.answer, "[GoMachineNo] Rsp[4d494430313233343536373841410d0a]"},
    {kFramesCoreType.command, "[GetOSCoreType] Cmd[1b4f544e46310d]"},
    {kFramesCoreType.answer, "[GetOSCoreType] Rsp[4f544e3030334142]"},
    {kFramesReset.command, "[GoReset] Cmd[1b525354463944]"},
    {kFramesReset.answer, "[GoReset] Rsp[5253543032390d0a]"},
    {kFramesLoaderDown.command, "[GoOSloaderDown] Cmd[1b50444c]"},
    {kFramesLoaderDown.answer, "[GoOSloaderDown] Rsp[50444c3044340d0a]"},
    {kFramesLoaderRun.command, "[GoOSloaderRun] Cmd[1b50474f303031]"},
    {kFramesLoaderRun.answer, "[GoOSloaderRun] Rsp[50474f3044370d0a]"},
    {kFramesBank.command, "[SendFileDownloadBank] Cmd[1b4f50443030]"},
    {kFramesBank.answer, "[SendFileDownloadBank] Rsp[4f504445300d0a]"},
    {kFramesFinalWrite.command, "[SendFileDownloadBankWrite] Cmd[1b4f50442424324b0d]"},
    {kFramesFinalWrite.answer, "[SendFileDownloadBankWrite] Rsp[4f504445300d0a]"},
    {kTagBankAnswer, "[SendFileDownloadBank] Ack[151a]"},
    {kRecordInterruptedFormat, "[calvera-cli] Interrupted by signal 2 (SIGINT)"},
};

