// calvera-image's commands, each given its parsed command line (image_args.h) and returning the
// exit status: 0 sound / done, 1 broken image or bad input data, 2 usage or I/O error.
#pragma once

#include "image_args.h"

int RunInfo(const ImageArgs& args);      // command_inspect.cpp
int RunVerify(const ImageArgs& args);    // command_inspect.cpp
int RunPack(const ImageArgs& args);      // command_pack.cpp
int RunCompress(const ImageArgs& args);  // command_stream.cpp
int RunExpand(const ImageArgs& args);    // command_stream.cpp
