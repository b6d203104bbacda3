// Operating-system core download: both image files in numbered 64 KiB banks (OPD compressed, OPK
// plain), each confirmed by the target's progress answers, then the final write command OPD$$.
#include <cstring>
#include <vector>

#include "binary_file.h"
#include "hex_fields.h"
#include "image_check.h"
#include "trace.h"
#include "win_trans.h"

namespace {

constexpr size_t kTransferBufferBytes = 131072;  // above the 73,728-byte worst case of a bank
static_assert(CLzssEncoder::MaxEncodedSize(kBankSize) <= static_cast<int64_t>(kTransferBufferBytes),
              "a compressed bank must fit the compression buffer");

const uint8_t kFinalCommand[kFinalCommandBytes] = {kEsc, 'O', 'P', 'D', '$', '$', '2', 'B', kCr};

// Trace records of a progress-answer loop; null where the command writes none.
struct ProgressAnswerTrace {
  const char* answer;     // the tag before the answer's bytes
  const char* noAnswer;   // no answer came
  const char* badAnswer;  // an answer that is not "OPD"
};
const ProgressAnswerTrace kBankAnswerTrace = {kFramesBank.answer, kRecordBankNoAnswer,
                                              kRecordBankAnswerNotProgress};
const ProgressAnswerTrace kWriteAnswerTrace = {kFramesFinalWrite.answer, nullptr, nullptr};

// The target's answers after a bank or the final write command: "OPD" and a state, one answer
// per step ('1' erasing, anything else writing) until the end answer 'E', whose '0' is success.
// kResultOk for a successful end, kResultFailed for a failed end, a missing or a foreign answer.
int AwaitProgressAnswers(CWinTrans& trans, ISerialPort* port, const ProgressAnswerTrace& trace) {
  for (;;) {
    uint8_t answer[7] = {};
    if (trans.RcvRsp(port, answer, sizeof answer) != kResultOk) {
      if (trace.noAnswer != nullptr) TraceText(trace.noAnswer);
      return kResultFailed;
    }
    TraceFrame(trace.answer, answer, sizeof answer);
    if (std::memcmp(answer, "OPD", 3) != 0) {
      if (trace.badAnswer != nullptr) TraceText(trace.badAnswer);
      return kResultFailed;
    }
    if (answer[3] == 'E') return answer[4] == '0' ? kResultOk : kResultFailed;
    trans.LogMessage(answer[4] == '1' ? "Erasing...\r\n" : "Writing...\r\n");
  }
}

// Banks a file will take, from a header that passes its own checks; 0 when the header cannot be
// read or fails (FileDownload then reports the file as it always does).
int64_t BanksAnnounced(const std::string& path, uint32_t expectedMagic) {
  CBinaryFile file;
  if (!file.Open(path.c_str())) return 0;
  uint8_t bytes[kImageHeaderSize];
  size_t received = 0;
  if (!file.Read(bytes, sizeof bytes, received) || received != sizeof bytes) return 0;
  ImageHeader header = ImageHeader::Parse(bytes);
  if (CheckFileHeader(header, expectedMagic) != 0 || header.total_size < kImageHeaderSize) return 0;
  return BanksOf(header.total_size);
}

}  // namespace

int CWinTrans::GoFileDownload(ISerialPort* port) {
  if (m_bankCoder != nullptr) TraceOut(kTraceChannel, kTraceId, kRecordCoderFormat, m_bankCoder->Name());
  // The bank number has two hex digits: a 257th bank would be told to the target as bank 0 and
  // overwrite flash already written. Such a pair is refused before anything is sent.
  const int64_t coreBanks = BanksAnnounced(m_osCorePath, OSCORE_MAGIC);
  const int64_t loaderBanks = BanksAnnounced(m_iloaderPath, ILOADER_MAGIC);
  const int over = BankLimitExceededBy(coreBanks, loaderBanks);
  if (over != 0) {
    const std::string& path = over == 1 ? m_osCorePath : m_iloaderPath;
    LogMessage("Transfer source file too large [%s].\r\n", path.c_str());
    TraceOut(kTraceChannel, kTraceId, kRecordBanksOverFormat, static_cast<int>(coreBanks + loaderBanks));
    return kResultNoImageOrDialog;
  }

  m_bankCount = static_cast<int>(coreBanks + loaderBanks);
  int next = FileDownload(port, m_osCorePath, OSCORE_MAGIC, 0, false, true);
  if (next < 0) return next;
  next = FileDownload(port, m_iloaderPath, ILOADER_MAGIC, next, true, false);
  if (next < 0) return next;
  return SendFileDownloadBankWrite(port) == kResultOk ? kResultOk : kResultFailed;
}

