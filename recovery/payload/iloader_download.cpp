// Initial-loader download and start: PDL sends the loader's body to the target's RAM, PGO starts it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "binary_file.h"
#include "hex_fields.h"
#include "image_check.h"
#include "trace.h"
#include "win_trans.h"

namespace {

// Answers of PDL and PGO: letters, status '0', the sum of those four bytes, CR LF.
bool LoaderAnswerAccepted(const uint8_t* body, const char* letters) {
  char sum[2];
  CWinTrans::MakeSum(sum, body, 4);
  return std::memcmp(body, letters, 3) == 0 && body[3] == '0' && body[4] == static_cast<uint8_t>(sum[0]) &&
         body[5] == static_cast<uint8_t>(sum[1]) && body[6] == kCr && body[7] == kLf;
}

uint8_t AddBytes(uint8_t sum, const uint8_t* bytes, size_t count) {
  uint32_t s = sum;
  for (size_t i = 0; i < count; ++i) s += bytes[i];
  return static_cast<uint8_t>(s);
}

}  // namespace

int CWinTrans::GoOSLoader(ISerialPort* port) {
  if (SetComTim(port, kDownloadTimeoutMs, kDownloadTimeoutMs) != kResultOk) return kResultFailed;
  TraceText(kRecordLoaderTimeoutsSet);
  LogMessage("Transferring program.\r\n");

  ImageHeader header;
  const int down = GoOSloaderDown(port, header);
  if (down == kResultNoImageOrDialog) return down;  // the file changed since it was verified
  if (down != kResultOk) return kResultFailed;
  TraceText(kRecordLoaderSent);
  LogMessage("Executing program.\r\n");

  if (GoOSloaderRun(port, header) != kResultOk) return kResultFailed;
  TraceText(kRecordLoaderStarted);
  return kResultOk;
}

int CWinTrans::GoOSloaderDown(ISerialPort* port, ImageHeader& header) {
  // Once CheckSourceFiles has verified the file, any fault of it from here on (gone, shorter,
  // another header, other bytes) means it changed: said as a change (-8), whatever the read
  // returned, never as a failed read, which would blame the link. The error record stays.
  const VerifiedImage* verified = VerifiedFor(m_iloaderPath, ILOADER_MAGIC);
  auto fault = [&](int errorId, CBinaryFile* open, void* buffer, int bank) {
    const int failed = ErrCloseFree(errorId, open, buffer, nullptr);
    return verified != nullptr ? ReportSourceChanged(kOperationLoaderDown, bank, m_iloaderPath) : failed;
  };
  CBinaryFile file;
  if (!file.Open(m_iloaderPath.c_str())) return fault(kErrIdOpen, nullptr, nullptr, 0);

  uint8_t headerBytes[kImageHeaderSize];
  size_t received = 0;
  if (!file.Read(headerBytes, sizeof headerBytes, received) || received != sizeof headerBytes)
    return fault(kErrIdRead, &file, nullptr, 0);
  header = ImageHeader::Parse(headerBytes);
  if (CheckFileHeader(header, ILOADER_MAGIC) != 0) return fault(kErrIdLoaderHeader, &file, nullptr, 0);

  // A total_size below the header leaves no body length, and a body beyond what one send can
  // count is more than any memory holds: no buffer is sized from either.
  if (header.total_size < kImageHeaderSize || header.total_size - kImageHeaderSize > 0x7FFFFFFFu)
    return fault(kErrIdBuffer, &file, nullptr, 0);
  const uint32_t bodyLength = header.total_size - kImageHeaderSize;
  // A body that the file does not hold would be a short read: refused before a buffer of that
  // size is asked for. So is a size other than the one verified.
  const int64_t fileSize = file.Size();
  if (fileSize < 0 || static_cast<int64_t>(header.total_size) > fileSize)
    return fault(kErrIdRead, &file, nullptr, static_cast<int>((fileSize < 0 ? 0 : fileSize) / kBankSize));
  if (verified != nullptr && header.total_size != verified->digests.size) return fault(kErrIdNone, &file, nullptr, 0);

  EngineBuffer body = AllocEngineBuffer(*this, bodyLength > 0 ? bodyLength : 1);
  if (!body) return ErrCloseFree(kErrIdBuffer, &file, nullptr, nullptr);
  received = 0;
  if (bodyLength > 0 && (!file.Read(body.get(), bodyLength, received) || received != bodyLength))
    return fault(kErrIdRead, &file, body.release(), static_cast<int>((kImageHeaderSize + received) / kBankSize));
  file.Close();
  // The body goes to the target's RAM from this copy: it must be what CheckSourceFiles verified,
  // bank by bank by SHA-256.
  if (verified != nullptr) {
    ImageDigests now;
    CBankDigester digester(now);
    digester.Feed(headerBytes, sizeof headerBytes);
    digester.Feed(body.get(), bodyLength);
    digester.Finish();
    const int differs = verified->FirstDifferentBank(now.banks);
    if (differs >= 0) return ReportSourceChanged(kOperationLoaderDown, differs, m_iloaderPath);
  }
  TraceText(kRecordLoaderFileOk);

  static const uint8_t kCommand[4] = {kEsc, 'P', 'D', 'L'};
  char address[8];
  char length[8];
  IntToHex(header.load_address, address, 8);
  IntToHex(bodyLength, length, 8);
  const uint8_t bodySum = AddBytes(0, body.get(), bodyLength);

  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    uint8_t sum = 0xE0;  // "PDL"
    if (SndCom(port, kCommand, sizeof kCommand) != kResultOk) continue;
    TraceFrame(kFramesLoaderDown.command, kCommand, 4);
    sum = AddBytes(sum, reinterpret_cast<const uint8_t*>(address), sizeof address);
    if (SndCom(port, address, sizeof address) != kResultOk) continue;
    sum = AddBytes(sum, reinterpret_cast<const uint8_t*>(length), sizeof length);
    if (SndCom(port, length, sizeof length) != kResultOk) continue;
    sum = static_cast<uint8_t>(sum + bodySum);
    if (SndCom(port, body.get(), static_cast<int>(bodyLength)) != kResultOk) continue;
    uint8_t trailer[3];
    IntToHex(sum, reinterpret_cast<char*>(trailer), 2);
    trailer[2] = kCr;
    if (SndCom(port, trailer, sizeof trailer) != kResultOk) continue;

    uint8_t answer[8] = {};
    if (RcvRsp(port, answer, sizeof answer) != kResultOk) continue;
    TraceFrame(kFramesLoaderDown.answer, answer, 8);
    if (LoaderAnswerAccepted(answer, "PDL")) return kResultOk;  // the buffer goes with `body`
  }
  return kResultFailed;
}

int CWinTrans::GoOSloaderRun(ISerialPort* port, const ImageHeader& header) {
  uint8_t command[kPgoCommandBytes];
  command[0] = kEsc;
  command[1] = 'P';
  command[2] = 'G';
  command[3] = 'O';
  const uint32_t start = header.load_address + header.entry_offset;  // wraps at 32 bits
  IntToHex(start, reinterpret_cast<char*>(command + 4), 8);
  MakeSum(reinterpret_cast<char*>(command + 12), command + 1, 11);
  command[14] = kCr;

  for (int attempt = 0; attempt < kCommandAttempts; ++attempt) {
    uint8_t answer[8] = {};
    if (SendCommandGetAnswer(port, kFramesLoaderRun, command, sizeof command, kTracedCommandBytes,
            answer, sizeof answer) != kResultOk)
      continue;
    if (LoaderAnswerAccepted(answer, "PGO")) return kResultOk;
  }
  return kResultFailed;
}
