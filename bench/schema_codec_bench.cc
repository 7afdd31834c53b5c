// Schema codec beside protobuf's own forms on a filled record of the
// sample schemas. The JSON forms differ (keys, 64-bit integers), so the
// JSON pairings are a speed baseline, with a bare jsoncpp parse of our
// output as the floor of reading.

#include <memory>
#include <string>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <json/json.h>

#include "paired.h"
#include "util/base/schema_codec/codec_sample_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::schema_codec {
namespace {

using bench::Side;
using codec_sample::BackupJobProto;

// Repetitions of the body in one turn. Repeat also returns this number as the item count, so
// changing it keeps the per-record figures comparable.
constexpr int kBatch = 200;

// Builds the shared record on the first call and keeps it for the life of the process. The result
// is const; a pairing that needs other content has to copy it.
const BackupJobProto& FilledJob() {
  static const BackupJobProto* const kJob = [] {
    // Registration sits inside the one-time initialiser, so it happens once and before any pairing
    // here uses the codec: each of them fetches this record first.
    RegisterSampleSchemas();
    auto* job = new BackupJobProto;
    // This is 2^53 + 1, which a double cannot hold. A JSON path that went through double would
    // turn it into 9007199254740992.
    job->set_job_id(9007199254740993);
    job->set_name("nightly backup of the file servers");
    job->set_deletion_status(BackupJobProto::kNotDeleted);
    // 2^50 needs more than 32 bits, so the 64-bit path is exercised here too.
    job->set_total_bytes(1ULL << 50);
    job->set_priority(3);
    // The setter marks the field as present even though the value is false, so it is still there
    // to be written.
    job->set_is_paused(false);
    job->set_cookie(std::string(64, '\x5a'));
    job->set_view_name("view-1");
    job->set_ratio(0.75);
    job->set_subnet_type(codec_sample::SubnetType::kPrivate);
    // Gives 64 distinct ids, from 1000000 up to 1000000 + 63 * 37 = 1002331, so the record has a
    // long run of repeated numbers.
    for (int i = 0; i < 64; ++i) job->add_source_ids(1000000 + i * 37);
    for (int i = 0; i < 16; ++i) {
      auto* range = job->add_exclusion_ranges();
      // Each range starts one after the previous and spans 3600000, so all sixteen overlap but no
      // two are equal.
      range->set_start_time(1700000000000000 + i);
      range->set_end_time(1700000003600000 + i);
      // Entries are added as repeated messages with a key and a value. The keys label-0 to
      // label-15 are distinct, so there are no duplicates to settle.
      auto* entry = job->add_label_map();
      entry->set_key("label-" + std::to_string(i));
      entry->set_value("value with some text " + std::to_string(i));
      job->add_tags("tag-" + std::to_string(i));
    }
    job->mutable_snapshot()->set_start_time_usecs(1700000000000000);
    job->mutable_snapshot()->set_name("snap");
    job->mutable_connector()->set_type(codec_sample::ConnectorParams::kHyperV);
    job->mutable_connector()->set_endpoint("10.0.0.1:443");
    return job;
  }();
  return *kJob;
}

// Turns a single pass into a side of kBatch passes. Both sides go through std::function, so the
// call overhead is equal, and std::function requires what it holds to be copyable, hence the
// shared_ptr captures further down.
Side Repeat(std::function<void()> body) {
  return [body = std::move(body)] {
    for (int i = 0; i < kBatch; ++i) body();
    return int64_t{kBatch};
  };
}

VELANTRA_PAIRING("JSON write / protobuf MessageToJsonString", "record", [] {
  const BackupJobProto& job = FilledJob();
  // Capturing job by reference binds to the static record and not to the local name, so the lambda
  // stays valid after this factory returns. A capture by value would copy the whole record.
  return std::pair<Side, Side>{Repeat([&job] {
                                 // A new string in each pass means its growth is paid for every
                                 // time, on this side and on the peer's.
                                 std::string out;
                                 (void)WriteJson(job, &out);
                                 benchmark::DoNotOptimize(out);
                               }),
                               Repeat([&job] {
                                 std::string out;
                                 (void)google::protobuf::util::MessageToJsonString(job, &out);
                                 benchmark::DoNotOptimize(out);
                               })};
});

VELANTRA_PAIRING("JSON read / protobuf JsonStringToMessage", "record", [] {
  // Each reader gets text from its own writer, as the two JSON forms differ. Both texts are made
  // once here, outside the timed part.
  auto ours = std::make_shared<std::string>();
  auto theirs = std::make_shared<std::string>();
  (void)WriteJson(FilledJob(), ours.get());
  (void)google::protobuf::util::MessageToJsonString(FilledJob(), theirs.get());
  return std::pair<Side, Side>{Repeat([ours] {
                                 // Starts from an empty message, so no storage is carried over
                                 // from the last pass.
                                 BackupJobProto m;
                                 (void)ReadJson(*ours, &m);
                                 benchmark::DoNotOptimize(m);
                               }),
                               Repeat([theirs] {
                                 BackupJobProto m;
                                 (void)google::protobuf::util::JsonStringToMessage(*theirs, &m);
                                 benchmark::DoNotOptimize(m);
                               })};
});

VELANTRA_PAIRING("JSON read / bare jsoncpp parse of the same text (floor)", "record", [] {
  // One text serves both sides here. Ours has to fill a typed message from it, while jsoncpp stops
  // at a generic tree, so the ratio shows what the schema work adds.
  auto text = std::make_shared<std::string>();
  (void)WriteJson(FilledJob(), text.get());
  return std::pair<Side, Side>{Repeat([text] {
                                 BackupJobProto m;
                                 (void)ReadJson(*text, &m);
                                 benchmark::DoNotOptimize(m);
                               }),
                               Repeat([text] {
                                 // Builder and reader are made in each pass and are therefore part
                                 // of the floor.
                                 Json::CharReaderBuilder builder;
                                 std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
                                 Json::Value root;
                                 std::string errors;
                                 reader->parse(text->data(), text->data() + text->size(), &root,
                                               &errors);
                                 benchmark::DoNotOptimize(root);
                               })};
});

VELANTRA_PAIRING("text form / protobuf TextFormat single line", "record", [] {
  const BackupJobProto& job = FilledJob();
  return std::pair<Side, Side>{Repeat([&job] { benchmark::DoNotOptimize(TextForm(job)); }),
                               Repeat([&job] {
                                 // The printer is set up in each pass, so its small set-up cost is
                                 // included. Without single-line mode it would put each field on a
                                 // line of its own.
                                 google::protobuf::TextFormat::Printer printer;
                                 printer.SetSingleLineMode(true);
                                 std::string out;
                                 printer.PrintToString(job, &out);
                                 benchmark::DoNotOptimize(out);
                               })};
});

VELANTRA_PAIRING("wire encode, own writer / generated serialisation", "record", [] {
  const BackupJobProto& job = FilledJob();
  return std::pair<Side, Side>{Repeat([&job] {
                                 std::string out;
                                 (void)Encode(job, &out);
                                 benchmark::DoNotOptimize(out);
                               }),
                               Repeat([&job] {
                                 std::string out;
                                 // The partial form skips the check for required fields, so the
                                 // generated side is timed on encoding without that check.
                                 job.SerializePartialToString(&out);
                                 benchmark::DoNotOptimize(out);
                               })};
});

VELANTRA_PAIRING("wire encode with extension data, own writer / generated", "record", [] {
  // A private copy: extensions set on the shared record would change the input of the other
  // pairings.
  auto job = std::make_shared<BackupJobProto>(FilledJob());
  job->MutableExtension(codec_sample::ext::JobExtras::job_extras)->set_level(2);
  // FilledJob has already set the snapshot, so this adds to it. With one extension at the top
  // level and one inside a nested message, the encoder meets extension data at both depths.
  job->mutable_snapshot()
      ->MutableExtension(codec_sample::ext::VMwareSnapshot::vmware_snapshot)
      ->set_moref("vm-12");
  return std::pair<Side, Side>{Repeat([job] {
                                 std::string out;
                                 (void)Encode(*job, &out);
                                 benchmark::DoNotOptimize(out);
                               }),
                               Repeat([job] {
                                 std::string out;
                                 job->SerializePartialToString(&out);
                                 benchmark::DoNotOptimize(out);
                               })};
});

VELANTRA_PAIRING("wire decode with pre-scan / generated parse", "record", [] {
  // The generated serialiser makes the bytes, so both decoders get identical input and our own
  // encoder has no influence on this pairing.
  auto wire = std::make_shared<std::string>(FilledJob().SerializePartialAsString());
  return std::pair<Side, Side>{Repeat([wire] {
                                 BackupJobProto m;
                                 (void)Decode(*wire, &m);
                                 benchmark::DoNotOptimize(m);
                               }),
                               Repeat([wire] {
                                 BackupJobProto m;
                                 // The partial parse accepts a message that lacks required fields,
                                 // in line with the partial serialisation that made the bytes.
                                 m.ParsePartialFromString(*wire);
                                 benchmark::DoNotOptimize(m);
                               })};
});

}  // namespace
}  // namespace velantra::schema_codec

VELANTRA_PAIRED_MAIN();