int CWinTrans::FileDownload(ISerialPort* port, const std::string& path, uint32_t expectedMagic, int firstBank,
                            bool forceCrc, bool allowPlain) {
  TraceOut(kTraceChannel, kTraceId, kRecordFileNameFormat, path.c_str());

  // Once CheckSourceFiles has verified the file, any fault of it from here on (gone, broken,
  // shorter, other bytes) means it changed: said as a change (-8), whatever the read returned,
  // never as a failed read, which would blame the link. The prescribed lines and records stay.
  const VerifiedImage* verified = VerifiedFor(path, expectedMagic);
  CBinaryFile file;
  if (!file.Open(path.c_str())) {
    LogMessage("Transfer source file not found [%s].\r\n", path.c_str());
    const int failed = ErrCloseFree(kErrIdOpen, nullptr, nullptr, nullptr);
    return verified != nullptr ? ReportSourceChanged(kOperationFileDownload, 0, path) : failed;
  }

  ImageHeader header;
  ImageDigests digests;  // what this check saw, bank by bank
  if (CheckSourceFile(file, header, expectedMagic, forceCrc, &digests) != 0) {
    LogMessage("Transfer source file broken [%s].\r\n", path.c_str());
    ErrCloseFree(kErrIdNone, &file, nullptr, nullptr);
    return verified != nullptr ? ReportSourceChanged(kOperationFileDownload, 0, path) : kResultNoImageOrDialog;
  }
  // Sound, but not what the early check verified (rewritten with another sound image meanwhile):
  // the first bank that differs is named.
  if (verified != nullptr) {
    const int differs = verified->FirstDifferentBank(digests.banks);
    if (differs >= 0) {
      ErrCloseFree(kErrIdNone, &file, nullptr, nullptr);
      return ReportSourceChanged(kOperationFileDownload, differs, path);
    }
  }
  // From here on each bank read is compared with what was verified (with this check's digests
  // where nothing was verified: the engine run without CheckSourceFiles).
  const std::vector<BankDigest>& expected = verified != nullptr ? verified->digests.banks : digests.banks;
  // The same limit as GoFileDownload's, for the file as it is now.
  if (firstBank < 0 || firstBank + BanksOf(header.total_size) > kMaxBanks) {
    LogMessage("Transfer source file too large [%s].\r\n", path.c_str());
    ErrCloseFree(kErrIdNone, &file, nullptr, nullptr);
    return kResultNoImageOrDialog;
  }

  EngineBuffer readBuffer = AllocEngineBuffer(*this, kTransferBufferBytes);
  EngineBuffer packBuffer = readBuffer ? AllocEngineBuffer(*this, kTransferBufferBytes) : EngineBuffer(nullptr, EngineBufferDeleter{this});
  if (!readBuffer || !packBuffer) {
    LogMessage("Failed to reserve transfer buffer.\r\n");
    return ErrCloseFree(kErrIdBuffer, &file, readBuffer.release(), packBuffer.release());
  }

  if (!file.Seek(0)) return ErrCloseFree(kErrIdSeek, &file, readBuffer.release(), packBuffer.release());

  const bool plain = m_rawBlock != 0 && allowPlain && (header.format_flags & 0xFFFFu) == 0;
  int bank = firstBank;
  uint32_t remaining = header.total_size;
  while (remaining != 0) {
    const uint32_t n = remaining < kBankSize ? remaining : kBankSize;
    size_t received = 0;
    if (!file.Read(readBuffer.get(), n, received) || received != n) {
      // Shorter than it was (cut meanwhile): the file's fault, not the link's.
      const int failed = ErrCloseFree(kErrIdRead, &file, readBuffer.release(), packBuffer.release());
      return verified != nullptr ? ReportSourceChanged(kOperationFileDownload, bank - firstBank, path) : failed;
    }
    // Only verified bytes go out: a bank whose SHA-256 differs from what was verified (the file
    // was rewritten meanwhile, even so that its CRC-32 still holds) stops before it is sent.
    const size_t index = static_cast<size_t>(bank - firstBank);
    if (index >= expected.size() || BankSha256(readBuffer.get(), n) != expected[index]) {
      ErrCloseFree(kErrIdNone, &file, readBuffer.release(), packBuffer.release());
      return ReportSourceChanged(kOperationFileDownload, static_cast<int>(index), path);
    }

    const uint8_t* data = readBuffer.get();
    int length = static_cast<int>(n);
    if (!plain) {
      length = m_bankCoder != nullptr ? m_bankCoder->Encode(readBuffer.get(), packBuffer.get(), static_cast<int>(n))
                                      : m_encoder.Encode(readBuffer.get(), packBuffer.get(), static_cast<int>(n));
      data = packBuffer.get();
    }
    TraceOut(kTraceChannel, kTraceId, kRecordBankFormat, bank);
    if (SendFileDownloadBank(port, length, data, bank, plain) != kResultOk)
      return ErrCloseFree(kErrIdNone, &file, readBuffer.release(), packBuffer.release());
    remaining -= n;
    ++bank;
  }

  ErrCloseFree(kErrIdNone, &file, readBuffer.release(), packBuffer.release());
  TraceText(kRecordFileSent);
  return bank;
}

