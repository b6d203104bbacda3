// calvera-image info FILE and verify FILE: an image file's header and checks, judged as the
// recovery's early check judges it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "binary_file.h"
#include "hex_fields.h"
#include "image_check.h"
#include "image_commands.h"
#include "image_files.h"
#include "image_inspect.h"
#include "os_error_text.h"

namespace {

// Yields "0x" and the 8 characters IntToHex writes; the ninth byte is the terminator set here.
std::string Hex8(uint32_t value) {
  char digits[9];
  IntToHex(value, digits, 8);
  digits[8] = '\0';
  return std::string("0x") + digits;
}

enum class Kind { kOsCore, kInitialLoader, kUnknown };

// The verdict and its reason are the recovery's early check of the file (InspectImageFile), with
// the kind the file's magic names; the other fields are what `info` shows of the header.
struct Report {
  ImageInspection seen;
  // When false, the header fields keep their defaults and the kind stays unknown, so info prints
  // only the file line and the verdict.
  bool headerRead = false;  // the file holds a whole header
  ImageHeader header;       // as read, also when its CRC is wrong
  Kind kind = Kind::kUnknown;
  int64_t fileSize = 0;
  uint32_t computedHeaderCrc = 0;
  bool headerCrcOk = false;
  // Whether total_size lies between the header size and the file size; only then is the body check
  // computed.
  bool sizeOk = false;
  // Only an OS core whose header selects it uses the word sum; a loader or an unknown kind is
  // always given the CRC.
  bool wordSum = false;
  bool bodyComputed = false;
  uint32_t computedBody = 0;
  bool bodyOk = false;

  // The verdict comes only from InspectImageFile, not from the checks computed in Examine, so
  // info's pass and FAIL lines are worked out apart from it.
  bool Sound() const { return seen.verdict == ImageVerdict::kSound; }
};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kOsCore:
      return "OS core";
    case Kind::kInitialLoader:
      return "initial loader";
    case Kind::kUnknown:
      break;
  }
  return "unknown magic";
}

// Examines FILE. Returns 0 with `report` filled, or an exit code after one line on stderr.
int Examine(const std::string& path, Report& report) {
  CBinaryFile file;
  if (const int code = OpenToRead(path, file)) return code;
  uint8_t bytes[kImageHeaderSize];
  size_t received = 0;
  // A file shorter than a header is no error here: `received` then falls short and headerRead
  // becomes false.
  if (const int code = ReadOrFail(path, file, bytes, sizeof bytes, received)) return code;
  report.fileSize = file.Size();
  // A negative size means the file could not be measured.
  if (report.fileSize < 0) return Fail(kExitUsage, "cannot measure " + path);

  report.headerRead = received == sizeof bytes;
  if (report.headerRead) {
    const ImageHeader& h = report.header = ImageHeader::Parse(bytes);
    report.kind =
        h.magic == OSCORE_MAGIC ? Kind::kOsCore : h.magic == ILOADER_MAGIC ? Kind::kInitialLoader : Kind::kUnknown;
    report.computedHeaderCrc = CalcHeaderCrc(h);
    report.headerCrcOk = report.computedHeaderCrc == h.header_crc;
    // The cast lets total_size be compared with the signed file size; for example, a total_size of
    // 100000 in a 90000-byte file fails, and the body is left unchecked.
    report.sizeOk = h.total_size >= kImageHeaderSize && static_cast<int64_t>(h.total_size) <= report.fileSize;
    report.wordSum = report.kind == Kind::kOsCore && UsesWordSum(h, false);
    // If the seek fails, bodyComputed stays false and no error is raised.
    if (report.sizeOk && file.Seek(kImageHeaderSize)) {
      // sizeOk ensures total_size is at least the header size, so this subtraction cannot wrap.
      const uint32_t bodyLength = h.total_size - kImageHeaderSize;
      const int result = report.wordSum ? CalcFileSum(file, bodyLength, report.computedBody)
                                        : CalcFileCrc(file, bodyLength, report.computedBody);
      if (result != 0) return Fail(kExitUsage, "cannot read the body of " + path);
      report.bodyComputed = true;
      report.bodyOk = report.computedBody == h.body_check;
    }
  }
  // The file is closed before InspectImageFile opens the same path on its own.
  file.Close();

  // A file of neither kind is judged as an OS core: the check then names the magic it found.
  const bool loader = report.kind == Kind::kInitialLoader;
  report.seen = InspectImageFile(path, loader ? ILOADER_MAGIC : OSCORE_MAGIC, loader);
  // kNotFound makes the run end with the OS error's text, even though the header was read above.
  if (report.seen.verdict == ImageVerdict::kNotFound) {
    return Fail(kExitUsage, "cannot open " + path + ": " + FileErrorText(report.seen.osError));
  }
  return 0;
}

}  // namespace

