// "Did you mean": the names calvera-cli offers when a folder, a file or a port it was given leads
// nowhere (name_hints.h). One table per kind of name; the folders are made in a temporary folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "name_hints.h"
#include "port_errors.h"  // PortDeviceOf
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(NameHints, NearestNameWithinASmallDistance) {
  const std::vector<std::string> system = {"OSCORE.BIN", "ILOADER.BIN", "targets.txt", "README.TXT"};
  const struct {
    const char* wanted;
    const char* near;
  } cases[] = {
      {"OSCORE.BN", "OSCORE.BIN"},      // a letter left out
      {"oscore.bin.", "OSCORE.BIN"},    // one added, case ignored as the file system does
      {"ILAODER.BIN", "ILOADER.BIN"},   // two letters swapped: two edits
      {"target.txt", "targets.txt"},
      {"OSCORE.BIN", ""},               // the same name is no suggestion
      {"oscore.bin", "OSCORE.BIN"},     // another case: nearest of all
      {"osc.bin", ""},                  // too far
      {"CORE.BIN", "OSCORE.BIN"},       // two letters left out
      {"LOADER.IMG", ""},               // three edits and more
      {"OS.B", ""},                     // a short name: one edit at most
  };
  for (const auto& c : cases) EXPECT_EQ(NearestName(c.wanted, system), c.near) << c.wanted;
  EXPECT_EQ(NameDistance("ttyUSB0", "TTYUSB1"), 1u);
  EXPECT_EQ(NameDistance("", "abc"), 3u);
}

class FolderHints : public ::testing::Test {
 protected:
  // The test runs in its scratch folder (relative names as an operator gives them); the folder
  // goes once the test is back where it started.
  void SetUp() override {
    previous = fs::current_path();
    fs::current_path(root);
  }
  void TearDown() override { fs::current_path(previous); }
  static void Touch(const std::string& path) {
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "* ILOADER.BIN OSCORE.BIN\n";
  }
  ScratchFolder scratch{"calvera-name-hints"};
  std::string root = scratch.Path();
  fs::path previous;
};

// The folder mistakes of the field, each with what is said about it (relative names as given).
TEST_F(FolderHints, SaysWhatTheFolderGivenIsAndWhichWasMeant) {
  Touch("img/SYSTEM/targets.txt");
  Touch("img/SYSTEM/OSCORE.BIN");
  Touch("bench/unit1/SYSTEM/targets.txt");
  Touch("renamed/SYSTEM/target.txt");
  Touch("nosystem/SYSTM/targets.txt");
  Touch("empty/README");
  Touch("afile");
  const struct {
    const char* folder;  // as --folder gives it, with the separator the facts add
    const char* said;
  } cases[] = {
      {"img/SYSTEM/",
       "the folder given is SYSTEM itself (img/SYSTEM/targets.txt lies in it); --folder names the folder that holds "
       "SYSTEM: did you mean --folder img?\n"},
      // Folders given by --folder are taken as they are spelled: another case is missing, and named.
      {"img/system/", "the folder img/system is missing (it does not exist); did you mean img/SYSTEM?\n"},
      {"imgs/", "the folder imgs is missing (it does not exist); did you mean img?\n"},
      {"nowhere/at/all/", "the folder nowhere/at/all is missing (it does not exist)\n"},
      {"bench/",
       "the folder bench holds no SYSTEM; bench/unit1/SYSTEM/targets.txt lies below it: did you mean --folder "
       "bench/unit1?\n"},
      {"renamed/", "renamed/SYSTEM/ holds target.txt: did you mean targets.txt? (rename it)\n"},
      {"nosystem/", "the folder nosystem holds no SYSTEM folder; did you mean SYSTM? (rename it SYSTEM)\n"},
      {"empty/", "the folder empty holds no SYSTEM folder\n"},
      {"afile/", "afile is a file, not a folder: --folder names the folder that holds SYSTEM\n"},
  };
  for (const auto& c : cases) {
    const std::string folder = c.folder;
    EXPECT_EQ(Joined(TableNotFoundHints(folder, folder + "SYSTEM/targets.txt")), c.said) << folder;
  }
}

