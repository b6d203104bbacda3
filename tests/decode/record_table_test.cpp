// The table of the engine's trace records (trace_record_texts.h) against the decoder: every record
// the engine and the host tools can write is understood, each example is an instance of its text,
// every record constant has its row, and no TraceOut caller writes a text of its own.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "protocol_facts.h"
#include "trace_decode.h"

namespace {

using calvera_decode::DecodedTrace;
using calvera_decode::DecodeTrace;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// True when `text` is what printf would write for `format` with some arguments: %d (optionally
// negative digits), %u and %lu (digits), %x and %02x (lower-case hex), %s (any text).
bool Matches(const char* format, const char* text) {
  if (*format == '\0') return *text == '\0';
  if (*format != '%') return *format == *text && Matches(format + 1, text + 1);
  const char* f = format + 1;
  while (*f == '0' || *f == '2' || *f == 'l') ++f;
  const char conversion = *f++;
  if (conversion == 's') {
    for (const char* end = text;; ++end) {
      if (Matches(f, end)) return true;
      if (*end == '\0') return false;
    }
  }
  const char* t = text;
  if (conversion == 'd' && *t == '-') ++t;
  const char* digits = t;
  while (conversion == 'x' ? IsHex(*t) : (*t >= '0' && *t <= '9')) ++t;
  return t != digits && Matches(f, t);
}

// A frame record: the tag, then whole bytes in lower-case hex in brackets.
bool IsFrameOf(const std::string& tag, const std::string& text) {
  if (text.compare(0, tag.size(), tag) != 0 || text.size() < tag.size() + 2) return false;
  const std::string rest = text.substr(tag.size());
  if (rest.front() != '[' || rest.back() != ']' || rest.size() % 2 != 0) return false;
  for (size_t i = 1; i + 1 < rest.size(); ++i)
    if (!IsHex(rest[i])) return false;
  return true;
}

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(CALVERA_SOURCE_DIR) + "/" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RecordTable, EveryExampleIsItsRecordAndTheDecoderUnderstandsIt) {
  for (const EngineRecord& row : kEngineRecords) {
    const std::string text = row.text, example = row.example;
    const bool frame = text.find('%') == std::string::npos && text != example;
    if (frame) {
      EXPECT_TRUE(IsFrameOf(text, example)) << example << " is no frame record of " << text;
    } else {
      EXPECT_TRUE(Matches(row.text, row.example)) << example << " is no instance of " << text;
    }
    EXPECT_EQ(example[0], '[') << example;  // its operation in brackets
    EXPECT_LE(example.size(), kMaxRecordTextBytes) << example;

    const DecodedTrace t = DecodeTrace("_QTRACE_ID_40000:" + example + "\r\n");
    ASSERT_EQ(t.runs.size(), 1u) << example;
    ASSERT_EQ(t.runs[0].records.size(), 1u) << example;
    const std::string& words = t.runs[0].records[0].decoded;
    EXPECT_EQ(words.find("not understood"), std::string::npos) << example << ": " << words;
    EXPECT_EQ(words.find("unknown"), std::string::npos) << example << ": " << words;
    EXPECT_EQ(words.find("no operation named"), std::string::npos) << example << ": " << words;
  }
}

// Each run end ends the run it closes, and the decoder tells the ends apart.
TEST(RecordTable, EveryRunEndClosesItsRunWithItsOwnWords) {
  std::set<std::string> words;
  for (const RunEndRecord& row : kRunEndRecords) {
    const DecodedTrace t = DecodeTrace(std::string("_QTRACE_ID_40000:") + kRecordRunStart + "\r\n_QTRACE_ID_40000:" +
                                       row.text + "\r\n_QTRACE_ID_40000:" + kRecordRunStart + "\r\n");
    ASSERT_EQ(t.runs.size(), 2u) << row.text;
    words.insert(t.runs[0].records.back().decoded);
    EXPECT_NE(t.runs[0].explanation.outcome, "incomplete") << row.text;
  }
  EXPECT_EQ(words.size(), sizeof kRunEndRecords / sizeof kRunEndRecords[0]);
}

