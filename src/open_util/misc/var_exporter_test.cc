/*
 * Tests the collection of exported variables, the /varz and /tracez pages, and the files written
 * by explicit and failure dumps. Fetch calls the page hooks directly with a request whose send
 * function captures the body, so no server is needed. The dump tests point TEST_OUTPUT_DIR at a
 * temporary directory and look for files by name. Registered providers, tracer components, flags
 * and environment variables are process-wide, so tests use names of their own and put back the
 * settings they change, or change them in a forked child.
 */
#include "open_util/misc/var_exporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/base_op.h"
#include "open_util/misc/mem_tracer.h"
#include "open_util/misc/program.h"
#include "open_util/net/http_default_handlers.h"
#include "open_util/net/http_rpc.h"
#include "open_util/thread/module.h"
#include "open_util/thread/test_runner.h"

// Both flags belong to glog; the tests below change them to steer where dumps and log lines go.
DECLARE_string(log_dir);
DECLARE_bool(logtostderr);

namespace velantra::misc {

VELANTRA_DECLARE_MODULE_INITIALIZER(open_util_misc_base_op);

namespace {

// Serves one diagnostic page through its hook and returns the body.
std::string Fetch(const std::string& uri) {
  auto rpc = net::HttpRpc::CreatePtr(true, 1);
  rpc->request()->set_uri(uri);
  // The send function captures these locals by reference, so the response has to be sent before
  // Fetch returns. Passing a null runner to the /varz hook makes providers without a runner of
  // their own run inline, which meets this.
  std::string body;
  bool sent = false;
  rpc->response()->set_send_func([&](net::HttpRpc::Ptr done) {
    sent = true;
    body = done->response()->body_zcbuf()->ToString();
  });
  // A test for "starts with", so a query string may follow. Every other URI goes to the /tracez
  // hook.
  if (uri.rfind("/varz", 0) == 0) {
    // This hook is null until the variable registry has been used for the first time.
    auto hook = net::HttpServer::HttpDefaultHandlers::g_varz_handler.load();
    EXPECT_NE(nullptr, hook);
    hook(rpc, nullptr);
  } else {
    auto hook = net::HttpServer::HttpDefaultHandlers::g_tracez_handler.load();
    EXPECT_NE(nullptr, hook);
    hook(rpc);
  }
  EXPECT_TRUE(sent) << uri;
  return body;
}

std::string MakeTempDir() {
  // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
  // pointer to a literal. The caller removes the directory.
  char tmpl[] = "/tmp/var_exporter_test.XXXXXX";
  CHECK(mkdtemp(tmpl));
  return tmpl;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class VarExporterTest : public ::testing::Test {
 protected:
  // Only the initializer the pages need (it registers "op_count"): running
  // them all would leave the registry marked as run, and a later test that
  // starts a program in a forked child would then fail.
  static void SetUpTestSuite() { ModuleInitializer_open_util_misc_base_op(); }
};

TEST_F(VarExporterTest, KeysAndValueTexts) {
  const int64_t id = VarExporter::Register(
      "P",
      [](VarExporter::Ptr e) {
        ExportedVariables vars;
        vars.int64_vars = {{"x", 5}};
        vars.double_vars = {{"pi", 3.14159}};
        vars.bool_vars = {{"on", false}};
        vars.string_vars = {{"s", "text"}};
        e->Export("G", vars);
        // Uses the const char* overload. Without it, the literal would convert to bool in
        // preference to std::string, and the stored value would be true.
        e->Export("y", "plain");
      },
      nullptr);
  std::shared_ptr<VarExporterProto> result;
  // Neither the provider nor the caller supplies a runner, so the collection completes inside this
  // call and result is set by the next line.
  VarExporter::GetExportedVariables(
      [&](std::shared_ptr<VarExporterProto> r) { result = r; }, nullptr, "P");
  ASSERT_TRUE(result);
  const auto& map = result->key_value_pair_map();
  // Four values from the group plus the plain one.
  EXPECT_EQ(5u, map.size());
  EXPECT_EQ("5", VarExporter::ValueProtoToString(map.at("P/G/x")));
  EXPECT_EQ("3.14", VarExporter::ValueProtoToString(map.at("P/G/pi")));
  EXPECT_EQ("false", VarExporter::ValueProtoToString(map.at("P/G/on")));
  EXPECT_EQ("\"plain\"", VarExporter::ValueProtoToString(map.at("P/y")));
  VarExporter::Unregister(id);

  // Values built by hand cover the forms that Export does not produce: lists, keyed lists and
  // 128-bit numbers.
  VarExporterProto::ValueProto list;
  list.add_val_vec()->set_val_int64(1);
  list.add_val_vec()->set_val_int64(2);
  EXPECT_EQ("[1, 2]", VarExporter::ValueProtoToString(list));
  VarExporterProto::ValueProto dict;
  dict.add_val_mapkey_vec()->set_val_string("a");
  dict.add_val_vec()->set_val_int64(1);
  EXPECT_EQ("[{\"a\" : 1}]", VarExporter::ValueProtoToString(dict));
  VarExporterProto::ValueProto big;
  // All 128 bits are set, which is -1 in two's complement.
  big.set_val_int64(-1);
  big.set_val_int128_msb(-1);
  EXPECT_EQ("-1", VarExporter::ValueProtoToString(big));
  // A low half with its top bit set does not make a positive value negative.
  const struct {
    // The expected text is msb * 2^64 plus low read as unsigned. For msb 1 and low -1 that is 2^64
    // + (2^64 - 1) = 36893488147419103231; for msb -1 and low INT64_MIN it is -2^64 + 2^63 =
    // -9223372036854775808.
    int64_t msb;
    int64_t low;
    const char* text;
  } kInt128Cases[] = {
      {0, INT64_MIN, "9223372036854775808"},
      {1, -1, "36893488147419103231"},
      {-1, 0, "-18446744073709551616"},
      {-1, INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : kInt128Cases) {
    big.Clear();
    big.set_val_int64(c.low);
    big.set_val_int128_msb(c.msb);
    EXPECT_EQ(c.text, VarExporter::ValueProtoToString(big)) << c.msb;
  }
  // Needed before the unsigned case: the signed field is tested first, so a leftover val_int64
  // would decide the output.
  big.Clear();
  big.set_val_uint64(0);
  big.set_val_uint128_msb(1);
  EXPECT_EQ("18446744073709551616", VarExporter::ValueProtoToString(big));
}

TEST_F(VarExporterTest, CollectionWaitsForProvidersOnTheirRunners) {
  // Holds the provider's closure until RunReady is called, which lets the test look at the
  // collection halfway.
  auto runner = std::make_shared<thread::ManualRunner>();
  const int64_t id = VarExporter::Register(
      "deferred", [](VarExporter::Ptr e) { e->Export("v", int64_t{1}); },
      runner);
  bool done = false;
  VarExporter::GetExportedVariables(
      [&](std::shared_ptr<VarExporterProto> r) {
        done = true;
        EXPECT_EQ(1u, r->key_value_pair_map().count("deferred/v"));
      },
      nullptr, "deferred");
  // The queued closure still owns the exporter, and with it a reference to the collection lock.
  EXPECT_FALSE(done);
  // The provider runs here and drops the last exporter, so the done callback fires inside this
  // call.
  runner->RunReady();
  EXPECT_TRUE(done);
  VarExporter::Unregister(id);

  // Nothing selected: complete before returning.
  bool empty_done = false;
  VarExporter::GetExportedVariables(
      [&](std::shared_ptr<VarExporterProto> r) {
        empty_done = r->key_value_pair_map().empty();
      },
      nullptr, "nobody");
  EXPECT_TRUE(empty_done);
}

// StartImpl does nothing, so a started op does not finish by itself and the test decides when it
// ends by calling Finish. The class name is also the text looked up in the page.
class CountedOp : public BaseOp {
 public:
  explicit CountedOp(std::shared_ptr<const Context> ctx)
      : BaseOp(std::move(ctx)) {}
  void StartImpl() override {}
};

TEST_F(VarExporterTest, VarzPageFormsAndLiveOpCounts) {
  auto ctx = std::make_shared<BaseOp::Context>();
  auto a = std::make_shared<CountedOp>(ctx);
  auto b = std::make_shared<CountedOp>(ctx);
  // Both ops stay unfinished across the fetches below, which is why the expected count is 2 in
  // each output form.
  a->Start([] {});
  b->Start([] {});

  const std::string html = Fetch("/varz?prefix=op_count");
  EXPECT_NE(std::string::npos, html.find("Exported Variables"));
  EXPECT_NE(std::string::npos, html.find("CountedOp"));
  // The count is exported as a string, so the table shows it in quotes.
  EXPECT_NE(std::string::npos, html.find("\"2\""));
  // The parameter is a full provider name without the slash: "op_count/" is compared as
  // "op_count//" and selects nothing.
  EXPECT_EQ(std::string::npos, Fetch("/varz?prefix=op_count/").find("CountedOp"));

  // With both parameters present, /varz answers in JSON.
  const std::string json = Fetch("/varz?prefix=op_count&json=1&proto=1");
  EXPECT_EQ(0u, json.find("{\"keyValuePairMap\":{"));
  EXPECT_NE(std::string::npos, json.find("\"valString\":\"2\""));

  VarExporterProto proto;
  // A bare "proto" without a value is enough to select the wire format.
  ASSERT_TRUE(proto.ParseFromString(Fetch("/varz?prefix=op_count&proto")));
  bool found = false;
  for (const auto& [key, value] : proto.key_value_pair_map()) {
    if (key.find("op_count/") == 0 && key.find("CountedOp") != std::string::npos) {
      found = value.val_string() == "2";
    }
  }
  EXPECT_TRUE(found);
  a->Finish();
  b->Finish();
  // JSON output leaves out an empty map, so a collection without variables is an empty object.
  EXPECT_EQ("{}", Fetch("/varz?prefix=nobody&json"));
}

TEST_F(VarExporterTest, DumpFilesAreNamedByProgramPidAndId) {
  const std::string dir = MakeTempDir();
  // Sends the dumps to the temporary directory; the variable is read in this process, so it must
  // be set before the first dump.
  setenv("TEST_OUTPUT_DIR", dir.c_str(), 1);
  const std::string prefix =
      dir + "/" + Program::ProgramName() + ".vars." + std::to_string(getpid());
  VarExporter::DumpAllExportedVars(7);
  // A negative id gives the file name without an id part.
  VarExporter::DumpAllExportedVars(-1);
  EXPECT_TRUE(Exists(prefix + ".7.html"));
  EXPECT_TRUE(Exists(prefix + ".html"));
  struct stat st;
  ASSERT_EQ(0, stat((prefix + ".html").c_str(), &st));
  // The dump must be readable and writable by its owner only.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  unsetenv("TEST_OUTPUT_DIR");

  // No place to write: nothing happens.
  const std::string saved = FLAGS_log_dir;
  // With TEST_OUTPUT_DIR unset as well, the dump has no directory left to use. The flag is
  // restored because later tests in the process share it.
  FLAGS_log_dir = "";
  VarExporter::DumpAllExportedVars(8);
  FLAGS_log_dir = saved;
  EXPECT_FALSE(Exists(prefix + ".8.html"));
  system(("rm -rf " + dir).c_str());
}

// --- /tracez.

TEST(TracezTest, ComponentsTableAndMachineForms) {
  // Creates the component explicitly, before the first trace, so that its settings are the ones
  // given here.
  MemTracer::CreateComponent("tz_single", {}, nullptr, false, true);
  auto t = MemTracer::CreatePtr("tz_single");
  t->Start("tz op");
  t->Finish(false);

  const std::string page = Fetch("/tracez");
  for (const char* header : {"Components", "Active", "Error", "Finished"}) {
    EXPECT_NE(std::string::npos, page.find(header));
  }
  // The one latency bucket of the component: four links in this order.
  const std::string links = MemTracer::GetComponent("tz_single", false)
                                ->GetBucketLinks(MemTracer::Component::BucketType::kLatencyBase);
  EXPECT_EQ(
      "<a href=\"/tracez?component=tz_single&page=0#tracebanner\">[Hist]</a> "
      "<a href=\"/tracez?component=tz_single&bucket=3#tracebanner\">[Stats]</a> "
      "<a href=\"/tracez?component=tz_single&bucket=4#tracebanner\">[&gt= 0]</a> "
      "<a href=\"/tracez?component=tz_single&bucket=2#tracebanner\">[All]</a> ",
      links);
  // The only trace of tz_single has finished by now, so none is counted as active.
  EXPECT_NE(std::string::npos, page.find("[0 active]"));

  // The precedence is the reverse of /varz: with both parameters present, /tracez answers in the
  // wire format.
  MemTracerProto proto;
  ASSERT_TRUE(proto.ParseFromString(Fetch("/tracez?proto&json")));
  EXPECT_EQ(1u, proto.component_value_map().count("tz_single"));
  EXPECT_EQ(0u, Fetch("/tracez?json=x").find("{\"componentValueMap\":{"));
}

TEST(TracezTest, ViewsChosenByQuery) {
  auto t = MemTracer::CreatePtr("tz_views");
  t->Start("traced op");
  // The trace_id query below finds the trace through this attribute.
  t->SetAttr("trace_id", "5");
  t->Finish(false);
  const std::string by_id = Fetch("/tracez?trace_id=5");
  EXPECT_NE(std::string::npos, by_id.find("trace_id page"));
  EXPECT_NE(std::string::npos, by_id.find("traces in tz_views [All traces]"));
  // A trace_id combined with a bucket, or a negative trace_id, must not lead to the trace_id page.
  for (const char* bad : {"/tracez?trace_id=5&bucket=3", "/tracez?trace_id=-1",
                          "/tracez?trace_id=5&bucket=-1"}) {
    EXPECT_EQ(std::string::npos, Fetch(bad).find("trace_id page")) << bad;
  }
  // %2B is the URL encoding of "+", so the component asked for is "+all". Bucket 4 is refused
  // there, although the same bucket works for the single component tz_views further down.
  EXPECT_NE(std::string::npos,
            Fetch("/tracez?component=%2Ball&bucket=4")
                .find("Invalid bucket type for all components: 4"));
  EXPECT_NE(std::string::npos,
            Fetch("/tracez?component=%2Ball&page=1").find("Invalid page id: 1"));
  EXPECT_NE(std::string::npos, Fetch("/tracez?component=,&page=0")
                                   .find("A specific component must be specified"));
  const std::string latency = Fetch("/tracez?component=tz_views&bucket=4");
  EXPECT_NE(std::string::npos, latency.find("traces in tz_views"));
  // When finished and active are both requested, the active view is expected.
  EXPECT_NE(std::string::npos, Fetch("/tracez?finished&active").find("[active]"));
  // Histograms of a component that does not export metrics are off.
  EXPECT_NE(std::string::npos, Fetch("/tracez?component=tz_views&page=0")
                                   .find("Histograms disabled for component."));
}

TEST(TracezTest, FailureDumpWritesOneFilePerPage) {
  // Installing is once per process: a repeated run finds it done.
  const bool installed_before = MemTracer::IsDumpTracesOnFailureInstalled();
  const std::string dir = MakeTempDir();
  setenv("TEST_OUTPUT_DIR", dir.c_str(), 1);
  // A hung op id makes the dump write one extra file, with the id 5 in its name. It is
  // process-wide, so it is set back to -1 right after the dump.
  MemTracer::SetHungOpTraceId(5);
  MemTracer::DumpAllActiveAndFinishedTraces(17);
  MemTracer::SetHungOpTraceId(-1);
  const std::string p = Program::ProgramName();
  const std::string pid = std::to_string(getpid());
  for (const std::string& file :
       {p + ".active_mem_traces." + pid + ".17.html",
        p + ".finished_mem_traces." + pid + ".17.html",
        p + ".histogram_mem_traces." + pid + ".17.html",
        p + ".trace_id_mem_traces.5." + pid + ".17.html"}) {
    EXPECT_TRUE(Exists(dir + "/" + file)) << file;
  }
  // The error view gets no file of its own in this dump.
  EXPECT_FALSE(Exists(dir + "/" + p + ".error_mem_traces." + pid + ".17.html"));
  unsetenv("TEST_OUTPUT_DIR");
  system(("rm -rf " + dir).c_str());

  // Dumping does not install the dump as a failure functor.
  EXPECT_EQ(installed_before, MemTracer::IsDumpTracesOnFailureInstalled());
  MemTracer::DumpTracesOnFailure();
  EXPECT_TRUE(MemTracer::IsDumpTracesOnFailureInstalled());
}

TEST(TracezTest, FatalCheckDumpsTracesAndVariablesBeforeAborting) {
  // The fast style forks and runs the body in the child, so the environment, flags and functors
  // set there do not reach this process.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Created before the fork, so the parent knows the path and can inspect the files after the
  // child has died.
  const std::string dir = MakeTempDir();
  auto body = [&] {
    setenv("TEST_OUTPUT_DIR", dir.c_str(), 1);
    // EXPECT_DEATH matches against the child's stderr, so the log lines have to go there.
    FLAGS_logtostderr = true;
    Program::InitLoggingAndFailureHandler();
    MemTracer::DumpTracesOnFailure();
    VarExporter::DumpVarsOnFailure();
    // Left unfinished on purpose of the check below: the op must still be active when the failure
    // functors dump the traces.
    auto t = MemTracer::CreatePtr("dying_component");
    t->Start("op in flight at the crash");
    CHECK(false) << "dying";
  };
  // The number of functors is left open, and the middle group lets the match span the lines logged
  // between the two messages.
  EXPECT_DEATH(body(), "Running [0-9]+ failure functors(.|\n)*Finished calling all failure functors");
  std::string listing;
  {
    // The -A option lists names that begin with a dot, which a plain ls hides.
    FILE* ls = popen(("ls -A " + dir).c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), ls)) > 0) listing.append(buf, n);
    pclose(ls);
  }
  EXPECT_NE(std::string::npos, listing.find(".active_mem_traces.")) << listing;
  EXPECT_NE(std::string::npos, listing.find(".vars.")) << listing;
  // Without Init the program name is empty: the names start with a dot.
  std::string grep = "grep -q 'op in flight at the crash' " + dir + "/.*active_mem_traces*";
  // grep exits with 0 only when it finds the text, which proves that the dump holds the op that
  // was running at the crash.
  EXPECT_EQ(0, system(grep.c_str()));
  system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace velantra::misc
