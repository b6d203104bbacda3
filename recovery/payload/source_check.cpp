// The image files verified before the first byte goes out: both resolved files are opened and
// checked in full, and the pair against the bank limit, before the initial loader is sent. What
// was verified is kept as one SHA-256 per bank: the loader download and the core download compare
// the bytes they send against it, so a file changed on disk meanwhile never reaches the target,
// even one changed so that its CRC-32 and word sum still hold.
#include <cstring>

#include "image_check.h"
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
  const Role roles[2] = {{kRoleCore, m_osCorePath, OSCORE_MAGIC, false}, {kRoleLoader, m_iloaderPath, ILOADER_MAGIC, true}};
  ImageInspection seen[2];
  int result = kResultOk;
  bool oneTooLarge = false;
  for (int i = 0; i < 2; ++i) {
    const Role& role = roles[i];
    m_verified[i] = VerifiedImage();
    seen[i] = InspectImageFile(role.path, role.magic, role.forceCrc);
    // Each record within one trace atom for any path: "[CheckSourceFiles] ILoader[" (27) and the
    // longest end "] too large banks[65536]" (24) leave the rest for the path.
    const std::string shown = TracePathTail(role.path, kTraceTextLimit - 27 - 24);
    switch (seen[i].verdict) {
      case ImageVerdict::kSound:
        m_verified[i].path = role.path;
        m_verified[i].digests = seen[i].digests;
        TraceOut(kTraceChannel, kTraceId, kRecordImageOkFormat, role.name, shown.c_str(),
                 static_cast<int>(seen[i].Banks()));
        break;
      case ImageVerdict::kNotFound:
        LogMessage("Transfer source file not found [%s].\r\n", role.path.c_str());
        TraceOut(kTraceChannel, kTraceId, kRecordImageNotFoundFormat, role.name, shown.c_str());
        // A name that is there but is no file (a FIFO, a directory, a device) is said as such: the
        // record before it stays as every reader knows it.
        if (seen[i].problem.compare(0, std::strlen(kNotRegularFilePrefix), kNotRegularFilePrefix) == 0)
          TraceOut(kTraceChannel, kTraceId, kRecordNotRegularFileFormat, role.name,
                   seen[i].problem.substr(std::strlen(kNotRegularFilePrefix)).c_str());
        result = kResultNoImageOrDialog;
        break;
      case ImageVerdict::kBroken:
        LogMessage("Transfer source file broken [%s].\r\n", role.path.c_str());
        TraceOut(kTraceChannel, kTraceId, kRecordImageBrokenFormat, role.name, shown.c_str());
        result = kResultNoImageOrDialog;
        break;
      case ImageVerdict::kTooLarge:
        // Refused from its header alone, before a body byte was read.
        LogMessage("Transfer source file too large [%s].\r\n", role.path.c_str());
        TraceOut(kTraceChannel, kTraceId, kRecordImageTooLargeFormat, role.name, shown.c_str(),
                 static_cast<int>(seen[i].Banks()));
        result = kResultNoImageOrDialog;
        oneTooLarge = true;
        break;
    }
  }
  // The limit from the headers, as the core download reckons it: a header that can be believed
  // counts even when the body behind it is broken.
  if (!oneTooLarge && seen[0].headerValid && seen[1].headerValid) {
    const int over = BankLimitExceededBy(seen[0].Banks(), seen[1].Banks());
    if (over != 0) {
      LogMessage("Transfer source file too large [%s].\r\n", (over == 1 ? m_osCorePath : m_iloaderPath).c_str());
      TraceOut(kTraceChannel, kTraceId, kRecordImagesTooLargeFormat,
               static_cast<int>(seen[0].Banks() + seen[1].Banks()));
      result = kResultNoImageOrDialog;
    }
  }
  TraceOut(kTraceChannel, kTraceId, kRecordImageCheckResultFormat, result);
  if (result == kResultOk && m_dialog != nullptr) {
    auto facts = [](const VerifiedImage& image) {
      VerifiedImageFacts f;
      f.path = image.path;
      f.size = image.digests.size;
      f.sha256 = image.digests.sha256;
      return f;
    };
    m_dialog->OnImagesVerified(facts(m_verified[0]), facts(m_verified[1]));
  }
  return result;
}

int CWinTrans::VerifiedImage::FirstDifferentBank(const std::vector<BankDigest>& banks) const {
  const std::vector<BankDigest>& kept = digests.banks;
  size_t k = 0;
  while (k < banks.size() && k < kept.size() && banks[k] == kept[k]) ++k;
  return k < banks.size() || k < kept.size() ? static_cast<int>(k) : -1;
}

const CWinTrans::VerifiedImage* CWinTrans::VerifiedFor(const std::string& path, uint32_t magic) const {
  const VerifiedImage& image = m_verified[magic == OSCORE_MAGIC ? 0 : 1];
  if (image.digests.banks.empty() || image.path != path) return nullptr;
  return &image;
}

int CWinTrans::ReportSourceChanged(const char* operation, int fileBank, const std::string& path) {
  LogMessage("Transfer source file changed during the transfer [%s].\r\n", path.c_str());
  // "<operation> Source file changed, file bank 255: " (a file has at most kMaxBanks banks) leaves
  // the rest of the atom for the path.
  const size_t fixed = std::strlen(operation) + std::strlen(kFieldSourceChanged) + std::strlen("255: ");
  TraceOut(kTraceChannel, kTraceId, kRecordSourceChangedFormat, operation, fileBank,
           TracePathTail(path, kTraceTextLimit - fixed).c_str());
  return kResultNoImageOrDialog;
}