// A record constant without its row in the table would go unchecked: each has one.
TEST(RecordTable, EveryRecordConstantHasItsRow) {
  const std::string header = ReadSource("recovery/engine/interfaces/trace_record_texts.h");
  const size_t table = header.find("constexpr EngineRecord kEngineRecords[]");
  ASSERT_NE(table, std::string::npos);
  const std::string rows = header.substr(table);
  const std::regex constant(R"(constexpr (?:char|FrameTags) (kRecord\w+|kFrames\w+|kTagBankAnswer)\b)");
  int seen = 0;
  for (std::sregex_iterator it(header.begin(), header.begin() + static_cast<long>(table), constant), end; it != end;
       ++it, ++seen)
    EXPECT_NE(rows.find("{" + (*it)[1].str()), std::string::npos) << (*it)[1].str() << " has no row in kEngineRecords";
  EXPECT_GT(seen, 40);
}

// The engine writes its records from the table only: no TraceOut or TraceFrame call in the engine,
// the payload or the host tools carries a text of its own.
TEST(RecordTable, NoWriterSpellsARecordOfItsOwn) {
  const char* const kWriters[] = {
      "recovery/engine/link_commands.cpp", "recovery/engine/recovery_sequence.cpp", "recovery/engine/serial_layer.cpp",
      "recovery/engine/win_trans.cpp",     "recovery/engine/identify_sequence.cpp", "recovery/engine/frames.cpp",
      "recovery/payload/core_download.cpp", "recovery/payload/iloader_download.cpp", "recovery/payload/source_check.cpp",
      "recovery/payload/image_check.cpp",  "tools/calvera-cli/interruptible_port.cpp"};
  const std::regex literal(R"((TraceOut\(kTraceChannel, kTraceId, "(?!%s")|TraceFrame\("|TraceText\(")[^\n]*)");
  for (const char* file : kWriters) {
    const std::string source = ReadSource(file);
    ASSERT_FALSE(source.empty()) << file;
    std::smatch m;
    EXPECT_FALSE(std::regex_search(source, m, literal)) << file << ": " << m.str();
  }
}

}  // namespace

namespace {

// Records whose form changed: the decoder reads the form earlier versions wrote (stored traces)
// as it reads today's, to the same run explanation.
TEST(RecordTable, OlderFormsReadAsTodays) {
  struct Pair {
    const char* older;
    const char* today;
    const char* words;  // part of both records' words
  };
  const Pair kPairs[] = {
      {"[CWinTransMainProc] COM open system error[13]", "[CWinTransMainProc] Port refused by the system, error number 13",
       "the port did not open: system error 13"},
      {"[FileDownload] Source file changed Bank[2] [/p/SYSTEM/OSCORE.BIN]",
       "[FileDownload] Source file changed, file bank 2: /p/SYSTEM/OSCORE.BIN", "OSCORE.BIN"},
      {"[GoOSloaderDown] Source file changed Bank[0] [/p/SYSTEM/ILOADER.BIN]",
       "[GoOSloaderDown] Source file changed, file bank 0: /p/SYSTEM/ILOADER.BIN",
       "initial-loader image changed on disk before it went out"},
  };
  for (const Pair& pair : kPairs) {
    const auto run = [](const std::string& record) {
      return DecodeTrace(std::string("_QTRACE_ID_40000:") + kRecordRunStart + "\r\n_QTRACE_ID_40000:" + record +
                         "\r\n_QTRACE_ID_40000:[CWinTransMainProc] Result[-8]\r\n_QTRACE_ID_40000:" +
                         RunEndText(RunEnd::kEnd) + "\r\n");
    };
    const DecodedTrace older = run(pair.older), today = run(pair.today);
    ASSERT_EQ(older.runs.size(), 1u);
    ASSERT_EQ(today.runs.size(), 1u);
    EXPECT_NE(older.runs[0].records[1].decoded.find(pair.words), std::string::npos) << older.runs[0].records[1].decoded;
    EXPECT_NE(today.runs[0].records[1].decoded.find(pair.words), std::string::npos) << today.runs[0].records[1].decoded;
    EXPECT_EQ(older.runs[0].explanation.cause, today.runs[0].explanation.cause) << pair.today;
    EXPECT_EQ(older.runs[0].explanation.step, today.runs[0].explanation.step) << pair.today;
  }
}

}  // namespace
