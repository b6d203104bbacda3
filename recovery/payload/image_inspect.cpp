/*
 * Looks at one image file the way the engine checks it and explains a failure. InspectImageFile
 * opens the file and takes the verdict and digests from CheckSourceFile. Only on failure does it
 * call FindProblem, which rereads the header and walks the same checks in the same order, naming
 * the first one that fails. ImageKindName gives the names used in those messages.
 */
#include "image_inspect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "binary_file.h"

namespace {

std::string Format(const char* format, unsigned long long a, unsigned long long b = 0) {
  char text[160];
  // Both arguments are passed as unsigned long long, so every placeholder is %llu; `b` is unused
  // by one-placeholder formats.
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Why a file that failed CheckSourceFile failed, field by field in the order the check goes.
void FindProblem(CBinaryFile& file, uint32_t expectedMagic, bool forceCrc, ImageInspection& seen) {
  uint8_t bytes[kImageHeaderSize];
  size_t received = 0;
  // A failed seek, a failed read and a short read are all reported as a file too short, with a
  // size of -1 shown as 0.
  if (!file.Seek(0) || !file.Read(bytes, sizeof bytes, received) || received != sizeof bytes) {
    seen.problem = Format("shorter than the %llu-byte header (%llu bytes)", kImageHeaderSize,
                          static_cast<unsigned long long>(seen.fileSize < 0 ? 0 : seen.fileSize));
    return;
  }
  const ImageHeader header = ImageHeader::Parse(bytes);
  seen.header = header;
  if (header.magic != expectedMagic) {
    char text[160];
    std::snprintf(text, sizeof text, "magic %08lX where an %s has %08lX", static_cast<unsigned long>(header.magic),
                  ImageKindName(expectedMagic), static_cast<unsigned long>(expectedMagic));
    seen.problem = text;
    // When the magic is the other known kind, the message says so, for example a loader given
    // where the core is expected.
    if (header.magic == OSCORE_MAGIC || header.magic == ILOADER_MAGIC)
      seen.problem += std::string(" (this is an ") + ImageKindName(header.magic) + ")";
    return;
  }
  if (CalcHeaderCrc(header) != header.header_crc) {
    seen.problem = "header CRC wrong";
    return;
  }
  // Set as soon as magic and header CRC pass, even if a size check fails below, so Banks() can
  // still count from total_size.
  seen.headerValid = true;
  if (header.total_size < kImageHeaderSize) {
    seen.problem = Format("total size %llu is below the %llu-byte header", header.total_size, kImageHeaderSize);
    return;
  }
  if (static_cast<int64_t>(header.total_size) > seen.fileSize) {
    seen.problem = Format("total size %llu is beyond the end of the file (%llu bytes)", header.total_size,
                          static_cast<unsigned long long>(seen.fileSize));
    return;
  }
  // Only this case becomes kTooLarge; every other failure stays kBroken.
  if (static_cast<int64_t>(header.total_size) > kMaxImageBytes) {
    seen.verdict = ImageVerdict::kTooLarge;
    seen.problem = Format("total size %llu takes %llu banks; at most 256 can be numbered", header.total_size,
                          static_cast<unsigned long long>(BanksOf(header.total_size)));
    return;
  }
  // Reached by elimination: the header and sizes pass, so the body is what failed.
  seen.problem = UsesWordSum(header, forceCrc) ? "body check wrong (word sum)" : "body check wrong (CRC)";
}

}  // namespace

const char* ImageKindName(uint32_t magic) {
  if (magic == OSCORE_MAGIC) return "OS-core image";
  if (magic == ILOADER_MAGIC) return "initial-loader image";
  return "unknown image kind";
}

ImageInspection InspectImageFile(const std::string& path, uint32_t expectedMagic, bool forceCrc) {
  ImageInspection seen;
  CBinaryFile file;
  // Cleared first so osError holds only what the open itself left.
  errno = 0;
  if (!file.Open(path.c_str())) {
    seen.verdict = ImageVerdict::kNotFound;
    seen.osError = errno;
    // A non-empty NotRegular() tells a name that is there but not a regular file apart from one
    // that cannot be opened.
    if (!file.NotRegular().empty()) {
      seen.problem = kNotRegularFilePrefix + file.NotRegular();
    } else {
      seen.problem = "cannot be opened: " + file.OpenProblem();
    }
    return seen;
  }
  // Taken before the check; FindProblem compares total_size against it.
  seen.fileSize = file.Size();
  ImageHeader header;
  if (CheckSourceFile(file, header, expectedMagic, forceCrc, &seen.digests) == 0) {
    seen.verdict = ImageVerdict::kSound;
    seen.headerValid = true;
    seen.header = header;
    return seen;
  }
  seen.verdict = ImageVerdict::kBroken;
  FindProblem(file, expectedMagic, forceCrc, seen);
  return seen;
}
