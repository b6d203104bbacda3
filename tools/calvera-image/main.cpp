// calvera-image: a command-line tool for the people who prepare and check image files.
//
//   calvera-image info FILE
//   calvera-image verify FILE
//   calvera-image pack --kind oscore|iloader --load-address HEX --entry-offset HEX
//                      [--flags HEX] [--reserved HEX] BODY OUT
//   calvera-image compress [--optimal] IN OUT
//   calvera-image expand [--size N] IN OUT
//
// Exit codes: 0 sound / done, 1 broken image or bad input data, 2 usage or I/O error.
// Output files are written to a temporary file beside them and renamed, so nothing is overwritten
// on failure; an OUT that is there as anything but a regular file (a device, a FIFO, a directory)
// is refused by name and left as it is.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binary_file.h"
#include "file_names.h"
#include "hex_fields.h"
#include "image_check.h"
#include "image_inspect.h"
#include "lzss_file.h"
#include "os_error_text.h"
#include "option_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kExitOk = 0;
constexpr int kExitBroken = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kBankSize = 65536;
// One limit, on the plain size (bodies and what a stream expands to): 256 MiB. A stream may be
// longer than the plain bytes it holds (up to 9/8 of them), and is read up to that length.
constexpr const char* kPlainLimitText = "256 MiB";

const char kUsage[] =
    "usage: calvera-image info FILE\n"
    "       calvera-image verify FILE\n"
    "       calvera-image pack --kind oscore|iloader --load-address HEX\n"
    "                          --entry-offset HEX [--flags HEX] [--reserved HEX]\n"
    "                          BODY OUT\n"
    "       calvera-image compress [--optimal] IN OUT\n"
    "       calvera-image expand [--size N] IN OUT\n"
    "       calvera-image help | --help | --version\n";

const char kHelp[] =
    "\n"
    "Inspects, checks and makes the image files of the recovery (initial loader, OS\n"
    "core).\n"
    "\n"
    "  info FILE      the header fields and the checks of an image file\n"
    "  verify FILE    only the checks: header CRC, sizes, body check\n"
    "  pack           makes an image file OUT from the body BODY:\n";
// After pack's option lines (kPackOptions).
const char kHelpAfterPack[] =
    "  compress IN OUT  IN as one LZSS stream of the kind the target expands\n"
    "    --optimal               the smallest such stream, not the one calvera.exe\n"
    "                            sends\n"
    "  expand IN OUT    an LZSS stream IN back to its bytes\n"
    "    --size N                the plain size the stream must give (decimal\n"
    "                            bytes); a stream that ends short of it, or gives\n"
    "                            more, is refused\n"
    "  help, --help     this text\n"
    "  --version        the version\n"
    "\n"
    "compress takes at most 256 MiB and expand writes at most 256 MiB: what compress\n"
    "writes, expand reads back. A stream that expands to an image file must give\n"
    "the image's whole total size. A raw stream holds no length: one cut where a\n"
    "token ends cannot be told from a shorter stream; give --size where the plain\n"
    "size is known.\n"
    "Output files are written to a temporary file and renamed: nothing is\n"
    "overwritten on failure; an OUT that is a device, a FIFO or a directory is\n"
    "refused and left as it is.\n"
    "\n"
    "Exit status: 0 sound / done; 1 broken image or bad input data; 2 usage or I/O\n"
    "error.\n";

// One line on stderr, then the exit code.
int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "calvera-image: %s\n", message.c_str());
  return code;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "calvera-image: %s (run 'calvera-image help' for usage)\n", message.c_str());
  return kExitUsage;
}

std::string Hex8(uint32_t value) {
  char digits[9];
  IntToHex(value, digits, 8);
  digits[8] = '\0';
  return std::string("0x") + digits;
}

// "1A2B", "0x1a2b": 1 to 8 hex digits.
bool ParseHex(const std::string& text, uint32_t& value) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 8) return false;
  return HexToInt(digits.c_str(), value, static_cast<int>(digits.size())) == 0;
}