int CWinTrans::SendFileDownloadBank(ISerialPort* port, int length, const uint8_t* data, int bank, bool plain) {
  uint8_t command[kBankCommandBytes];
  command[0] = kEsc;
  command[1] = 'O';
  command[2] = 'P';
  command[3] = plain ? 'K' : 'D';
  IntToHex(static_cast<uint32_t>(bank), reinterpret_cast<char*>(command + 4), 2);
  IntToHex(static_cast<uint32_t>(length), reinterpret_cast<char*>(command + 6), 5);
  MakeSum(reinterpret_cast<char*>(command + 11), command + 1, 10);
  command[13] = kCr;
  char dataSum[2];
  MakeSum(dataSum, data, length);

  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    if (m_dialog != nullptr) m_dialog->OnBankStarted(bank, m_bankCount, static_cast<uint32_t>(length));
    LogMessage(plain ? "Sending Data No. %d \r\n" : "Sending Data No. %d\r\n", bank);
    if (SndCom(port, command, sizeof command) != kResultOk) continue;
    TraceFrame(kFramesBank.command, command, kTracedCommandBytes);
    uint8_t ack[2] = {0, 0};
    if (RcvCom(port, ack, 2) != kResultOk) continue;
    if (ack[0] != kBankAck[0] || ack[1] != kBankAck[1]) {
      TraceFrame(kTagBankAnswer, ack, 2);  // a NAK (15 1A): the command arrived damaged
      continue;
    }
    if (SendInChunks(port, data, length, true) != kResultOk) continue;
    if (SndCom(port, dataSum, 2) != kResultOk) continue;
    if (SetComTim(port, kDownloadTimeoutMs, kDownloadTimeoutMs) != kResultOk) return kResultFailed;

    if (AwaitProgressAnswers(*this, port, kBankAnswerTrace) == kResultOk) {
      if (m_dialog != nullptr) m_dialog->OnBankWritten(bank);
      return kResultOk;
    }
  }
  return kResultFailed;
}

int CWinTrans::SendFileDownloadBankWrite(ISerialPort* port) {
  const uint8_t* c = kFinalCommand;
  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    if (SndCom(port, c, sizeof kFinalCommand) != kResultOk) continue;
    TraceFrame(kFramesFinalWrite.command, c, 9);
    if (SetComTim(port, kDownloadTimeoutMs, kDownloadTimeoutMs) != kResultOk) return kResultFailed;
    if (AwaitProgressAnswers(*this, port, kWriteAnswerTrace) == kResultOk) return kResultOk;
  }
  return kResultFailed;
}
