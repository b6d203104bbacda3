// A scratch folder of a test's own: made under the system's temporary folder with a name no other
// test process running at the same time can pick (UniqueScratchName), and removed with all it
// holds when the object goes. The one way the test programs make one.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "scratch_name.h"

class ScratchFolder {
 public:
  // `prefix` names the test program ("calvera-cli-test").
  explicit ScratchFolder(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / UniqueScratchName(prefix)) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder, and the path of `name` in it ("SYSTEM/targets.txt" may name a subfolder's file).
  std::string Path() const { return path_.string(); }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};