// Reads a whole file of at most `limit` bytes (`what` names the limit in the refusal). 0 on
// success, else prints one line and returns the exit code.
int ReadWhole(const std::string& path, size_t limit, const std::string& what, Bytes& data) {
  CBinaryFile file;
  if (!file.Open(path.c_str())) return Fail(kExitUsage, "cannot open " + path + ": " + file.OpenProblem());
  data.clear();
  uint8_t chunk[kBankSize];
  for (;;) {
    size_t received = 0;
    errno = 0;
    if (!file.Read(chunk, sizeof chunk, received)) {
      const int err = errno;
      return Fail(kExitUsage, "cannot read " + path + (err != 0 ? ": " + FileErrorText(err) : ""));
    }
    if (data.size() + received > limit) return Fail(kExitBroken, path + ": " + what + ", refused");
    data.insert(data.end(), chunk, chunk + received);
    if (received < sizeof chunk) return 0;
  }
}

int WriteWhole(const std::string& path, const Bytes& data) {
  // Renaming over a device node, a FIFO or a directory would replace it (as root even /dev/null).
  const std::string kind = NotRegularFileKind(path.c_str());
  if (!kind.empty()) return Fail(kExitUsage, path + " is " + kind + ", not a regular file: nothing written");
  if (!CBinaryFile::WriteWholeFile(path.c_str(), data.data(), data.size())) {
    return Fail(kExitUsage, "cannot write " + path + ": " + FailedFileCallText(errno));
  }
  return 0;
}

// ---- info / verify ------------------------------------------------------------------------------

enum class Kind { kOsCore, kInitialLoader, kUnknown };

// The verdict and its reason are the recovery's early check of the file (InspectImageFile), with
// the kind the file's magic names; the other fields are what `info` shows of the header.
struct Report {
  ImageInspection seen;
  bool headerRead = false;  // the file holds a whole header
  ImageHeader header;       // as read, also when its CRC is wrong
  Kind kind = Kind::kUnknown;
  int64_t fileSize = 0;
  uint32_t computedHeaderCrc = 0;
  bool headerCrcOk = false;
  bool sizeOk = false;
  bool wordSum = false;
  bool bodyComputed = false;
  uint32_t computedBody = 0;
  bool bodyOk = false;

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
  if (!file.Open(path.c_str())) return Fail(kExitUsage, "cannot open " + path + ": " + file.OpenProblem());
  uint8_t bytes[kImageHeaderSize];
  size_t received = 0;
  errno = 0;
  if (!file.Read(bytes, sizeof bytes, received)) {
    const int err = errno;
    return Fail(kExitUsage, "cannot read " + path + (err != 0 ? ": " + FileErrorText(err) : ""));
  }
  report.fileSize = file.Size();
  if (report.fileSize < 0) return Fail(kExitUsage, "cannot measure " + path);

  report.headerRead = received == sizeof bytes;
  if (report.headerRead) {
    const ImageHeader& h = report.header = ImageHeader::Parse(bytes);
    report.kind =
        h.magic == OSCORE_MAGIC ? Kind::kOsCore : h.magic == ILOADER_MAGIC ? Kind::kInitialLoader : Kind::kUnknown;
    report.computedHeaderCrc = CalcHeaderCrc(h);
    report.headerCrcOk = report.computedHeaderCrc == h.header_crc;
    report.sizeOk = h.total_size >= kImageHeaderSize && static_cast<int64_t>(h.total_size) <= report.fileSize;
    report.wordSum = report.kind == Kind::kOsCore && UsesWordSum(h, false);
    if (report.sizeOk && file.Seek(kImageHeaderSize)) {
      const uint32_t bodyLength = h.total_size - kImageHeaderSize;
      const int result = report.wordSum ? CalcFileSum(file, bodyLength, report.computedBody)
                                        : CalcFileCrc(file, bodyLength, report.computedBody);
      if (result != 0) return Fail(kExitUsage, "cannot read the body of " + path);
      report.bodyComputed = true;
      report.bodyOk = report.computedBody == h.body_check;
    }
  }
  file.Close();