int RunInfo(const ImageArgs& args) {
  // ParseImageArgs requires exactly one FILE operand for info and verify.
  const std::string& path = args.operands[0];
  Report r;
  if (const int code = Examine(path, r)) return code;
  const ImageHeader& h = r.header;
  std::printf("file:          %s (%lld bytes)\n", path.c_str(), static_cast<long long>(r.fileSize));
  if (r.headerRead) {
    std::printf("kind:          %s\n", KindName(r.kind));
    std::printf("magic:         %s\n", Hex8(h.magic).c_str());
    std::printf("header_crc:    %s\n", Hex8(h.header_crc).c_str());
    std::printf("body_check:    %s\n", Hex8(h.body_check).c_str());
    std::printf("total_size:    %s (%u bytes)\n", Hex8(h.total_size).c_str(), static_cast<unsigned>(h.total_size));
    std::printf("load_address:  %s\n", Hex8(h.load_address).c_str());
    // The start address is a 32-bit sum that wraps; for example, 0xFFFF0000 + 0x00020000 prints
    // 0x00010000.
    std::printf("entry_offset:  %s (start address %s)\n", Hex8(h.entry_offset).c_str(),
                Hex8(h.load_address + h.entry_offset).c_str());
    std::printf("format_flags:  %s\n", Hex8(h.format_flags).c_str());
    std::printf("reserved:      %s\n", Hex8(h.reserved).c_str());
    std::printf("header CRC:    %s (computed %s)\n", r.headerCrcOk ? "pass" : "FAIL",
                Hex8(r.computedHeaderCrc).c_str());
    const char* method = r.wordSum ? "negated word sum" : "image CRC";
    if (r.bodyComputed) {
      std::printf("body check:    %s, %s (computed %s)\n", method, r.bodyOk ? "pass" : "FAIL",
                  Hex8(r.computedBody).c_str());
    } else {
      std::printf("body check:    %s, not computed (total_size does not fit the file)\n", method);
    }
    // The bank count is shown only when total_size fits the file.
    if (r.sizeOk) {
      std::printf("banks:         %u of 64 KiB\n",
                  static_cast<unsigned>(BanksOf(h.total_size)));
    } else {
      std::printf("banks:         unknown\n");
    }
    if (r.kind == Kind::kOsCore) {
      std::printf("banks go:      %s\n", (h.format_flags & kFlagsCompressedMask) ? "LZSS-compressed" : "plain");
    } else if (r.kind == Kind::kInitialLoader) {
      std::printf("banks go:      LZSS-compressed (always for the initial loader)\n");
    }
  }
  // The exit status follows the verdict alone, even when every check line above says pass.
  if (r.Sound()) {
    std::printf("verdict:       sound\n");
    return kExitOk;
  }
  std::printf("verdict:       broken: %s\n", r.seen.problem.c_str());
  return kExitBroken;
}

int RunVerify(const ImageArgs& args) {
  const std::string& path = args.operands[0];
  Report r;
  // Runs the same examination as info, but prints one line: the kind and check method when sound,
  // otherwise the reason.
  if (const int code = Examine(path, r)) return code;
  if (r.Sound()) {
    std::printf("%s: sound (%s, %s)\n", path.c_str(), KindName(r.kind), r.wordSum ? "negated word sum" : "image CRC");
    return kExitOk;
  }
  std::printf("%s: broken: %s\n", path.c_str(), r.seen.problem.c_str());
  return kExitBroken;
}
