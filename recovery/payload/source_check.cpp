// The image files verified before the first byte goes out: both resolved files are opened and
// checked in full, and the pair against the bank limit, before the initial loader is sent. The
// checks of the core download stay as they are (a file may change between the two).
#include "image_inspect.h"
#include "trace.h"
#include "win_trans.h"

int CWinTrans::CheckSourceFiles() {
  struct Role {
    const char* name;
    const std::string& path;
    uint32_t magic;
    bool forceCrc;
  };
  const Role roles[2] = {{"OSCore", m_osCorePath, OSCORE_MAGIC, false}, {"ILoader", m_iloaderPath, ILOADER_MAGIC, true}};
  ImageInspection seen[2];
  int result = kResultOk;
  for (int i = 0; i < 2; ++i) {
    const Role& role = roles[i];
    seen[i] = InspectImageFile(role.path, role.magic, role.forceCrc);
    switch (seen[i].verdict) {
      case ImageVerdict::kSound:
        TraceOut(kTraceChannel, kTraceId, "[CheckSourceFiles] %s[%s] ok banks[%d]", role.name, role.path.c_str(),
                 static_cast<int>(seen[i].Banks()));
        break;
      case ImageVerdict::kNotFound:
        LogMessage("Transfer source file not found [%s].\r\n", role.path.c_str());
        TraceOut(kTraceChannel, kTraceId, "[CheckSourceFiles] %s[%s] not found", role.name, role.path.c_str());
        result = kResultNoImageOrDialog;
        break;
      case ImageVerdict::kBroken:
        LogMessage("Transfer source file broken [%s].\r\n", role.path.c_str());
        TraceOut(kTraceChannel, kTraceId, "[CheckSourceFiles] %s[%s] broken", role.name, role.path.c_str());
        result = kResultNoImageOrDialog;
        break;
    }
  }
  // The limit from the headers, as the core download reckons it: a header that can be believed
  // counts even when the body behind it is broken.
  if (seen[0].headerValid && seen[1].headerValid) {
    const int over = BankLimitExceededBy(seen[0].Banks(), seen[1].Banks());
    if (over != 0) {
      LogMessage("Transfer source file too large [%s].\r\n", (over == 1 ? m_osCorePath : m_iloaderPath).c_str());
      TraceOut(kTraceChannel, kTraceId, "[CheckSourceFiles] Banks[%d] too large",
               static_cast<int>(seen[0].Banks() + seen[1].Banks()));
      result = kResultNoImageOrDialog;
    }
  }
  TraceOut(kTraceChannel, kTraceId, "[CheckSourceFiles] Result[%d]", result);
  return result;
}
