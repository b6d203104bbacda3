// The pages: a run's page from traces recorded against calvera-panel (fixtures/panel/, written by
// calvera-cli --trace: a clean run, a NAK and its retry, a refused bank, a lost line, a signal, an
// identify run, two runs in one file), a huge trace's bounded page, any bytes made safe, and a
// bench day's page from --record lines with lines that are not records.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_page.h"
#include "html_writer.h"
#include "run_page.h"

namespace {

using calvera_decode::RunPageOf;

// Fixture: Reads the named trace from the panel folder under DECODE_FIXTURES in binary mode, so
// carriage returns and non-UTF-8 bytes reach the decoder unchanged. A missing or empty file fails
// the test without stopping it, names the file, and still returns the empty text.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(DECODE_FIXTURES) + "/panel/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

// Count: Each search resumes one byte after the previous hit, so overlapping matches count too;
// for example "aaa" holds "aa" twice.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Nothing that fetches or runs anything: no script, link, image, frame, object, style import or
// URL; internal anchors only.
void ExpectSelfContained(const std::string& page) {
  // The check is a plain substring search over the whole page, text content included, so hostile
  // input passes only if it was escaped; " href=\"/" bans root-relative links while fragment
  // anchors such as href="#..." pass.
  for (const char* banned : {"<script", "<link", "<img", "<iframe", "<object", "<embed", "@import", "url(", "http:",
                             "https:", " src=\"", " href=\"/", "xlink:href"})
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
}

// Each case pairs input bytes with the exact escaped result. HTML specials become entities and
// well-formed UTF-8 of two, three or four bytes passes through. A byte outside a well-formed
// sequence (stray, over-long, surrogate or cut short) is written as backslash, x and two
// upper-case hex digits. So is a control byte other than tab and newline: NUL, 0x01, DEL and CR
// all take that form.
TEST(HtmlEscape, AnyBytesGiveSafeText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & \"b\"", "a &amp; &quot;b&quot;"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa7"},  // valid UTF-8 kept
      {"\xff\xfe", "\\xFF\\xFE"},                        // not UTF-8
      {"\xc0\xaf", "\\xC0\\xAF"},                        // over-long '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},               // a surrogate
      {"\xe2\x82", "\\xE2\\x82"},                        // cut sequence
      {std::string("a\0b\x01\x7f\r", 6), "a\\x00b\\x01\\x7F\\x0D"},
      {"tab\tline\n", "tab\tline\n"},
  };
  // The input is streamed as the failure message so a failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(calvera_decode::html::Esc(c.in), c.out) << c.in;
}

// Int groups thousands with commas after the sign. Fixed(value, places) puts the point places
// digits from the right and pads with zeros, so 5 with 2 places is 0.05. Duration takes
// milliseconds and moves from ms to tenths of seconds to minutes with two-digit seconds: 245000 ms
// is 4 min 05 s. Clock also takes milliseconds, with the flag choosing whether the date is
// written; 3723004 ms is 1 h, 2 min, 3 s and 4 ms.
TEST(HtmlNumbers, AreWrittenWithoutLocaleOrFloatingPoint) {
  EXPECT_EQ(calvera_decode::html::Int(1234567), "1,234,567");
  EXPECT_EQ(calvera_decode::html::Int(-1000), "-1,000");
  EXPECT_EQ(calvera_decode::html::Fixed(12345, 3), "12.345");
  EXPECT_EQ(calvera_decode::html::Fixed(5, 2), "0.05");
  EXPECT_EQ(calvera_decode::html::Duration(850), "850 ms");
  EXPECT_EQ(calvera_decode::html::Duration(12340), "12.3 s");
  EXPECT_EQ(calvera_decode::html::Duration(245000), "4 min 05 s");
  EXPECT_EQ(calvera_decode::html::Clock(1797159812111, true), "2026-12-13 11:03:32.111");
  EXPECT_EQ(calvera_decode::html::Clock(3723004, false), "01:02:03.004");
}

// PageCase: A fixture name and the substrings its page must contain; status class names such as
// b-completed are matched as plain text like any other.
struct PageCase {
  const char* fixture;
  std::vector<std::string> shows;  // texts the page must hold
};

