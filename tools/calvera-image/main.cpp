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
// The commands and their options: image_args.cpp; each command: command_*.cpp.
#include <cstdio>
#include <string>

#include "image_args.h"
#include "image_files.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kImageUsage, stderr);
    return kExitUsage;
  }
  ImageArgs args;
  const std::string refused = ParseImageArgs(argc, argv, args);
  if (!refused.empty()) {
    std::fprintf(stderr, "calvera-image: %s (run 'calvera-image help' for usage)\n", refused.c_str());
    return kExitUsage;
  }
  if (args.help) {
    std::fputs(ImageHelp().c_str(), stdout);
    return kExitOk;
  }
  if (args.version) {
    std::printf("calvera-image %s\n", CALVERA_VERSION_TEXT);
    return kExitOk;
  }
  if (args.optionWords) {
    std::fputs(ImageOptionWords(args).c_str(), stdout);
    return kExitOk;
  }
  return args.command->run(args);
}
