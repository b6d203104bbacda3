/*
 * Stands in for the classes declared in lorvex.h. Every call is recorded in one shared
 * FakeLorvexScript, along with its argument, and each destructor is recorded by class name. The
 * results returned are the ones a test stored in that script beforehand. The script is a
 * function-local static, so it outlives every object, and its records persist for the rest of the
 * process.
 */
#include "fake_lorvex.h"

#include <cstring>

#include "lorvex.h"

FakeLorvexScript& FakeLorvex() {
  static FakeLorvexScript script;
  return script;
}

LorvexProject::LorvexProject() : version_(0) {}
LorvexProject::~LorvexProject() {
  ++FakeLorvex().projectDestroyed;
  FakeLorvex().destructors.push_back("LorvexProject");
}
int LorvexProject::LorvexProjectVersion() const { return version_; }

LorvexTool::LorvexTool() : table_(nullptr) {}
LorvexTool::~LorvexTool() {
  ++FakeLorvex().toolDestroyed;
  FakeLorvex().destructors.push_back("LorvexTool");
}

int LorvexTool::LorvexToolPath(char* folder) {
  FakeLorvex().calls.push_back(std::string("path:") + folder);
  FakeLorvex().folderGiven = folder;
  return FakeLorvex().pathResult;
}

// Before *number is overwritten with 7, both its value on entry and the pointer itself are kept.
// The overwrite happens whatever iloaderResult is. The name is copied into name260 only when the
// scripted result is 0.
int LorvexTool::LorvexToolILoader(char* identification, char* name260, unsigned long* number) {
  FakeLorvexScript& s = FakeLorvex();
  s.calls.push_back(std::string("iloader:") + identification);
  s.numberAtILoader = *number;
  s.numberAddressILoader = number;
  if (s.iloaderResult == 0) std::strcpy(name260, s.iloaderName.c_str());
  *number = 7;
  return s.iloaderResult;
}

// Unlike the iloader call, this keeps the number pointer and the name buffer's address but leaves
// *number unchanged. As there, the name is copied only on a 0 result.
int LorvexTool::LorvexToolOSCore(char* identification, char* name260, unsigned long* number) {
  FakeLorvexScript& s = FakeLorvex();
  s.calls.push_back(std::string("core:") + identification);
  s.numberAddressCore = number;
  s.nameBufferAtCore = name260;
  if (s.coreResult == 0) std::strcpy(name260, s.coreName.c_str());
  return s.coreResult;
}

Lorvex::Lorvex() { ++FakeLorvex().constructed; }
Lorvex::~Lorvex() { FakeLorvex().destructors.push_back("Lorvex"); }