TEST_F(FolderHints, ImageNameNearTheFileBesideIt) {
  Touch("SYSTEM/OSCORE.BIN");
  EXPECT_EQ(NearFileHint("SYSTEM/OSCORE.BN"), "did you mean OSCORE.BIN? it lies in the same folder");
  EXPECT_EQ(NearFileHint(root + "/SYSTEM/OSCOR.BIN"), "did you mean OSCORE.BIN? it lies in the same folder");
  EXPECT_EQ(NearFileHint("SYSTEM/OSCORE.BIN"), "");  // there: nothing to suggest
  EXPECT_EQ(NearFileHint("SYSTEM/OTHER.IMG"), "");   // nothing near
  EXPECT_EQ(NearFileHint("MISSING/OSCORE.BN"), "");  // no folder to look in
}

// The device a port name opens on Linux: COMn as /dev/ttyS<n-1>, a bare name from /dev unless a
// file of that name lies in the current folder (run from a temporary folder).
TEST_F(FolderHints, PortNamesOpenTheirDevice) {
  const struct {
    const char* name;
    const char* device;
  } cases[] = {
      {"COM1", "/dev/ttyS0"}, {"com3", "/dev/ttyS2"}, {"COM257", "COM257"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"null", "/dev/null"},  // /dev/null is there on every host
      {"no-such-device", "no-such-device"}, {"afile", "afile"},  // a file here is what it names
  };
  Touch("afile");
  for (const auto& c : cases) EXPECT_EQ(PortDeviceOf(c.name), c.device) << c.name;
  Touch("null");
  EXPECT_EQ(PortDeviceOf("null"), "null");
}

TEST(PortHints, NamesTheDeviceTriedAndThePortsThereAre) {
  const std::vector<std::string> ports = {"/dev/ttyS0", "/dev/ttyUSB1"};
  const struct {
    const char* name;
    const char* tried;
    std::vector<std::string> existing;
    const char* said;
  } cases[] = {
      // A Windows name on Linux: which device it stood for, and what this machine has.
      {"COM3", "/dev/ttyS2", ports,
       "COM3 is a Windows name; here it stands for /dev/ttyS2\n"
       "the serial ports of this machine: /dev/ttyS0, /dev/ttyUSB1\n"},
      // The adapter came back under another number: the one port of its kind.
      {"/dev/ttyUSB0", "/dev/ttyUSB0", ports, "did you mean /dev/ttyUSB1?\n"},
      {"ttyUSB0", "ttyUSB0", ports, "did you mean /dev/ttyUSB1?\n"},
      // No port of that kind: the list, never a guess across kinds.
      {"/dev/ttyACM0", "/dev/ttyACM0", ports, "the serial ports of this machine: /dev/ttyS0, /dev/ttyUSB1\n"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", {}, "this machine lists no serial ports: is the adapter plugged in?\n"},
      // Windows: a COM port that is not there.
      {"COM7", "COM7", {"COM1", "COM4"}, "the serial ports of this machine: COM1, COM4\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Joined(PortNameHints(c.name, c.tried, c.existing)), c.said) << c.name;
}

// COM names as typed on Windows: refused as a usage error with the name meant, or passed.
TEST(PortHints, ComNamesCheckedWithASuggestion) {
  const struct {
    const char* name;
    const char* problem;
  } cases[] = {
      {"COM3", ""},
      {"com12", ""},
      {"COM256", ""},
      {"\\\\.\\COM12", ""},
      {"CNCA0", ""},  // a device of another name: the system's to refuse
      {"COM 3", "--port \"COM 3\" is no COM name; did you mean COM3?"},
      {"3", "--port \"3\" is no COM name; did you mean COM3?"},
      {"COM3 ", "--port \"COM3 \" is no COM name; did you mean COM3?"},
      {"COM3:", "--port \"COM3:\" is no COM name; did you mean COM3?"},
      {"COM03", "--port \"COM03\" is no COM name; did you mean COM3?"},
      {"COM257", "--port \"COM257\": COM ports are numbered 1 to 256 (COM1 to COM256)"},
      {"COM0", "--port \"COM0\": COM ports are numbered 1 to 256 (COM1 to COM256)"},
      {"0", "--port \"0\": COM ports are numbered 1 to 256 (COM1 to COM256)"},
      {"COM99999999", "--port \"COM99999999\": COM ports are numbered 1 to 256 (COM1 to COM256)"},
      {"COM", "--port \"COM\" is no COM name: give COM1 to COM256"},
      {"COMX", "--port \"COMX\" is no COM name: give COM1 to COM256"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComNameProblem(c.name), c.problem) << c.name;
}

}  // namespace
