/*
 * Checks what BinaryLog::Printer writes to stdout, which files it takes and which handler gets a
 * record, by running it over small logs on disk. The fixture first has protoc build the descriptor
 * set from which the printer learns the message types. Logs come from a real BinaryLog::Writer and
 * are then renamed, because creation time, time zone offset and pid are taken from the file name.
 * The expected lines and events therefore follow from the name and the record times a test
 * chooses.
 */
#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/storage/binary_log.h"
#include "open_util/storage/binary_log.pb.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/storage/write_ahead_log.pb.h"

namespace velantra::storage {
namespace {

// A descriptor set as protoc writes it, of the storage schemas.
class BinaryLogPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desc_set_ = dir_.File("storage.desc");
    // The shell finds protoc through PATH. With --include_imports the set also holds the imported
    // files, so it can be resolved on its own.
    const std::string cmd = std::string("protoc --proto_path=") + VELANTRA_SOURCE_DIR +
                            " --include_imports --descriptor_set_out=" + desc_set_ +
                            " open_util/storage/write_ahead_log.proto open_util/storage/binary_log.proto";
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an absent
    // set.
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }

  BinaryLog::Printer::Params MakeParams() {
    BinaryLog::Printer::Params p;
    p.protofile_desc_set_path = desc_set_;
    // One component keeps the last part of a name: velantra.storage.WriteAheadLogRecord prints as
    // WriteAheadLogRecord.
    p.num_type_name_components = 1;
    return p;
  }

  // A log file named as a writer of `base` in process `pid` created at
  // `time_text` would name it, holding records of the given times: each a
  // WriteAheadLogRecord header and 42 raw bytes.
  std::string MakeFile(const std::string& base, const std::string& time_text, int pid,
                       const std::vector<int64_t>& times) {
    BinaryLog::Writer::Params p = TestWriterParams(dir_.File("tmp_" + base));
    std::string written;
    {
      BinaryLog::Writer writer(p);
      for (int64_t t : times) {
        auto r = std::make_shared<BinaryLog::Record>();
        r->time_usecs = t;
        WriteAheadLogRecord hdr;
        // Header and record carry the same time, so a test can work out the expected text from one
        // number.
        hdr.set_logical_timestamp(t);
        r->AppendElement(hdr);
        r->AppendElement(std::string(42, 'x'));
        writer.Write(BinaryLog::Record::PtrConst(r));
      }
      // The path is asked for while the writer exists; the rename waits until the scope has
      // destroyed it.
      written = writer.current_log_file_path();
    }
    // For prog, 20210302-140000-GMT+0000 and pid 100 this gives
    // prog.h.u.log.BINARY.20210302-140000-GMT+0000.100. A second call with the same three values
    // would replace the first file.
    const std::string name = dir_.File(base + ".h.u.log.BINARY." + time_text + "." + std::to_string(pid));
    if (written.empty()) {
      WriteFileOrDie(name, "");
    } else {
      CHECK_EQ(rename(written.c_str(), name.c_str()), 0);
    }
    return name;
  }