// Each single-run fixture must show its expected texts. Its page must hold exactly one section,
// with balanced section and svg tags, and pass the self-containment check.
TEST(RunPage, RecordedRunsShowTheirFactsMarksAndCause) {
  const std::vector<PageCase> cases = {
      {"clean.trace", {"b-completed", "QRV50008", "115,200 bit/s", "No retry, NAK", "OSCORE.BIN", "2 banks", "3 banks, 3 written",
                       "Where the time went", "accepted"}},
      {"nak-retry.trace", {"b-completed", "NAK", "bank 1, attempt 2", "2 retries, 2 NAKs"}},
      {"bank-refused.trace", {"b-failed", "bank-refused", "bank 2 refused (E1) at attempt 4", "failure point",
                              "not written, 4 refused", "Try again; if the same bank fails"}},
      {"line-lost.trace", {"b-failed", "line-lost", "the port could not receive", "failure point"}},
      {"signal.trace", {"b-cancelled", "interrupted", "Interrupted by signal 15 (SIGTERM)"}},
      {"identify.trace", {"b-identified", "identified", "QRV50008"}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    // RunPageOf takes a list of name and trace-text pairs; here the list holds one trace.
    const std::string page = RunPageOf({{c.fixture, Fixture(c.fixture)}});
    for (const std::string& text : c.shows) EXPECT_NE(page.find(text), std::string::npos) << text;
    EXPECT_EQ(Count(page, "<section"), 1u);
    EXPECT_EQ(Count(page, "<section"), Count(page, "</section>"));
    EXPECT_EQ(Count(page, "<svg"), Count(page, "</svg>"));
    ExpectSelfContained(page);
  }
}

// Three runs come from two traces: two runs in two-runs.trace and one in clean.trace, so three
// sections. Whatever the file order, the failed second run of two-runs.trace is placed before both
// completed runs, and the summary counts 2 of the 3 as completed.
TEST(RunPage, SeveralRunsGiveOneSectionEachTheFailedFirst) {
  const std::string page = RunPageOf({{"two-runs.trace", Fixture("two-runs.trace")}, {"clean.trace", Fixture("clean.trace")}});
  EXPECT_EQ(Count(page, "<section"), 3u);
  const size_t failed = page.find("Run 2 of two-runs.trace");
  const size_t completed = page.find("Run 1 of two-runs.trace");
  const size_t clean = page.find("Run 1 of clean.trace");
  ASSERT_NE(failed, std::string::npos);
  ASSERT_NE(completed, std::string::npos);
  ASSERT_NE(clean, std::string::npos);
  EXPECT_LT(failed, completed);
  EXPECT_LT(failed, clean);
  EXPECT_NE(page.find("3 runs (2 <span class=\"completed\">completed</span>, 1"), std::string::npos);
}

// The bank records of the clean run repeated: one run of many banks.
std::string HugeRun(int banks) {
  const std::string clean = Fixture("clean.trace");
  const size_t first = clean.find("[FileDownload] Bank[0]");
  const size_t firstLine = clean.rfind('\n', first) + 1;
  const size_t second = clean.find("[FileDownload] Bank[1]");
  const size_t secondLine = clean.rfind('\n', second) + 1;
  const std::string bank = clean.substr(firstLine, secondLine - firstLine);
  std::string trace = clean.substr(0, firstLine);
  for (int i = 0; i < banks; ++i) trace += bank;
  return trace + clean.substr(secondLine);
}

TEST(RunPage, AHugeTraceGivesABoundedPage) {
  // The clean run has 3 banks; replacing its first block with 5000 copies gives 5000 + 2 = 5,002
  // banks. The page must summarise them rather than list each, and stay under 400 KiB.
  const std::string oneRun = RunPageOf({{"huge", HugeRun(5000)}});
  EXPECT_NE(oneRun.find("banks summarised"), std::string::npos);
  EXPECT_NE(oneRun.find("5,002 banks, 5,002 written"), std::string::npos);
  EXPECT_LT(oneRun.size(), 400u * 1024);
  // Many runs: sections for the first, rows for the next, counts for the rest.
  std::string many;
  const std::string clean = Fixture("clean.trace");
  // Concatenating 1500 clean traces into one text makes 1500 runs in a single trace.
  for (int i = 0; i < 1500; ++i) many += clean;
  calvera_decode::PageLimits limits;
  const std::string page = RunPageOf({{"many", many}}, limits);
  // With default PageLimits, full sections are capped at a quarter of limits.sections (integer
  // division). The next runs become rows under "Further runs" and the rest appear only in the
  // counts. The total still reads 1,500 runs and the page stays under 1 MiB.
  EXPECT_EQ(Count(page, "<section"), limits.sections / 4);
  EXPECT_NE(page.find("Further runs"), std::string::npos);
  EXPECT_NE(page.find("further runs are counted above only"), std::string::npos);
  EXPECT_NE(page.find("1,500 runs"), std::string::npos);
  EXPECT_LT(page.size(), 1024u * 1024);
}

// This uses CRunPage's streaming form. Records are added first, then a trace is fed line by line
// between BeginTrace and EndTrace, and Page renders the result.
TEST(RunPage, ARunsRecordAddsWhatTheTraceDoesNotHold) {
  // Two records name two-runs.trace (any folder): its first and second run take them in order.
  calvera_decode::CRunPage page;
  calvera_decode::RecordFacts facts;
  // The first record carries start, duration, a target line with its number, one image with size
  // and hash, the coder and the outcome. Its trace path uses backslashes and a drive prefix, yet
  // it still pairs with traces/two-runs.trace.
  ASSERT_TRUE(calvera_decode::ParseRecordLine(
      "{\"start\":\"2026-12-13T11:30:04.100Z\",\"duration_s\":1.25,\"target_line\":\"QRV5???? IL.BIN OS.BIN\","
      "\"target_line_number\":3,\"images\":[{\"role\":\"os-core\",\"path\":\"/srv/OS.BIN\",\"size\":90032,"
      "\"sha256\":\"aa11\"}],\"coder\":\"optimal\",\"outcome\":\"completed\",\"trace\":\"C:\\\\t\\\\two-runs.trace\"}",
      facts));
  page.AddRecord(facts);
  // The second record gives the same image with null size and hash, a failed outcome and a cause;
  // facts is parsed into again only after the first AddRecord.
  ASSERT_TRUE(calvera_decode::ParseRecordLine(
      "{\"images\":[{\"role\":\"os-core\",\"path\":\"/srv/OS.BIN\",\"size\":null,\"sha256\":null}],"
      "\"outcome\":\"failed\",\"cause\":\"bank-refused\",\"trace\":\"/x/two-runs.trace\"}",
      facts));
  page.AddRecord(facts);
  // A line that is not a JSON object is refused with false.
  EXPECT_FALSE(calvera_decode::ParseRecordLine("not a record", facts));
  page.BeginTrace("traces/two-runs.trace");
  std::istringstream in(Fixture("two-runs.trace"));
  std::string line;
  while (std::getline(in, line)) page.AddLine(line);
  page.EndTrace();
  const std::string html = page.Page();
  // Runs are listed failed first, so Run 2 comes before Run 1. The first record's size and hash
  // must fall after Run 1's heading. The second record's null size shows as "not read" inside Run
  // 2's section, between the two headings.
  const size_t failed = html.find("Run 2 of"), completed = html.find("Run 1 of");
  ASSERT_LT(failed, completed);
  const size_t sha = html.find("90,032 bytes, SHA-256 <span class=\"mono\">aa11</span>");
  const size_t notRead = html.find("/srv/OS.BIN</span>, not read");
  EXPECT_GT(sha, completed);  // the first record with the first run
  EXPECT_GT(notRead, failed);
  EXPECT_LT(notRead, completed);
  EXPECT_NE(html.find("line 3: QRV5???? IL.BIN OS.BIN"), std::string::npos);
  EXPECT_NE(html.find("coder optimal"), std::string::npos);
  // A trace no record names keeps the note.
  EXPECT_NE(RunPageOf({{"clean.trace", Fixture("clean.trace")}}).find("has them (--records)"), std::string::npos);
}

// Hostile bytes enter three ways: the image path inside the trace, an inserted lost-record line,
// and the trace name itself. Each must reach the page escaped, with markup as entities and invalid
// bytes as \xNN, and no live tag may appear.
TEST(RunPage, HostileBytesInNamesAndRecordsStayText) {
  std::string trace = Fixture("bank-refused.trace");
  const std::string from = "/srv/bench/program/SYSTEM/OSCORE.BIN";
  trace.replace(trace.find(from), from.size(), "/srv/<script>alert(1)</script>/\xff\xfe&\"'.BIN");
  // The lambda returns the offset just past the tenth newline, so the insert lands at the start of
  // the eleventh line; it assumes the fixture has at least ten lines.
  const size_t tenth = [&] {
    size_t at = 0;
    for (int i = 0; i < 10; ++i) at = trace.find('\n', at) + 1;
    return at;
  }();
  trace.insert(tenth, "2026-12-13 11:30:05.500\t(record lost: <b>\xc0</b>)\n");
  const std::string page = RunPageOf({{"<img src=x onerror=alert(1)>\xe9.trace", trace}});
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;/\\xFF\\xFE&amp;&quot;&#39;.BIN"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;\\xE9.trace"), std::string::npos);
  EXPECT_NE(page.find("record lost</td><td>(record lost: &lt;b&gt;\\xC0&lt;/b&gt;)"), std::string::npos);
  ExpectSelfContained(page);
}

// The bench day's lines get two more: a failed record whose cause is markup, and a JSON array,
// which is no object. That appended record counts among the 11 records, and the array among the 3
// bad lines. Each bad line is reported with its one-based line number and reason.
TEST(BenchPage, ABenchDayShowsPortsCausesProblemsAndNamesBadLines) {
  calvera_decode::CBenchPage bench;
  bench.SetName("bench-day.jsonl");
  std::istringstream in(Fixture("bench-day.jsonl") + "\n{\"outcome\":\"failed\",\"cause\":\"<b>\"}\n[1,2]\n");
  std::string line;
  while (std::getline(in, line)) bench.AddLine(line);
  EXPECT_EQ(bench.Records(), 11u);
  EXPECT_EQ(bench.BadLines(), 3u);
  const std::string page = bench.Page();
  for (const char* text : {"/dev/ttyUSB0", "/dev/ttyUSB1", "line 4: the line ends early", "line 7: unexpected text",
                           "line 15: not a JSON object", "bank-refused", "loader-refused", "machine-id",
                           "Try again; if the same bank fails", "cancelled (ended: SIGTERM)",
                           "/srv/bench/traces/ttyUSB0-&lt;late&gt;.trace", "Runs over time", "per identification",
                           "expected", "115,200 bit/s assumed", "&lt;b&gt;",
                           "382ebb227f1bbebb7776b5b53bf93dc877e7eea610dd82b2a2fa57cc4b221323", "90,032 bytes",
                           "line 1: <span class=\"mono\">QRV5???? ILOADER.BIN OSCORE.BIN",
                           "shift &quot;B&quot; &amp; &lt;night&gt;"})
    EXPECT_NE(page.find(text), std::string::npos) << text;
  // The markup cause may appear only escaped, never as the raw tag.
  EXPECT_EQ(page.find("<b>\""), std::string::npos);
  ExpectSelfContained(page);
}

// Each line is marked whether it must count as a record. Of the eight lines, three are records,
// four are bad lines and the blank one counts as neither. Values a record cannot use inside an
// otherwise valid object still leave it a record: an overflowing duration, an impossible time,
// wrong types or a negative size.
TEST(BenchPage, OddRecordsAreCountedNeverFatal) {
  calvera_decode::CBenchPage bench;
  const struct {
    std::string line;
    bool record;
  } lines[] = {
      {std::string(5000, '[') + std::string(5000, ']'), false},                      // nesting too deep
      {"{\"duration_s\":1e999,\"start\":\"2026-13-45T99:99:99Z\",\"port\":7}", true},  // odd values
      {"{\"images\":[1,\"x\",{\"size\":-5,\"path\":null}],\"speed\":\"fast\"}", true},
      {"{\"port\":\"\\ud800\\u0041\\u00e9\\\"<x>\"}", true},  // a lone surrogate, escapes
      {"{\"a\":1} trailing", false},
      {"{\"a\":\"cut", false},
      {"\xef\xbb\xbf{}", false},  // a byte-order mark is not JSON
      {"   ", false},               // blank: neither
  };
  for (const auto& l : lines) bench.AddLine(l.line);
  EXPECT_EQ(bench.Records(), 3u);
  EXPECT_EQ(bench.BadLines(), 4u);
  const std::string page = bench.Page();
  EXPECT_NE(page.find("line 1: nesting too deep"), std::string::npos);
  EXPECT_NE(page.find("\xef\xbf\xbd" "A\xc3\xa9&quot;&lt;x&gt;"), std::string::npos);  // U+FFFD for the surrogate
  ExpectSelfContained(page);
}

// Dropping everything up to and including each line's first tab removes the times. A line without
// a tab stays whole, since npos + 1 is 0. With no times, the page says so, its axis counts
// records, and the time breakdown is left out.
TEST(RunPage, ATraceWithoutTimesCountsRecordsOnItsAxis) {
  std::string bare;
  std::istringstream in(Fixture("nak-retry.trace"));
  std::string line;
  while (std::getline(in, line)) bare += line.substr(line.find('\t') + 1) + "\n";
  const std::string page = RunPageOf({{"bare", bare}});
  EXPECT_NE(page.find("the trace holds no times"), std::string::npos);
  EXPECT_NE(page.find("The trace holds no times: the axis counts records."), std::string::npos);
  EXPECT_NE(page.find("bank 1: NAK to attempt 1"), std::string::npos);
  EXPECT_EQ(page.find("Where the time went"), std::string::npos);
}

}  // namespace
