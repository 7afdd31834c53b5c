// The schema library's records in the codec's forms, beside protobuf's own
// forms and a copy of the library generated with optimize_for = CODE_SIZE.
// Records: a filled protection job and a filled per-job environment record.
// The JSON forms differ (keys, 64-bit integers), so the JSON pairings are a
// speed baseline, with a bare jsoncpp parse of our output as the floor of
// reading. In the wire pairings "ours" is the library's own code and the
// peer the CODE_SIZE copy, both through the codec. The entity list is 1,000
// generic entity records, each holding one filled entity of another kind.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <json/json.h>

#include "brevast/base/brevast.pb.h"
#include "brevast/base/entity.pb.h"
#include "brevast/base/schema_fill_testing.h"
#include "code_size/brevast/base/brevast.pb.h"
#include "paired.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast {
namespace {

namespace pb = google::protobuf;
using bench::Side;
using Record = std::shared_ptr<const pb::Message>;

// Registers pairings during static initialization; each is a function that builds its records and
// returns two closures, ours and the peer's. Input that a side only reads, such as JSON text or
// wire bytes, is prepared before its closure is made, so it stays out of the timed work. Single
// records go through a helper that repeats the body a fixed number of times, while the entity list
// is walked once per run. Both report how many records they handled. Records are shared between
// closures as pointers to const, so neither side can change the other's input.
constexpr int kBatch = 20;

Record Filled(const std::string& name, int depth) {
  // Held as a mutable message only while it is being filled; the return converts it to a pointer
  // to const.
  std::shared_ptr<pb::Message> m = schema_testing::NewRecord(name);
  schema_testing::Filler(depth).Fill(m.get());
  return m;
}

// The same record as the CODE_SIZE copy's type, read from its wire form.
Record CodeSizeCopy(const pb::Message& m, const pb::Message& copy_prototype) {
  std::shared_ptr<pb::Message> copy(copy_prototype.New());
  // The copy is a different C++ type with its own descriptor, so CopyFrom between the two would
  // fail and the wire bytes are the common ground. A failed parse aborts, since a half-filled copy
  // would make the peer look faster.
  if (!copy->ParseFromString(m.SerializeAsString())) std::abort();
  return copy;
}

// Turns a body that handles one record into a Side that runs it 20 times and returns 20, matching
// the unit "record". The body is moved into the closure, so it must own or share all that it uses.
Side Repeat(std::function<void()> body) {
  return [body = std::move(body)] {
    for (int i = 0; i < kBatch; ++i) body();
    return int64_t{kBatch};
  };
}

Side WriteOurs(Record m) {
  return Repeat([m] {
    // Declared inside the body, so each write grows its string from empty, as the protobuf side
    // does too.
    std::string out;
    (void)schema_codec::WriteJson(*m, &out);
    benchmark::DoNotOptimize(out);
  });
}

Side ReadOurs(Record m) {
  // Written once while the side is being built, so the timed body only reads.
  auto text = std::make_shared<std::string>();
  (void)schema_codec::WriteJson(*m, text.get());
  // The record is captured next to its text because New() on it yields an empty message of the
  // same concrete type, which the body cannot name.
  return Repeat([m, text] {
    std::unique_ptr<pb::Message> back(m->New());
    (void)schema_codec::ReadJson(*text, back.get());
    benchmark::DoNotOptimize(back);
  });
}

// Takes any Message, so the same codec call serves the library's type and the CODE_SIZE copy, and
// the pairing differs only in the generated code behind it.
Side Encode(Record m) {
  return Repeat([m] {
    std::string out;
    (void)schema_codec::Encode(*m, &out);
    benchmark::DoNotOptimize(out);
  });
}

Side Decode(Record m) {
  // Protobuf's own serializer prepares the bytes, and the partial form does not insist on required
  // fields being set.
  auto wire = std::make_shared<std::string>(m->SerializePartialAsString());
  return Repeat([m, wire] {
    std::unique_ptr<pb::Message> back(m->New());
    (void)schema_codec::Decode(*wire, back.get());
    benchmark::DoNotOptimize(back);
  });
}

void Register(const std::string& label, const pb::Message& prototype, const pb::Message& copy_prototype, int depth) {
  const std::string name = prototype.GetTypeName();
  // Captures the type name and depth by value, because the pairing functions that copy this lambda
  // may run after Register has returned. Each pairing makes its own record when it is called, so
  // registering stays cheap.
  auto record = [name, depth] { return Filled(name, depth); };
  bench::RegisterPairing(label + ": JSON write / protobuf MessageToJsonString", "record", [record] {
    Record m = record();
    return std::pair<Side, Side>{WriteOurs(m), Repeat([m] {
                                   std::string out;
                                   (void)pb::util::MessageToJsonString(*m, &out);
                                   benchmark::DoNotOptimize(out);
                                 })};
  });
  bench::RegisterPairing(label + ": JSON read / protobuf JsonStringToMessage", "record", [record] {
    Record m = record();
    // The two libraries write different JSON, so each side is given text from its own writer. The
    // inputs are therefore not byte for byte the same.
    auto theirs = std::make_shared<std::string>();
    (void)pb::util::MessageToJsonString(*m, theirs.get());
    return std::pair<Side, Side>{ReadOurs(m), Repeat([m, theirs] {
                                   std::unique_ptr<pb::Message> back(m->New());
                                   (void)pb::util::JsonStringToMessage(*theirs, back.get());
                                   benchmark::DoNotOptimize(back);
                                 })};
  });
  bench::RegisterPairing(label + ": JSON read / bare jsoncpp parse (floor)", "record", [record] {
    Record m = record();
    // Holds the same record's text in our form, as ReadOurs prepares for itself, so both sides
    // parse equal input and the gap between them is the cost of filling the message.
    auto text = std::make_shared<std::string>();
    (void)schema_codec::WriteJson(*m, text.get());
    return std::pair<Side, Side>{ReadOurs(m), Repeat([text] {
                                   Json::CharReaderBuilder builder;
                                   std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
                                   Json::Value root;
                                   std::string errors;
                                   reader->parse(text->data(), text->data() + text->size(), &root, &errors);
                                   benchmark::DoNotOptimize(root);
                                 })};
  });
  bench::RegisterPairing(label + ": text form / protobuf TextFormat single line", "record", [record] {
    Record m = record();
    return std::pair<Side, Side>{Repeat([m] { benchmark::DoNotOptimize(schema_codec::TextForm(*m)); }),
                                 Repeat([m] {
                                   pb::TextFormat::Printer printer;
                                   // Without this the printer would put each field on a line of
                                   // its own, with indentation.
                                   printer.SetSingleLineMode(true);
                                   std::string out;
                                   printer.PrintToString(*m, &out);
                                   benchmark::DoNotOptimize(out);
                                 })};
  });
  // Kept as a pointer for the later calls. Register's callers pass default_instance() objects,
  // which live as long as the program, so it stays valid.
  const pb::Message* copy = &copy_prototype;
  bench::RegisterPairing(label + ": wire encode SPEED / CODE_SIZE", "record", [record, copy] {
    Record m = record();
    return std::pair<Side, Side>{Encode(m), Encode(CodeSizeCopy(*m, *copy))};
  });
  bench::RegisterPairing(label + ": wire decode SPEED / CODE_SIZE", "record", [record, copy] {
    Record m = record();
    return std::pair<Side, Side>{Decode(m), Decode(CodeSizeCopy(*m, *copy))};
  });
}

using Records = std::shared_ptr<const std::vector<std::unique_ptr<pb::Message>>>;

// 1,000 generic entity records, the kinds in turn.
Records EntityList() {
  auto list = std::make_shared<std::vector<std::unique_ptr<pb::Message>>>();
  const auto* type = EntityProto::descriptor();
  std::vector<const pb::FieldDescriptor*> kinds;
  for (int i = 0; i < type->field_count(); ++i) {
    const auto* f = type->field(i);
    // Scalar fields have no message type, so the null test must come first. Of the message fields,
    // only those whose type is defined under the entities directory count as kinds.
    if (f->message_type() != nullptr && f->message_type()->file()->name().starts_with("brevast/base/entities/")) {
      kinds.push_back(f);
    }
  }
  for (int i = 0; i < 1000; ++i) {
    auto m = std::make_unique<EntityProto>();
    m->set_id(i);
    // Ten records share a parent id: 0 to 9 get 0, and 990 to 999 get 99.
    m->set_parent_id(i / 10);
    m->set_display_name("entity " + std::to_string(i));
    // MutableMessage creates the chosen submessage through reflection, and the filler then works
    // on it in place. The index wraps round after the last kind, so the loop above must have found
    // at least one.
    schema_testing::Filler(3).Fill(m->GetReflection()->MutableMessage(m.get(), kinds[i % kinds.size()]));
    list->push_back(std::move(m));
  }
  return list;
}

// One run is one pass over the list and returns its size, 1,000 here, so no Repeat is needed. Body
// remains its own type, which spares a std::function call per record.
template <typename Body>
Side EachRecord(Records list, Body body) {
  return [list, body] {
    for (const auto& m : *list) body(*m);
    return static_cast<int64_t>(list->size());
  };
}

std::shared_ptr<const std::vector<std::string>> Texts(Records list, bool ours) {
  auto texts = std::make_shared<std::vector<std::string>>();
  for (const auto& m : *list) {
    std::string out;
    // Picks the writer and tests its status in one expression. A failure aborts, so texts always
    // has one entry per record, in list order.
    if (ours ? !schema_codec::WriteJson(*m, &out).ok() : !pb::util::MessageToJsonString(*m, &out).ok()) std::abort();
    texts->push_back(std::move(out));
  }
  return texts;
}

// The flag must match the one given to Texts, because each parser is meant to read its own
// library's form.
Side ReadEach(std::shared_ptr<const std::vector<std::string>> texts, bool ours) {
  return [texts, ours] {
    for (const auto& text : *texts) {
      EntityProto back;
      if (ours) {
        (void)schema_codec::ReadJson(text, &back);
      } else {
        (void)pb::util::JsonStringToMessage(text, &back);
      }
      benchmark::DoNotOptimize(back);
    }
    return static_cast<int64_t>(texts->size());
  };
}

void RegisterEntityList() {
  bench::RegisterPairing("entity list: JSON write / protobuf MessageToJsonString", "record", [] {
    Records list = EntityList();
    return std::pair<Side, Side>{EachRecord(list,
                                            [](const pb::Message& m) {
                                              std::string out;
                                              (void)schema_codec::WriteJson(m, &out);
                                              benchmark::DoNotOptimize(out);
                                            }),
                                 EachRecord(list, [](const pb::Message& m) {
                                   std::string out;
                                   (void)pb::util::MessageToJsonString(m, &out);
                                   benchmark::DoNotOptimize(out);
                                 })};
  });
  bench::RegisterPairing("entity list: JSON read / protobuf JsonStringToMessage", "record", [] {
    Records list = EntityList();
    return std::pair<Side, Side>{ReadEach(Texts(list, true), true), ReadEach(Texts(list, false), false)};
  });
  bench::RegisterPairing("entity list: JSON read / bare jsoncpp parse (floor)", "record", [] {
    auto texts = Texts(EntityList(), true);
    return std::pair<Side, Side>{ReadEach(texts, true), [texts] {
                                   // Unlike in the single-record pairing, the reader is built once
                                   // per run and reused for all the texts, so its setup hardly
                                   // weighs on the result.
                                   Json::CharReaderBuilder builder;
                                   std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
                                   for (const auto& text : *texts) {
                                     Json::Value root;
                                     std::string errors;
                                     reader->parse(text.data(), text.data() + text.size(), &root, &errors);
                                     benchmark::DoNotOptimize(root);
                                   }
                                   return static_cast<int64_t>(texts->size());
                                 }};
  });
}

// The value itself is of no interest: its initializer runs before main and registers every
// pairing, so they are in place when the paired main starts.
const bool kRegistered = [] {
  Register("job", BackupJobProto::default_instance(), velantra_cs::brevast::BackupJobProto::default_instance(), 3);
  Register("env params", EnvBackupParams::default_instance(),
           velantra_cs::brevast::EnvBackupParams::default_instance(), 4);
  RegisterEntityList();
  return true;
}();

}  // namespace
}  // namespace velantra::brevast

VELANTRA_PAIRED_MAIN();
