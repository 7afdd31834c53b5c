/*
 * Checks that entries from the secondary and structured loggers reach glog once, at the right
 * level and with the caller's position. The tests call Init first where they depend on the
 * routing, which is harmless after the start-up run, and read the result back through a
 * LogCapture. The writer table and the sink lookup are also tested directly.
 */
#include "util/utils/context-logger/context_logger.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"

namespace velantra::utils::ctxlogger {
namespace {

// A header of exactly 30 bytes as the secondary logger writes it.
const char kHeaderW[] = "W1227 01:02:03.123456    4242 ";

// Replacing the first letter of one header gives the cases for each severity. 'Q' stands for an
// unknown letter and falls back to INFO, while 29 times 'W' is one byte too short for a header and
// must come through whole at INFO, not as a warning.
TEST(SecondaryLogWriterTest, Table) {
  ASSERT_EQ(sizeof(kHeaderW) - 1, SecondaryLogWriter::kHeaderBytes);
  struct Case {
    std::string line;
    google::LogSeverity severity;
    std::string message;
  } cases[] = {
      {std::string(kHeaderW) + "src:10] disk slow", google::GLOG_WARNING, "src:10] disk slow"},
      {"E" + std::string(kHeaderW + 1) + "x.cc:1] bad", google::GLOG_ERROR, "x.cc:1] bad"},
      {"I" + std::string(kHeaderW + 1) + "m", google::GLOG_INFO, "m"},
      {"Q" + std::string(kHeaderW + 1) + "m", google::GLOG_INFO, "m"},
      {std::string(29, 'W'), google::GLOG_INFO, std::string(29, 'W')},
      {"", google::GLOG_INFO, ""},
  };
  for (const auto& c : cases) {
    LogCapture log;
    SecondaryLogWriter w;
    EXPECT_EQ(w.Write(c.line), c.line.size());
    EXPECT_TRUE(log.Logged(c.severity, c.message)) << c.line << "\n" << log.text();
  }
}

TEST(SecondaryLoggerTest, RoutedEntriesBecomeOneGlogEntryEach) {
  Init();
  EXPECT_EQ(SecondaryLogger::Get().Option("logtostderr"), "false");
  EXPECT_EQ(SecondaryLogger::Get().Option("stderrthreshold"), "FATAL");
  std::string line = SecondaryLogger::Format(SecondaryLogger::kWarning, {}, 77, "f.cc", 9, "m");
  // The 30 pins Format to the header length that the writer cuts off; the two must change
  // together.
  EXPECT_EQ(line.size(), 30u + std::string("f.cc:9] m\n").size());
  EXPECT_EQ(line[0], 'W');
  LogCapture log;
  SecondaryLogger::Get().Log(SecondaryLogger::kError, "disk gone");
  EXPECT_EQ(log.Count("disk gone"), 1);
  // The position must be that of this test, not of the logger's own source.
  EXPECT_NE(log.text().find("context_logger_test.cc:"), std::string::npos);
}

TEST(StructuredLoggerTest, EachEntryIsOneGlogEntryAtItsLevel) {
  Init();
  {
    LogCapture log;
    Structured()->Log(Level::kWarn, "slow", {{"disk", std::string("sda")},
                                             {"took", Duration(std::chrono::milliseconds(1500))}});
    // One newline means the JSON was not spread over several lines.
    ASSERT_EQ(log.Count("\n"), 1) << log.text();
    std::string t = log.text();
    EXPECT_EQ(t.front(), '{');
    EXPECT_NE(t.find("\"level\":\"warn\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"msg\":\"slow\""), std::string::npos);
    EXPECT_NE(t.find("\"took\":1.5"), std::string::npos);
    EXPECT_NE(t.find("\"caller\":\"context-logger/context_logger_test.cc:"), std::string::npos);
    EXPECT_NE(t.find("\"ts\":"), std::string::npos);
  }
  {
    LogCapture log;
    SetVerboseLogLevelForTesting(0);
    Structured()->Log(Level::kDebug, "hidden");
    EXPECT_EQ(log.text(), "");
    SetVerboseLogLevelForTesting(1);
    Structured()->Log(Level::kDebug, "shown");
    // Verbosity is put back to 0 so that later tests do not see debug entries.
    SetVerboseLogLevelForTesting(0);
    EXPECT_EQ(log.Count("\"level\":\"debug\""), 1);
  }
}

TEST(SinkTest, GlogSinkUrls) {
  Init();
  EXPECT_EQ(OpenSink("glog://panic").first, &GlogWriter(GlogLevel::kFatal));
  EXPECT_EQ(OpenSink("glog://fatal").first, &GlogWriter(GlogLevel::kFatal));
  EXPECT_EQ(OpenSink("glog://warn").first, &GlogWriter(GlogLevel::kWarning));
  EXPECT_EQ(OpenSink("glog://debug").first, &GlogWriter(GlogLevel::kDebug));
  // An unknown host yields no writer, and the error text shows how the URL was split.
  auto [w, err] = OpenSink("glog://trace");
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(err.text(),
            "unknown glog sink url: &url.URL{Scheme:\"glog\", Opaque:\"\", User:\"\", "
            "Host:\"trace\", Path:\"\", RawQuery:\"\", Fragment:\"\"}");
  EXPECT_TRUE(RegisterSink("glog", &GlogSink));  // only once
}

TEST(WritersTest, SyncAndCloseNeverFail) {
  EXPECT_FALSE(GlogWriter(GlogLevel::kInfo).Sync());
  EXPECT_FALSE(GlogWriter(GlogLevel::kError).Close());
  // The fatal write aborts, so the death test runs it in a child process.
  EXPECT_DEATH(GlogWriter(GlogLevel::kFatal).Write("the end"), "the end");
}

}  // namespace
}  // namespace velantra::utils::ctxlogger
