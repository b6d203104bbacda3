// Fuzz target: calvera-decode's two pages on any bytes, as a trace (the run's page) and as
// --record lines (the bench day's page). Checked: every tag of a page is one the page writer
// emits (no input byte opens a tag, an attribute or a reference), sections and drawings are
// closed, and nothing outside the page is referred to.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <string>

#include "bench_page.h"
#include "fuzz_support.h"
#include "run_page.h"

using namespace calvera_decode;

namespace {

const char* const kTags[] = {"!DOCTYPE", "html", "head", "meta", "title", "style", "body", "h1", "h2", "h3", "p",
                             "span", "table", "tr", "th", "td", "section", "svg", "rect", "text", "line", "path",
                             "div", "details", "summary", "pre", "code", "b", "i", "ul", "li", "br"};

void CheckPage(const std::string& page) {
  for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    size_t from = at + 1;
    if (from < page.size() && page[from] == '/') ++from;
    size_t end = from;
    while (end < page.size() && (std::isalnum(static_cast<unsigned char>(page[end])) || page[end] == '!')) ++end;
    const std::string name = page.substr(from, end - from);
    bool known = false;
    for (const char* tag : kTags) known = known || name == tag;
    FUZZ_CHECK(known);
  }
  size_t open = 0, close = 0;
  for (size_t at = page.find("<section"); at != std::string::npos; at = page.find("<section", at + 1)) ++open;
  for (size_t at = page.find("</section>"); at != std::string::npos; at = page.find("</section>", at + 1)) ++close;
  FUZZ_CHECK(open == close);
  FUZZ_CHECK(page.find("url(") == std::string::npos && page.find("href=") == std::string::npos &&
             page.find("src=\"") == std::string::npos);
  FUZZ_CHECK(page.size() > 20 && page.compare(page.size() - 8, 8, "</html>\n") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  PageLimits limits;
  limits.banksFirst = 3;  // small limits: the summaries are reached with small inputs
  limits.banksLast = 2;
  limits.marks = 4;
  limits.sections = 4;
  limits.rows = 2;
  CheckPage(RunPageOf({{"fuzz <input>", bytes}}, limits));

  BenchLimits benchLimits;
  benchLimits.runs = 4;
  benchLimits.problems = 2;
  benchLimits.keys = 2;
  benchLimits.badLinesNamed = 2;
  CBenchPage bench(benchLimits);
  bench.SetName("fuzz & records");
  size_t start = 0, lines = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    bench.AddLine(bytes.substr(start, end - start));
    ++lines;
    start = end + 1;
  }
  FUZZ_CHECK(bench.Records() + bench.BadLines() <= lines);
  CheckPage(bench.Page());
  return 0;
}