  // A file of neither kind is judged as an OS core: the check then names the magic it found.
  const bool loader = report.kind == Kind::kInitialLoader;
  report.seen = InspectImageFile(path, loader ? ILOADER_MAGIC : OSCORE_MAGIC, loader);
  if (report.seen.verdict == ImageVerdict::kNotFound) {
    return Fail(kExitUsage, "cannot open " + path + ": " + FileErrorText(report.seen.osError));
  }
  return 0;
}

int CommandInfo(const std::string& path) {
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
    if (r.sizeOk) {
      std::printf("banks:         %u of 64 KiB\n",
                  static_cast<unsigned>((h.total_size + (kBankSize - 1ull)) / kBankSize));
    } else {
      std::printf("banks:         unknown\n");
    }
    if (r.kind == Kind::kOsCore) {
      std::printf("banks go:      %s\n", (h.format_flags & kFlagsCompressedMask) ? "LZSS-compressed" : "plain");
    } else if (r.kind == Kind::kInitialLoader) {
      std::printf("banks go:      LZSS-compressed (always for the initial loader)\n");
    }
  }
  if (r.Sound()) {
    std::printf("verdict:       sound\n");
    return kExitOk;
  }
  std::printf("verdict:       broken: %s\n", r.seen.problem.c_str());
  return kExitBroken;
}

int CommandVerify(const std::string& path) {
  Report r;
  if (const int code = Examine(path, r)) return code;
  if (r.Sound()) {
    std::printf("%s: sound (%s, %s)\n", path.c_str(), KindName(r.kind), r.wordSum ? "negated word sum" : "image CRC");
    return kExitOk;
  }
  std::printf("%s: broken: %s\n", path.c_str(), r.seen.problem.c_str());
  return kExitBroken;
}

// ---- pack ---------------------------------------------------------------------------------------

struct PackOptions {
  std::string kind;
  uint32_t loadAddress = 0;
  uint32_t entryOffset = 0;
  uint32_t flags = 0;
  uint32_t reserved = 0;
  bool haveLoad = false;
  bool haveEntry = false;
  std::string refused;  // the first value refused, with why
};

// A hex field: 1 to 8 digits, else the refusal names the option and the value.
void SetHex(PackOptions& o, const char* name, const std::string& value, uint32_t& field) {
  if (!ParseHex(value, field) && o.refused.empty())
    o.refused = std::string(name) + ": '" + value + "' is not a hex number of 1 to 8 digits";
}

const char* const kKinds[] = {"oscore", "iloader", nullptr};

// One row an option (option_table.h): name, alias, takes, value name, allowed words, help, setter.
const OptionRow<PackOptions> kPackOptions[] = {
    {"--kind", nullptr, OptionTakes::kValue, "oscore|iloader", kKinds, "the header's magic",
     [](PackOptions& o, const std::string& v) { o.kind = v; }},
    {"--load-address", nullptr, OptionTakes::kValue, "HEX", nullptr, "load address (1 to 8 hex digits)",
     [](PackOptions& o, const std::string& v) {
       SetHex(o, "--load-address", v, o.loadAddress);
       o.haveLoad = true;
     }},
    {"--entry-offset", nullptr, OptionTakes::kValue, "HEX", nullptr, "entry offset",
     [](PackOptions& o, const std::string& v) {
       SetHex(o, "--entry-offset", v, o.entryOffset);
       o.haveEntry = true;
     }},
    {"--flags", nullptr, OptionTakes::kValue, "HEX", nullptr, "format flags (default 0)",
     [](PackOptions& o, const std::string& v) { SetHex(o, "--flags", v, o.flags); }},
    {"--reserved", nullptr, OptionTakes::kValue, "HEX", nullptr, "the reserved field (default 0)",
     [](PackOptions& o, const std::string& v) { SetHex(o, "--reserved", v, o.reserved); }},
};

