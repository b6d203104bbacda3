#include "source_file_locator.h"

#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "file_names.h"
#include "lorvex.h"
#include "result_codes.h"

namespace {

constexpr int kResolved = kResultOk;
constexpr int kNoModulePath = kResultFailed;
constexpr int kNotSupported = kResultNotSupported;
constexpr int kNotResolved = kResultNoImageOrDialog;
constexpr int kLibraryNoMatch = kLorvexNoMatch;
constexpr int kLibraryUnknownTarget = -11;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string ImagePathBelow(const std::string& programFolder, const std::string& name) {
  const char separator =
      (!programFolder.empty() && IsSeparator(programFolder.back())) ? programFolder.back() : PlatformPathSeparator();
  if (separator == '/') {
    // The one resolver: "SYSTEM" and the image's name in whatever case they have on disk.
    std::string resolved;
    if (ResolveBesideProgram(programFolder, std::string("SYSTEM/") + name, resolved)) return resolved;
    std::string system;
    if (ResolveBesideProgram(programFolder, "SYSTEM", system)) return system + separator + name;
  }
  return programFolder + "SYSTEM" + separator + name;
}

std::string PathOverLimit(const std::string& path) {
  const size_t limit = PathLengthLimit();
  if (limit == 0 || path.size() <= limit) return std::string();
  return "the path " + path + " has " + std::to_string(path.size()) + " characters; at most " +
         std::to_string(limit) + " can be opened";
}

CSourceFileLocator::CSourceFileLocator() : library_(nullptr) {}

CSourceFileLocator::~CSourceFileLocator() { FreeImageLibrary(); }

std::string CSourceFileLocator::FolderOfModulePath(const std::string& modulePath) {
  size_t driveLength = 0;
  if (modulePath.size() >= 2 && modulePath[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(modulePath[0]))) {
    driveLength = 2;
  }
  size_t lastSeparator = std::string::npos;
  for (size_t i = driveLength; i < modulePath.size(); ++i) {
    if (IsSeparator(modulePath[i])) lastSeparator = i;
  }
  if (lastSeparator == std::string::npos) return modulePath.substr(0, driveLength);
  return modulePath.substr(0, lastSeparator + 1);
}

int CSourceFileLocator::InitProgramFolder(const char* modulePath) {
  modulePath_.clear();
  programFolder_.clear();  // a refused path leaves no folder behind
  problem_.clear();
  if (modulePath == nullptr || modulePath[0] == '\0') {
    problem_ = "the program's own path is not known";
    return kNoModulePath;
  }
  // Kept whole: a cut path would name the wrong folder. Only where the platform's file calls
  // stop at a length is a longer one refused, and the refusal says so.
  problem_ = PathOverLimit(modulePath);
  if (!problem_.empty()) return kNoModulePath;
  modulePath_ = modulePath;
  programFolder_ = FolderOfModulePath(modulePath_);
  return kResolved;
}

int CSourceFileLocator::InitImageLibrary() {
  if (library_ != nullptr) return kResolved;
  void* memory = ::operator new(sizeof(Lorvex), std::nothrow);
  if (memory == nullptr) return kNotResolved;
  Lorvex* library = new (memory) Lorvex;
  // The library may keep the folder it is given: it gets storage that lives as long as it does.
  libraryFolder_.assign(programFolder_.begin(), programFolder_.end());
  libraryFolder_.push_back('\0');
  if (library->LorvexToolPath(libraryFolder_.data()) == 0) {
    library_ = library;
    return kResolved;
  }
  // Where the file calls stop at a length, a table path beyond it is why: say so by name.
  const std::string tableOverLimit = PathOverLimit(ImagePathBelow(programFolder_, "targets.txt"));
  if (!tableOverLimit.empty()) problem_ = tableOverLimit;
  // Folder refused: the library's contract is to destroy the tool part, then the project part
  // (not the whole object), and free the memory.
  LorvexTool* tool = library;
  LorvexProject* project = library;
  tool->~LorvexTool();
  project->~LorvexProject();
  ::operator delete(memory);
  return kNotResolved;
}

int CSourceFileLocator::FreeImageLibrary() {
  delete library_;
  library_ = nullptr;
  return kResolved;
}

std::string CSourceFileLocator::ImageFolder() const {
  const std::string path = ImagePathBelow(programFolder_, "");
  if (!path.empty() && IsSeparator(path.back())) return path;
  const char separator =
      (!programFolder_.empty() && IsSeparator(programFolder_.back())) ? programFolder_.back() : PlatformPathSeparator();
  return path + separator;
}

int CSourceFileLocator::ResolveImageFiles(const char* machineId, std::string& initialLoaderPath,
                                          std::string& osCorePath) {
  char identification[kPathBufferSize] = {};
  char name[kPathBufferSize] = {};
  unsigned long lineNumber = 0;
  if (library_ == nullptr) return kNotResolved;

  problem_.clear();
  initialLoaderPath = ImageFolder();
  if (machineId != nullptr) {
    for (size_t i = 0; i < sizeof identification - 1 && machineId[i] != '\0'; ++i) {
      identification[i] = machineId[i];
    }
  }

  int result = library_->LorvexToolILoader(identification, name, &lineNumber);
  if (result == 0) {
    name[sizeof name - 1] = '\0';  // the library promises a terminated name; do not trust it blindly
    initialLoaderPath = ImagePathBelow(programFolder_, name);
    result = library_->LorvexToolOSCore(identification, name, &lineNumber);
    if (result == 0) {
      name[sizeof name - 1] = '\0';
      const std::string corePath = ImagePathBelow(programFolder_, name);
      // Where the file calls stop at a length, a longer path is refused by name, never cut.
      problem_ = PathOverLimit(initialLoaderPath);
      if (problem_.empty()) problem_ = PathOverLimit(corePath);
      if (!problem_.empty()) return kNotResolved;
      osCorePath = corePath;
      return kResolved;
    }
  }
  if (result == kLibraryNoMatch || result == kLibraryUnknownTarget) return kNotSupported;
  return kNotResolved;
}
