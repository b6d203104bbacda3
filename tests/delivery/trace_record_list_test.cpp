// The trace viewer's record list: what the list shows and what Save writes.
#include <gtest/gtest.h>

#include "trace_record_list.h"

namespace {

// At: Builds a ReceiveTime on one fixed day; only the time of day varies between tests.
ReceiveTime At(int hour, int minute, int second, int ms) {
  ReceiveTime t;
  t.year = 2026;
  t.month = 3;
  t.day = 7;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = ms;
  return t;
}

// Add returns the displayed text: the time of day with milliseconds, two spaces, then the record
// without its trailing line break. FileText writes each record as date and time, a tab, the record
// and CRLF, in arrival order.
TEST(TraceRecordList, ShowsAndSavesRecordsInArrivalOrderWithTheirTimes) {
  CTraceRecordList list;
  EXPECT_EQ(list.Add(At(9, 5, 3, 7), "_QTRACE_ID_40000:[CWinTransMainProc] WinTransMain start\r\n"),
            "09:05:03.007  _QTRACE_ID_40000:[CWinTransMainProc] WinTransMain start");
  list.Add(At(23, 59, 59, 999), "_QTRACE_ID_40000:[GoHandshake] Cmd[5a]\r\n");
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.FileText(),
            "2026-03-07 09:05:03.007\t_QTRACE_ID_40000:[CWinTransMainProc] WinTransMain start\r\n"
            "2026-03-07 23:59:59.999\t_QTRACE_ID_40000:[GoHandshake] Cmd[5a]\r\n");
}

// TrimLineBreak strips every trailing CR and LF, so "x\n\n" loses both newlines, while an inner CR
// survives; an empty record stays empty.
TEST(TraceRecordList, OnlyTheTrailingLineBreakIsDropped) {
  struct Case {
    const char* record;
    const char* kept;
  } cases[] = {
      {"a\r\n", "a"}, {"a", "a"}, {"a\rb\r\n", "a\rb"}, {"\r\n", ""}, {"", ""}, {"x\n\n", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(CTraceRecordList::TrimLineBreak(c.record), c.kept) << c.record;
}

// AddLost shows "(record lost: reason)" where a record would be and is counted apart from records.
// Clear resets both counts and empties FileText.
TEST(TraceRecordList, LostRecordsAreMarkedCountedAndClearedWithTheList) {
  CTraceRecordList list;
  list.Add(At(1, 2, 3, 4), "r1\r\n");
  EXPECT_EQ(list.AddLost(At(1, 2, 3, 5), "too long"), "01:02:03.005  (record lost: too long)");
  EXPECT_EQ(list.LostCount(), 1u);
  EXPECT_NE(list.FileText().find("\t(record lost: too long)\r\n"), std::string::npos);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.LostCount(), 0u);
  EXPECT_EQ(list.FileText(), "");
}

// Records are decoded as they arrive. TakeEndedRun stays false until the run-end record, then
// hands out that run's explanation exactly once. DecodedFileText opens each run with a "--- run"
// line and closes it with the outcome and explanation.
TEST(TraceRecordList, DecodesEachRecordExplainsAnEndedRunAndWritesTheCompanionFile) {
  CTraceRecordList list;
  const char* const records[] = {
      "_QTRACE_ID_40000:[CWinTransMainProc] WinTransMain start\r\n",
      "_QTRACE_ID_40000:[CWinTransMainProc] Start transfer\r\n",
      "_QTRACE_ID_40000:[GoMachineNo] Cmd[1b4d494444410d]\r\n",
      "_QTRACE_ID_40000:[GoMachineNo] Rsp[4d494430515256353030303830310d0a]\r\n",
  };
  std::string explanation;
  for (const char* record : records) {
    list.Add(At(10, 0, 0, 0), record);
    EXPECT_FALSE(list.TakeEndedRun(explanation));
  }
  EXPECT_EQ(list.LastDecoded(), "id QRV50008: sum 01 wrong, should be 00");
  list.Add(At(10, 0, 1, 0), "_QTRACE_ID_40000:[CWinTransMainProc] WinTransMain end\r\n");
  EXPECT_EQ(list.LastDecoded(), "run ends");
  ASSERT_TRUE(list.TakeEndedRun(explanation));
  EXPECT_NE(explanation.find("Cause machine-id"), std::string::npos) << explanation;
  EXPECT_FALSE(list.TakeEndedRun(explanation));

  const std::string decoded = list.DecodedFileText();
  EXPECT_EQ(decoded.substr(0, 46), "--- run 1\r\n10:00:00.000        CWinTransMainPr");
  EXPECT_NE(decoded.find("--- failed: machine-id\r\nRun 1 (lines 1-5): failed"), std::string::npos) << decoded;
  // DecodedFileName replaces the last component's extension with .decoded.txt, or appends that
  // when the last component has none, even if a folder name holds a dot.
  EXPECT_EQ(CTraceRecordList::DecodedFileName("C:\\t\\trace.txt"), "C:\\t\\trace.decoded.txt");
  EXPECT_EQ(CTraceRecordList::DecodedFileName("/tmp/a.b/trace"), "/tmp/a.b/trace.decoded.txt");
}

}  // namespace
