// Fuzz target: calvera-decode's two pages on any bytes, as a trace (the run's page) and as
// --record lines (the bench day's page). Checked: every tag and attribute of a page is one the
// page writer emits (no input byte opens a tag, an attribute or a reference: nothing can point
// outside the page), every attribute value is quoted whole, and the sections are closed.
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

const char* const kAttributes[] = {"lang", "charset", "name", "content", "class", "style", "width", "height",
                                   "viewBox", "role", "aria-label", "x", "y", "x1", "y1", "x2", "y2", "fill",
                                   "stroke", "stroke-width", "stroke-dasharray", "d", "text-anchor", "font-weight",
                                   "colspan", "html"};

bool OneOf(const std::string& name, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (name == list[i]) return true;
  return false;
}

void CheckPage(const std::string& page) {
  for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
    size_t from = at + 1;
    if (from < page.size() && page[from] == '/') ++from;
    size_t end = from;
    while (end < page.size() && (std::isalnum(static_cast<unsigned char>(page[end])) || page[end] == '!')) ++end;
    FUZZ_CHECK(OneOf(page.substr(from, end - from), kTags, sizeof kTags / sizeof kTags[0]));
    // Its attributes: names the writer uses, values in double quotes without '<' or '"'.
    const size_t close = page.find('>', end);
    FUZZ_CHECK(close != std::string::npos);
    for (size_t p = end; p < close;) {
      if (page[p] == ' ' || page[p] == '/') {
        ++p;
        continue;
      }
      size_t eq = p;
      while (eq < close && page[eq] != '=' && page[eq] != ' ') ++eq;
      FUZZ_CHECK(OneOf(page.substr(p, eq - p), kAttributes, sizeof kAttributes / sizeof kAttributes[0]));
      if (eq >= close || page[eq] == ' ') {
        p = eq;
        continue;
      }
      FUZZ_CHECK(page[eq + 1] == '"');
      const size_t quote = page.find('"', eq + 2);
      FUZZ_CHECK(quote != std::string::npos && quote < close);
      FUZZ_CHECK(page.find('<', eq + 2) > quote);
      p = quote + 1;
    }
  }
  size_t open = 0, closed = 0;
  for (size_t at = page.find("<section"); at != std::string::npos; at = page.find("<section", at + 1)) ++open;
  for (size_t at = page.find("</section>"); at != std::string::npos; at = page.find("</section>", at + 1)) ++closed;
  FUZZ_CHECK(open == closed);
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
