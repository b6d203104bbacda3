// One image file looked at as the engine checks it before anything is sent, with the reason for
// people when it fails. The verdict is CheckSourceFile's; the reason is found only for a file that
// fails, by looking at the same fields again one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_check.h"

// kNotFound: cannot be opened, or not a regular file (refused at once: a FIFO, a device, a
// directory). kTooLarge: a believable header declares more than kMaxImageBytes (refused before
// the body is read).
enum class ImageVerdict { kSound, kNotFound, kBroken, kTooLarge };

// How `problem` begins for a name that is there but is no regular file ("not a regular file: a FIFO").
constexpr char kNotRegularFilePrefix[] = "not a regular file: ";

struct ImageInspection {
  ImageVerdict verdict = ImageVerdict::kNotFound;
  int osError = 0;           // errno of a failed open
  bool headerValid = false;  // magic and header CRC right: `header` can be believed
  ImageHeader header;
  int64_t fileSize = -1;
  std::string problem;  // "" for a sound file, else what is wrong ("header CRC wrong", ...)
  ImageDigests digests;  // a sound file: the SHA-256 of every bank it is sent in, and of all of them

  // Banks the file announces; 0 without a believable header.
  int64_t Banks() const { return headerValid ? BanksOf(header.total_size) : 0; }
};

// `expectedMagic` and `forceCrc` as CheckSourceFile takes them (the OS core: OSCORE_MAGIC, false;
// the initial loader: ILOADER_MAGIC, true). The file is closed again before this returns.
ImageInspection InspectImageFile(const std::string& path, uint32_t expectedMagic, bool forceCrc);

// "OS-core image" / "initial-loader image" / "unknown image kind" for a magic value.
const char* ImageKindName(uint32_t magic);
