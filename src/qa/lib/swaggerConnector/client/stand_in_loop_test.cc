// The client's rows against the management stand-in, whose wire table was
// written apart from them: the two tables row by row, then every operation
// on the wire with the stand-in's check on.
#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "qa/lib/restRuntime/testing/samples.h"
#include "qa/lib/swaggerConnector/client/velantra_internal_rest.h"
#include "qa/lib/swaggerConnector/testing/mgmt_stand_in.h"

DECLARE_string(curl_http_default_ssl_ca_cert_file);
DECLARE_string(curl_http_default_connect_to);

namespace velantra::qa::swagger::client {
namespace {

namespace wire = swagger::testing;
using rest::ErrorKind;
using rest::Params;
using rest::Reply;

// Puts a client row into the wire table's terms so both can be formatted and compared as text. The
// row's wrapper name, its `method` field, is not carried over; the HTTP verb becomes the wire
// row's method.
wire::WireRow ToWire(const rest::OpRow& row) {
  wire::WireRow w{.tag = std::string(row.tag), .id = std::string(row.id), .method = std::string(row.http),
                  .path = std::string(row.path)};
  for (const rest::ParamRow& p : row.params) {
    wire::WireParam wp{.name = std::string(p.wire)};
    wp.place = p.place == rest::Place::kPath ? wire::WirePlace::kPath : wire::WirePlace::kQuery;
    // List kinds collapse to their element kind: kI64s becomes kI64, and only the presence below
    // tells a list from a single value. There is no default branch, so a new kind needs its own
    // case here.
    switch (p.kind) {
      case rest::Kind::kI32: case rest::Kind::kI32s: wp.kind = wire::WireKind::kI32; break;
      case rest::Kind::kI64: case rest::Kind::kI64s: wp.kind = wire::WireKind::kI64; break;
      case rest::Kind::kU64: wp.kind = wire::WireKind::kU64; break;
      case rest::Kind::kBool: wp.kind = wire::WireKind::kBool; break;
      case rest::Kind::kText: case rest::Kind::kTexts: wp.kind = wire::WireKind::kText; break;
    }
    wp.presence = p.need == rest::Need::kList       ? wire::WirePresence::kList
                  : p.need == rest::Need::kRequired ? wire::WirePresence::kRequired
                                                    : wire::WirePresence::kOptional;
    w.params.push_back(wp);
  }
  switch (row.body) {
    case rest::BodyKind::kNone: w.body = wire::WireBody::kNone; break;
    case rest::BodyKind::kModel: w.body = wire::WireBody::kModel; break;
    case rest::BodyKind::kModelList: w.body = wire::WireBody::kModelList; break;
    case rest::BodyKind::kBool: w.body = wire::WireBody::kBool; break;
    case rest::BodyKind::kI64Array: w.body = wire::WireBody::kI64Array; break;
    case rest::BodyKind::kOutside: w.body = wire::WireBody::kRecord; break;
  }
  w.body_model = std::string(row.body_model);
  for (const rest::ResponseRow& r : row.responses) {
    wire::WireStatus s{.code = r.status, .model = std::string(r.model), .error = r.error};
    using K = rest::Payload::Kind;
    // A bytes response and an empty one both become kNone, so the row comparison cannot tell the
    // two apart.
    switch (r.payload) {
      case K::kNone: case K::kBytes: s.payload = wire::WirePayload::kNone; break;  // bytes: no JSON payload
      case K::kModel: s.payload = wire::WirePayload::kModel; break;
      case K::kModelList: s.payload = wire::WirePayload::kModelList; break;
      case K::kTexts: s.payload = wire::WirePayload::kTextList; break;
      case K::kAny: s.payload = wire::WirePayload::kAny; break;
    }
    w.statuses.push_back(s);
  }
  return w;
}

// Equal sizes together with a hit for each id mean that neither table holds a row the other lacks,
// as long as ids are unique.
TEST(StandInTableTest, BothTranscriptionsAgreeRowByRow) {
  const wire::WireTable table({wire::AdministrationWireRows()});
  ASSERT_EQ(table.rows().size(), AllOperations().size());
  for (const rest::OpRow* row : AllOperations()) {
    const wire::WireRow* theirs = table.Find(row->id);
    ASSERT_NE(theirs, nullptr) << row->id;
    EXPECT_EQ(wire::FormatWireRow(ToWire(*row)), wire::FormatWireRow(*theirs)) << row->id;
  }
}

class StandInLoopTest : public ::testing::Test {
 protected:
  // The flags are set before the client is built, so they are in place whenever its transport
  // reads them.
  void SetUp() override {
    FLAGS_curl_http_default_ssl_ca_cert_file = stand_in_.ca_file();
    FLAGS_curl_http_default_connect_to = stand_in_.ConnectToList();
    client_ = NewHTTPClient();
  }
  // Call takes the row as an argument, so one tag client can run the rows of all tags;
  // AccessTokens is merely the handle used here.
  Reply Run(const rest::OpRow& row) {
    Params p = rest::testing::SampleParams(row);
    return client_->AccessTokens->Call(row, &p);
  }

  gflags::FlagSaver saver_;
  wire::MgmtStandIn stand_in_;
  std::unique_ptr<VelantraInternalREST> client_;
};

TEST_F(StandInLoopTest, EveryOperation) {
  for (const rest::OpRow* row : AllOperations()) {
    SCOPED_TRACE(row->id);
    const int before = stand_in_.mismatches();
    // The declared success with the stand-in's fixture body.
    Reply r = Run(*row);
    ASSERT_TRUE(r.ok()) << r.error->Error() << " " << (stand_in_.Log().empty() ? "" : stand_in_.Log().back().target);
    // Compares addresses: the reply must point at the row's own first response entry, not at an
    // equal copy.
    EXPECT_EQ(r.result->declared(), &row->responses.front());
    EXPECT_EQ(r.result->Error().rfind("[" + std::string(row->http) + " " + std::string(row->path) + "][", 0), 0u);
    // Undeclared statuses: 418, and a 2xx the row does not declare.
    for (int status : {418, rest::testing::UndeclaredSuccess(*row)}) {
      // Only the status is scripted. The error code in the reply is known here just by its first
      // letter, hence the prefix match below.
      stand_in_.Script(row->id, {.status = status});
      r = Run(*row);
      ASSERT_FALSE(r.ok());
      ASSERT_EQ(r.error->kind, ErrorKind::kDefault) << r.error->Error();
      EXPECT_EQ(r.error->record->Code(), status);
      const std::string text = "[" + std::string(row->http) + " " + std::string(row->path) + "][" +
                               std::to_string(status) + "] " + std::string(row->id) + " default  &{ErrorCode:K";
      EXPECT_EQ(r.error->Error().rfind(text, 0), 0u) << r.error->Error();
    }
    // A body that is not JSON yields kDecode, not the kDefault that an undeclared status gives
    // with a readable body.
    stand_in_.Script(row->id, {.status = 500, .body = std::string("{bad")});
    r = Run(*row);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, ErrorKind::kDecode) << r.error->Error();
    EXPECT_EQ(stand_in_.mismatches(), before) << (stand_in_.Log().empty() ? "" : stand_in_.Log().back().target);
    // One success, two undeclared statuses and one undecodable body make four requests for each
    // id.
    EXPECT_EQ(stand_in_.Count(row->id), 4);
  }
}

}  // namespace
}  // namespace velantra::qa::swagger::client
