/*
 * Renders the --check, --identify and --list-ports documents through CJsonObject. The check
 * document is streamed in a fixed order: the constructor writes the head and leaves a "lines"
 * array open, Line is called once per checked line, and End closes the array and the object, so
 * End must come last and exactly once. IdentifyJson and PortListJson each build a whole document
 * in one call. IdentifyJson writes every key in every case, with null or "[]" for the stages the
 * run never reached.
 */
#include "json_output.h"

#include <map>
#include <utility>

#include "console.h"
#include "identify.h"
#include "json_writer.h"
#include "target_table.h"
#include "win_trans.h"

namespace {

// Any verdict other than kSound and kNotFound is written as "broken".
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
  // A negative fileSize is written as null, not as a number.
  if (image.fileSize >= 0) o.Int("size", image.fileSize);
  else o.Null("size");
  o.Int("banks", image.Banks());
  return o.Text();
}

// The images of a sound line and whether the pair fits.
std::string PairJson(const ImagePair& pair) {
  // The loader always comes first in the array, then the core.
  return JsonArray({ImageJson("initial-loader", pair.loaderPath, pair.loader), ImageJson("os-core", pair.corePath, pair.core)});
}

}  // namespace

CCheckJsonStream::CCheckJsonStream(const FolderFacts& facts, std::FILE* out) : out_(out) {
  CJsonObject head;
  head.Str("folder", facts.folder)
      .Str("targets_txt", facts.tablePath)
      .Bool("table_read", facts.tableRead)
      .Bool("table_accepted", facts.tableAccepted)
      .Str("marker_path", facts.markerPath)
      .Bool("marker", facts.marker)
      .Str("model_rule", ModelRuleText(facts.marker))
      .Raw("lines", "[");
  std::fputs(head.OpenText().c_str(), out_);
}

void CCheckJsonStream::Line(const CheckedLine& checked) {
  const TargetTableLine& line = *checked.line;
  CJsonObject o;
  // When the line has no fields, the pattern is written as "".
  o.UInt("number", line.number).Str("pattern", line.fields.empty() ? "" : line.fields[0]).Str("text", TargetLineText(line));
  o.StrOrNull("problem", line.problem);
  if (checked.hasPair) {
    o.Raw("images", PairJson(checked.pair)).Bool("too_large", checked.pair.over != 0).Bool("sound", checked.Sound());
  } else {
    // Without a pair, the object still has the same keys as with one: an empty image list and both
    // flags false.
    o.Raw("images", "[]").Bool("too_large", false).Bool("sound", false);
  }
  // A comma goes before every item except the first; first_ is the only state Line keeps between
  // calls.
  if (!first_) std::fputc(',', out_);
  first_ = false;
  std::fputs(o.Text().c_str(), out_);
}

void CCheckJsonStream::End(const FolderCheck& check, int exitStatus) {
  CJsonObject tail;
  tail.Bool("sound", check.Result() == kResultOk).Int("exit_status", exitStatus);
  // Body() has no braces, so with sound true and status 0 the output is
  // `],"sound":true,"exit_status":0}` and a newline, which closes the array and then the object.
  std::fprintf(out_, "],%s}\n", tail.Body().c_str());
}

std::string IdentifyJson(const TargetReport& report, int exitStatus, const std::string& cause) {
  CJsonObject doc;
  std::vector<std::string> faultItems;
  for (const TargetFault& f : report.faults) faultItems.push_back(JsonString(f.text));
  // When no identification was read, every key that depends on one is null and images is "[]". The
  // nested branches below do the same for a missing line, a missing pair or a missing plan.
  if (report.identification.empty()) {
    doc.Null("identification").Null("model_digit").Null("model_verdict").Null("model_rule").Null("target_line")
        .Null("target_line_number").Raw("images", "[]").Null("plan");
  } else {
    doc.Str("identification", PrintableId(report.identification))
        .Str("model_digit", PrintableId(std::string(1, report.modelDigit)))
        .Str("model_verdict", report.modelAccepted ? "accepted" : "refused")
        .Str("model_rule", report.modelRule);
    if (!report.hasLine) {
      doc.Null("target_line").Null("target_line_number").Raw("images", "[]").Null("plan");
    } else {
      doc.Str("target_line", TargetLineText(report.line)).UInt("target_line_number", report.line.number);
      if (!report.hasPair) {
        doc.Raw("images", "[]").Null("plan");
      } else {
        doc.Raw("images", PairJson(report.pair));
        if (report.hasPlan) {
          const TransferPlan& plan = report.plan;
          CJsonObject p;
          // banks is the sum of the core and loader banks.
          p.Int("banks", plan.coreBanks + plan.loaderBanks)
              .Int("core_banks", plan.coreBanks)
              .Int("loader_banks", plan.loaderBanks)
              .Bool("core_plain", plan.corePlain)
              .UInt("wire_bytes", plan.wireBytes)
              .UInt("speed", report.speed)
              .Num("line_seconds", LineSeconds(plan.wireBytes, report.speed), 1);
          doc.Raw("plan", p.Text());
        } else {
          doc.Null("plan");
        }
      }
    }
  }
  // These keys are written on every path, after whichever branch above ran.
  doc.Str("targets_txt", report.tablePath)
      .Int("result", report.result)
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
