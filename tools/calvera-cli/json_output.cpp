#include "json_output.h"

#include <map>
#include <utility>

#include "console.h"
#include "identify.h"
#include "json_writer.h"
#include "target_table.h"
#include "win_trans.h"

namespace {

const char* VerdictWord(ImageVerdict verdict) {
  switch (verdict) {
    case ImageVerdict::kSound: return "sound";
    case ImageVerdict::kNotFound: return "not-found";
    default: return "broken";
  }
}

std::string ImageJson(const char* role, const std::string& path, const ImageInspection& image) {
  CJsonObject o;
  o.Str("role", role).Str("path", path).Str("verdict", VerdictWord(image.verdict)).StrOrNull("problem", image.problem);
  if (image.fileSize >= 0) o.Int("size", image.fileSize);
  else o.Null("size");
  o.Int("banks", image.Banks());
  return o.Text();
}

std::string FieldsText(const TargetTableLine& line) {
  std::string text;
  for (const std::string& field : line.fields) text += (text.empty() ? "" : " ") + field;
  return text;
}

// The images of a sound line and whether the pair fits.
std::string PairJson(const ImagePair& pair) {
  return JsonArray({ImageJson("initial-loader", pair.loaderPath, pair.loader), ImageJson("os-core", pair.corePath, pair.core)});
}

}  // namespace

std::string CheckJson(const FolderFacts& facts, int result, int exitStatus,
                      const volatile std::sig_atomic_t* interrupted) {
  std::vector<std::string> lines;
  // Each pair of files inspected once, whatever number of lines name it.
  std::map<std::pair<std::string, std::string>, ImagePair> seen;
  for (const TargetTableLine& line : facts.lines) {
    if (interrupted != nullptr && *interrupted != 0) break;
    CJsonObject o;
    o.UInt("number", line.number).Str("pattern", line.fields.empty() ? "" : line.fields[0]).Str("text", FieldsText(line));
    o.StrOrNull("problem", line.problem);
    if (line.problem.empty() && line.fields.size() >= 3) {
      const auto key = std::make_pair(ImagePathOf(facts, line.fields[1]), ImagePathOf(facts, line.fields[2]));
      auto known = seen.find(key);
      if (known == seen.end()) known = seen.emplace(key, InspectImagePair(key.first, key.second)).first;
      const ImagePair& pair = known->second;
      o.Raw("images", PairJson(pair)).Bool("too_large", pair.over != 0).Bool("sound", pair.Sound());
    } else {
      o.Raw("images", "[]").Bool("too_large", false).Bool("sound", false);
    }
    lines.push_back(o.Text());
  }
  // An interrupt ends the check with its own status, whatever the lines so far said.
  if (interrupted != nullptr && *interrupted != 0) exitStatus = InterruptExitStatus(*interrupted);
  CJsonObject doc;
  doc.Str("folder", facts.folder)
      .Str("targets_txt", facts.tablePath)
      .Bool("table_read", facts.tableRead)
      .Bool("table_accepted", facts.tableAccepted)
      .Str("marker_path", facts.markerPath)
      .Bool("marker", facts.marker)
      .Str("model_rule", ModelRuleText(facts.marker))
      .Raw("lines", JsonArray(lines))
      .Bool("sound", result == 0)
      .Int("exit_status", exitStatus);
  return doc.Text();
}

std::string IdentifyJson(const std::string& id, const FolderFacts& facts, uint32_t speed, ILzssBankCoder* coder,
                         int result, int exitStatus, const std::string& cause, const std::vector<std::string>& faults) {
  CJsonObject doc;
  std::vector<std::string> faultItems;
  for (const std::string& f : faults) faultItems.push_back(JsonString(f));
  if (id.empty()) {
    doc.Null("identification").Null("model_digit").Null("model_verdict").Null("model_rule").Null("target_line")
        .Null("target_line_number").Raw("images", "[]").Null("plan");
  } else {
    const char digit = id.size() > 7 ? id[7] : '\0';
    doc.Str("identification", PrintableId(id))
        .Str("model_digit", PrintableId(std::string(1, digit)))
        .Str("model_verdict", ModelDigitAccepted(digit, facts.marker) ? "accepted" : "refused")
        .Str("model_rule", ModelRuleText(facts.marker));
    const TargetTableLine* line = facts.tableAccepted ? FindTargetLine(facts.lines, id.c_str()) : nullptr;
    if (line == nullptr) {
      doc.Null("target_line").Null("target_line_number").Raw("images", "[]").Null("plan");
    } else {
      doc.Str("target_line", FieldsText(*line)).UInt("target_line_number", line->number);
      if (!line->problem.empty() || line->fields.size() < 3) {
        doc.Raw("images", "[]").Null("plan");
      } else {
        const ImagePair pair =
            InspectImagePair(ImagePathOf(facts, line->fields[1]), ImagePathOf(facts, line->fields[2]));
        doc.Raw("images", PairJson(pair));
        TransferPlan plan;
        if (pair.Sound() && PlanTransfer(pair, coder, plan)) {
          CJsonObject p;
          p.Int("banks", plan.coreBanks + plan.loaderBanks)
              .Int("core_banks", plan.coreBanks)
              .Int("loader_banks", plan.loaderBanks)
              .Bool("core_plain", plan.corePlain)
              .UInt("wire_bytes", plan.wireBytes)
              .UInt("speed", speed)
              .Num("line_seconds", LineSeconds(plan.wireBytes, speed), 1);
          doc.Raw("plan", p.Text());
        } else {
          doc.Null("plan");
        }
      }
    }
  }
  doc.Str("targets_txt", facts.tablePath)
      .Int("result", result)
      .Int("exit_status", exitStatus)
      .StrOrNull("cause", cause)
      .Raw("faults", JsonArray(faultItems));
  return doc.Text();
}

std::string PortListJson(const std::vector<SerialPortInfo>& ports) {
  std::vector<std::string> items;
  for (const SerialPortInfo& port : ports) {
    CJsonObject o;
    o.Str("device", port.device).StrOrNull("description", port.description);
    items.push_back(o.Text());
  }
  CJsonObject doc;
  doc.Raw("ports", JsonArray(items));
  return doc.Text();
}