// pack's option lines of the help, indented under "pack".
std::string PackOptionHelp() {
  std::string lines = OptionHelpLines(kPackOptions, 26), indented;
  for (size_t start = 0; start < lines.size();) {
    const size_t end = lines.find('\n', start);
    indented += "  " + lines.substr(start, end - start + 1);
    start = end + 1;
  }
  return indented;
}

int CommandPack(const std::vector<std::string>& args) {
  PackOptions o;
  std::vector<const char*> argv = {"pack"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::vector<std::string> positional;
  const std::string refused =
      ParseOptionTable(kPackOptions, static_cast<int>(argv.size()), argv.data(), o, &positional);
  if (!refused.empty()) return UsageError(refused);
  if (!o.refused.empty()) return UsageError(o.refused);
  const std::string& kind = o.kind;
  const uint32_t loadAddress = o.loadAddress, entryOffset = o.entryOffset, flags = o.flags, reserved = o.reserved;
  const bool haveLoad = o.haveLoad, haveEntry = o.haveEntry;
  if (kind.empty()) return UsageError("pack needs --kind oscore|iloader");
  if (!haveLoad) return UsageError("pack needs --load-address HEX");
  if (!haveEntry) return UsageError("pack needs --entry-offset HEX");
  if (positional.size() != 2) return UsageError("pack needs BODY and OUT");

  Bytes body;
  if (const int code = ReadWhole(positional[0], kLzssPlainLimit, std::string("larger than ") + kPlainLimitText, body)) {
    return code;
  }
  if (body.empty()) return Fail(kExitBroken, positional[0] + ": body file is empty");

  ImageHeader h;
  h.magic = kind == "oscore" ? OSCORE_MAGIC : ILOADER_MAGIC;
  h.total_size = static_cast<uint32_t>(kImageHeaderSize + body.size());
  h.load_address = loadAddress;
  h.entry_offset = entryOffset;
  h.format_flags = flags;
  h.reserved = reserved;
  // The same rule the reader applies: the initial loader is always checked with the CRC.
  if (UsesWordSum(h, kind == "iloader")) {
    h.body_check = CalcWordSum(body.data(), static_cast<uint32_t>(body.size()));
  } else {
    CalcCrc(body.data(), static_cast<uint32_t>(body.size()), h.body_check);
  }
  h.header_crc = CalcHeaderCrc(h);

  Bytes image(kImageHeaderSize + body.size());
  uint8_t header[kImageHeaderSize];
  h.Serialize(header);
  std::memcpy(image.data(), header, kImageHeaderSize);
  std::memcpy(image.data() + kImageHeaderSize, body.data(), body.size());
  if (const int code = WriteWhole(positional[1], image)) return code;
  std::printf("%s: %s image, %u bytes, %u bank(s)\n", positional[1].c_str(), h.magic == OSCORE_MAGIC ? "OS core" : "initial loader",
              static_cast<unsigned>(h.total_size), static_cast<unsigned>((h.total_size + (kBankSize - 1ull)) / kBankSize));
  return kExitOk;
}

// ---- compress / expand --------------------------------------------------------------------------

int CommandCompress(const std::string& in, const std::string& out, bool optimal) {
  Bytes input;
  if (const int code = ReadWhole(in, kLzssPlainLimit, std::string("larger than ") + kPlainLimitText, input)) {
    return code;
  }
  // An empty input is an empty stream (and expands back to nothing).
  Bytes stream;
  if (!CompressPlain(input, optimal, kLzssPlainLimit, stream)) {
    return Fail(kExitBroken, in + ": larger than " + kPlainLimitText + ", refused");
  }
  if (const int code = WriteWhole(out, stream)) return code;
  std::printf("%s: %llu bytes -> %llu bytes\n", out.c_str(), static_cast<unsigned long long>(input.size()),
              static_cast<unsigned long long>(stream.size()));
  return kExitOk;
}

// `plainSize`: the size the stream must give (-1: not known). Without it, a stream that gives an
// image file (a header whose magic and CRC hold) must give the whole total size the header names.
int CommandExpand(const std::string& in, const std::string& out, long long plainSize) {
  Bytes stream;
  // The longest stream `compress` writes: its plain bytes all as literals.
  const std::string tooLong = std::string("longer than any stream of ") + kPlainLimitText;
  if (const int code = ReadWhole(in, LzssStreamLimit(kLzssPlainLimit), tooLong, stream)) return code;
  Bytes output;
  size_t produced = 0;
  const size_t limit = plainSize >= 0 ? static_cast<size_t>(plainSize) : kLzssPlainLimit;
  const LzssDecodeStatus status = ExpandStream(stream, limit, output, produced);
  if (status == LzssDecodeStatus::kOutputLimit) {
    if (plainSize >= 0)
      return Fail(kExitBroken, in + ": expands to more than --size " + std::to_string(plainSize) + " bytes, refused; nothing written");
    return Fail(kExitBroken, in + ": expands to more than " + kPlainLimitText + ", refused; nothing written");
  }
  if (status != LzssDecodeStatus::kOk) {
    return Fail(kExitBroken, in + ": " + LzssDecodeStatusText(status) + " (after " + std::to_string(produced) +
                                 " decoded bytes); nothing written");
  }
  // A stream cut where a token ends decodes without fault: only a known size tells it is short.
  if (plainSize >= 0 && output.size() != static_cast<size_t>(plainSize)) {
    return Fail(kExitBroken, in + ": ends short: " + std::to_string(output.size()) + " of the " +
                                 std::to_string(plainSize) + " bytes --size names; nothing written");
  }
  if (plainSize < 0 && output.size() >= kImageHeaderSize) {
    uint8_t bytes[kImageHeaderSize];
    std::memcpy(bytes, output.data(), sizeof bytes);
    const ImageHeader header = ImageHeader::Parse(bytes);
    const bool image = (header.magic == OSCORE_MAGIC || header.magic == ILOADER_MAGIC) &&
                       CalcHeaderCrc(header) == header.header_crc;
    if (image && output.size() < header.total_size) {
      return Fail(kExitBroken, in + ": ends short: " + std::to_string(output.size()) + " of the " +
                                   std::to_string(header.total_size) +
                                   " bytes the image's header names; nothing written");
    }
  }
  if (const int code = WriteWhole(out, output)) return code;
  std::printf("%s: %llu bytes -> %llu bytes\n", out.c_str(), static_cast<unsigned long long>(stream.size()),
              static_cast<unsigned long long>(output.size()));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "help" || command == "--help" || command == "-h" || command == "/?") {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    std::fputs(PackOptionHelp().c_str(), stdout);
    std::fputs(kHelpAfterPack, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("calvera-image %s\n", CALVERA_VERSION_TEXT);
    return kExitOk;
  }
  if (command == "info" || command == "verify") {
    if (args.size() != 1) return UsageError(command + " needs exactly one FILE");
    return command == "info" ? CommandInfo(args[0]) : CommandVerify(args[0]);
  }
  if (command == "pack") return CommandPack(args);
  if (command == "compress" || command == "expand") {
    const bool optimal = command == "compress" && !args.empty() && args[0] == "--optimal";
    if (optimal) args.erase(args.begin());
    long long plainSize = -1;
    if (command == "expand" && !args.empty() && args[0] == "--size") {
      if (args.size() < 2) return UsageError("--size needs a value");
      const std::string& digits = args[1];
      char* end = nullptr;
      errno = 0;
      const unsigned long long value = std::strtoull(digits.c_str(), &end, 10);
      if (digits.empty() || digits[0] < '0' || digits[0] > '9' || *end != '\0' || errno != 0 || value > kLzssPlainLimit)
        return UsageError("--size takes a decimal number of bytes up to 268435456");
      plainSize = static_cast<long long>(value);
      args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2) return UsageError(command + " needs IN and OUT");
    return command == "compress" ? CommandCompress(args[0], args[1], optimal)
                                 : CommandExpand(args[0], args[1], plainSize);
  }
  return UsageError("unknown command '" + command + "'");
}