  std::string Print(BinaryLog::Printer* printer, const std::vector<std::string>& paths) {
    testing::internal::CaptureStdout();
    printer->Process(paths);
    // Moves what stdio still buffers into the capture before it is read back.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  TempDir dir_;
  std::string desc_set_;
};

TEST_F(BinaryLogPrinterTest, GenericLinesOfTypedAndRawElements) {
  // The record time is 13:05:09 UTC. The line shows 14:05:09 because the printer applies the +0100
  // of the file name, not the zone of the machine.
  const std::string f = MakeFile("prog", "20210302-140509-GMT+0100", 100, {1614690309000000});
  BinaryLog::Printer printer(MakeParams());
  EXPECT_EQ(Print(&printer, {f}),
            "2021/03/02-14:05:09 WriteAheadLogRecord=[ logical_timestamp: 1614690309000000 ] data=42\n");

  auto p2 = MakeParams();
  p2.num_type_name_components = 2;
  // The limit counts characters of the element text: "logical_ti" is ten long, and the dots come
  // on top.
  p2.max_element_print_length = 10;
  BinaryLog::Printer short_printer(p2);
  EXPECT_EQ(Print(&short_printer, {f}),
            "2021/03/02-14:05:09 storage.WriteAheadLogRecord=[ logical_ti... ] data=42\n");
  auto p3 = MakeParams();
  p3.num_type_name_components = 5;  // more than the name has: printed whole
  BinaryLog::Printer long_printer(p3);
  // The leading space in the search text shows that nothing stands before the first component.
  EXPECT_NE(Print(&long_printer, {f}).find(" velantra.storage.WriteAheadLogRecord=[ "),
            std::string::npos);
}

TEST_F(BinaryLogPrinterTest, OrdersPrunesAndFlushesByProgramAndTime) {
  const std::string t1 = "20210302-140000-GMT+0000", t2 = "20210302-140100-GMT+0000",
                    t3 = "20210302-140200-GMT+0000";
  const int64_t base = 1614693600;  // 14:00:00 UTC
  // Each record lies one second after the creation time in its file's name. The first two files
  // share pid 100, the third has pid 200.
  const std::string f1 = MakeFile("prog", t1, 100, {(base + 1) * 1000000});
  const std::string f2 = MakeFile("prog", t2, 100, {(base + 61) * 1000000});
  const std::string f3 = MakeFile("prog", t3, 200, {(base + 121) * 1000000});
  ASSERT_EQ(symlink(f3.c_str(), dir_.File("prog.log.BINARY").c_str()), 0);
  auto params = MakeParams();
  params.start_time_usecs = (base + 90) * 1000000;  // between T2 and T3
  BinaryLog::Printer printer(params);
  // f1 goes because f2, of the same pid, took over at base + 60, before the window opens at base +
  // 90. f2 has no successor under pid 100 and may reach into the window. The link resolves to f3,
  // which is kept once, and the result is sorted though the input is not.
  const auto pruned = printer.PruneLogPaths({f3, f1, dir_.File("prog.log.BINARY"), f2});
  ASSERT_EQ(pruned.size(), 2u);
  EXPECT_EQ(pruned[0].first, f2);
  EXPECT_EQ(pruned[1].first, f3);

  std::vector<std::string> events;
  printer.RegisterRecordHandler(
      "velantra.", [&](const BinaryLog::Record::PtrConst& r) { events.push_back("record " + std::to_string(r->time_usecs / 1000000 - base)); },
      [&] { events.push_back("flush"); });
  LogCapture capture;
  // The first flush belongs to the step from pid 100 to 200, the second to the end of the list.
  // The path "junk" has no well-formed log name and accounts for the skip message.
  Print(&printer, {f1, f2, f3, dir_.File("prog.log.BINARY"), dir_.File("junk")});
  // f2's record is before the window; f3 after the pid change.
  EXPECT_EQ(events, (std::vector<std::string>{"flush", "record 121", "flush"}));
  EXPECT_NE(capture.text().find("Skipping log path "), std::string::npos);

  auto late = MakeParams();
  // The window ends at 14:00:30, before f2 and f3 were created, so f1 alone remains.
  late.end_time_usecs = (base + 30) * 1000000;
  BinaryLog::Printer late_printer(late);
  EXPECT_EQ(late_printer.PruneLogPaths({f1, f2, f3}).size(), 1u);
  // A cycle of links is given up on.
  ASSERT_EQ(symlink("b", dir_.File("a").c_str()), 0);
  // Relative targets resolve in the directory of the link, so a leads to b and b back to a.
  ASSERT_EQ(symlink("a", dir_.File("b").c_str()), 0);
  EXPECT_TRUE(late_printer.PruneLogPaths({dir_.File("a")}).empty());
}

TEST_F(BinaryLogPrinterTest, HandlerRegistryPicksTheLongestPrefix) {
  BinaryLog::Printer printer(MakeParams());
  std::vector<std::string> hits;
  // The tag is captured by value because the parameter is gone once this call returns, while the
  // printer keeps the inner lambda.
  auto handler = [&hits](std::string tag) {
    return [&hits, tag](const BinaryLog::Record::PtrConst&) { hits.push_back(tag); };
  };
  printer.RegisterRecordHandler("velantra.", handler("velantra."), nullptr);
  printer.RegisterRecordHandler("velantra.storage.WriteAhead", handler("long"), nullptr);
  const std::string f = MakeFile("prog", "20210302-140000-GMT+0000", 1, {5});
  BinaryLogRecordProto other;
  BinaryLog::Writer::Params wp = TestWriterParams(dir_.File("two"));
  std::string two;
  {
    BinaryLog::Writer writer(wp);
    writer.Write(int64_t{6}, other);
    auto bare = std::make_shared<BinaryLog::Record>();
    // Seven microseconds show up as the fraction .000007; the whole seconds of the first test
    // print without one.
    bare->time_usecs = 7;
    writer.Write(BinaryLog::Record::PtrConst(bare));
    two = writer.current_log_file_path();
  }
  const std::string out = Print(&printer, {f, two});
  EXPECT_EQ(hits, (std::vector<std::string>{"long", "velantra."}));
  // The record without elements goes to the generic handler: its time alone.
  EXPECT_NE(out.find(".000007\n"), std::string::npos) << out;

  auto strict = MakeParams();
  // Registering a handler is still accepted, but the record takes the generic path and the handler
  // stays unused.
  strict.allow_custom_record_handlers = false;
  BinaryLog::Printer strict_printer(strict);
  bool custom = false;
  strict_printer.RegisterRecordHandler("velantra.", [&](const BinaryLog::Record::PtrConst&) { custom = true; }, nullptr);
  EXPECT_NE(Print(&strict_printer, {f}).find("WriteAheadLogRecord=[ "), std::string::npos);
  EXPECT_FALSE(custom);

  // An empty list still flushes once.
  int flushes = 0;
  // The two earlier registrations passed a null flush callback, so the count comes from this one
  // alone.
  printer.RegisterRecordHandler("x", handler("x"), [&flushes] { ++flushes; });
  EXPECT_EQ(Print(&printer, {}), "");
  EXPECT_EQ(flushes, 1);
}

TEST_F(BinaryLogPrinterTest, UnparsableElementsPrintError) {
  TempDir d;
  BinaryLog::Writer::Params wp = TestWriterParams(d.File("bad"));
  std::string path;
  {
    BinaryLog::Writer writer(wp);
    auto r = std::make_shared<BinaryLog::Record>();
    r->time_usecs = 0;
    // Claimed to be a header, but without its required field.
    r->AppendElement(WriteAheadLogRecord::descriptor(), ZeroCopyBuffer::FromString(""));
    writer.Write(BinaryLog::Record::PtrConst(r));
    path = writer.current_log_file_path();
  }
  BinaryLog::Printer printer(MakeParams());
  LogCapture capture;
  // The line is printed all the same, with Error in place of the message text. The log message
  // carries the full type name, while stdout shows the shortened one.
  EXPECT_NE(Print(&printer, {path}).find("WriteAheadLogRecord=[ Error ] ]"), std::string::npos);
  EXPECT_NE(capture.text().find("Unable to parse element protobuf with type velantra.storage.WriteAheadLogRecord"),
            std::string::npos);
}

}  // namespace
}  // namespace velantra::storage
