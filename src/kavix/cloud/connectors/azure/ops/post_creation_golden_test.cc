// The post-creation scripts of each layout against golden files: the lines,
// their quoting, the done markers, and secrets only as references to run
// parameters. UPDATE_GOLDEN=1 rewrites the files.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/create_velantra_cluster_op.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"

namespace velantra::kavix::cloud::azure {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing golden file shows up as a
// failed comparison. Binary mode keeps the bytes as they are.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PostCreationGoldenTest, ScriptPerLayout) {
  testing::AzureTestEnv env;
  // Builds the same cluster for each case and varies only the layout, the storage key and the
  // key-management server, so differences between golden files come from those three.
  auto params = [&env](CloudClusterInfo::Type type, bool with_key, bool with_kms) {
    CreateVelantraClusterOp::Params p;
    p.op_context = env.NewOpContext(env.NewRunner());
    p.progress_reporter = [](std::string) {};
    p.private_ips = {"127.0.0.10", "127.0.0.11", "127.0.0.12"};
    p.cluster_name = "velantra1";
    p.cluster_type = type;
    auto t = std::make_shared<CreateVelantraClusterOp::ExternalTargetParams>();
    t->storage_account_name = "tier1";
    // The space and the $(...) here, and the apostrophe in the target name below, would be split
    // or run by a shell if the script did not quote them.
    t->storage_container_name = "spill $(bucket)";
    // The client id is set in every case, so leaving out the key is what selects the managed
    // identity case.
    if (with_key) t->storage_access_key = "S3cretKey/+==";
    t->managed_identity_client_id = "0000-client";
    t->target_name = "CloudTier Target's";
    p.external_target_params = t;
    if (with_kms) {
      auto k = std::make_shared<CreateVelantraClusterOp::AzureKMSCreateParams>();
      k->kms_key_name = "kms key";
      k->key_vault_url = "https://vault1.vault.azure.net/";
      k->keyvault_key_name = "key1";
      p.azure_kms_create_params = k;
    }
    return p;
  };
  struct Case {
    const char* golden;
    CloudClusterInfo::Type type;
    bool with_key;
    bool with_kms;
  } cases[] = {
      {"xlarge", CloudClusterInfo::kXLarge, true, false},
      {"nextgen", CloudClusterInfo::kNextGen, true, false},
      {"nextgen_managed_identity", CloudClusterInfo::kNextGen, false, false},
      {"nextgen_kms", CloudClusterInfo::kNextGen, false, true},
  };
  const bool update = getenv("UPDATE_GOLDEN") != nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    CreateVelantraClusterOp op(params(c.type, c.with_key, c.with_kms));
    // The scripts in the order they run; with a key-management server its
    // id, read from the first run's output, goes into the second.
    std::vector<std::vector<CreateVelantraClusterOp::Command>> runs;
    if (c.type == CloudClusterInfo::kXLarge) {
      op.XLCommands(&runs.emplace_back());
    } else if (c.with_kms) {
      // The server has to be created first because its id is an argument of the second run; 42
      // plays that id here, and 0 is passed when there is no server.
      op.KMSCommand(&runs.emplace_back());
      op.NGKWZCommand(42, &runs.emplace_back());
    } else {
      op.NGKWZCommand(0, &runs.emplace_back());
    }
    std::string text;
    for (const auto& run : runs) {
      text += "# ----- run\n";
      for (const auto& line : CreateVelantraClusterOp::Script(run)) text += line + "\n";
    }
    // The key is searched for without its "/+==" ending, so it is found even if escaping changed
    // those characters.
    for (const char* secret : {"S3cretKey", "quimb842", "vrelk"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    const fs::path golden =
        fs::path(AZURE_OPS_TESTDATA) / (std::string("post_creation_") + c.golden + ".golden");
    // The temporary stream closes at the end of this statement, so the comparison below reads the
    // text just written. The search for secrets has already run and applies in update mode too.
    if (update) std::ofstream(golden, std::ios::binary) << text;
    EXPECT_EQ(text, ReadFile(golden)) << golden;
  }
}

// A piped line whose first command says on its error output that the
// cluster cannot be reached is not marked done, and stops the lines after.
TEST(PostCreationGoldenTest, UnreachableOnErrorOutputOfAPipedLine) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/post_creation_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // Stands in for the command line tool: it prints nothing on standard output, only the message on
  // error output, and fails.
  std::ofstream(dir + "/ivra_cli") << "#!/bin/sh\necho 'Unable to connect to server' >&2\nexit 1\n";
  ::chmod((dir + "/ivra_cli").c_str(), 0755);
  const std::string saved = FLAGS_velantra_azure_ivra_cli_file_path;
  FLAGS_velantra_azure_ivra_cli_file_path = dir + "/ivra_cli";
  testing::AzureTestEnv env;
  CreateVelantraClusterOp::Params p;
  p.op_context = env.NewOpContext(env.NewRunner());
  p.progress_reporter = [](std::string) {};
  p.cluster_type = CloudClusterInfo::kXLarge;
  auto t = std::make_shared<CreateVelantraClusterOp::ExternalTargetParams>();
  t->target_name = "t1";
  p.external_target_params = t;
  CreateVelantraClusterOp op(p);
  std::vector<CreateVelantraClusterOp::Command> commands;
  op.XLCommands(&commands);
  // In a plain sh pipeline the exit status is that of the last command, so head hides the tool's
  // failure and the script has to notice the message itself.
  commands.erase(commands.begin());  // "xl2" onwards: piped into head
  // The flag can be restored already, since the commands hold the path from when they were built.
  FLAGS_velantra_azure_ivra_cli_file_path = saved;
  std::string script;
  for (const auto& line : CreateVelantraClusterOp::Script(commands)) script += line + "\n";
  // Prints the script's own variable after its last line, to show that the failure was recorded.
  script += "echo \"U=$U\"\n";
  std::ofstream(dir + "/script.sh") << script;
  // TMPDIR puts the done markers inside the test's directory. popen captures standard output only,
  // so the message is found below only if the script passes the tool's error output on to it.
  FILE* f = popen(("TMPDIR='" + dir + "' sh '" + dir + "/script.sh'").c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof(buf), f) != nullptr) out += buf;
  // A failed command does not abort the script: it reaches the echo and exits with 0.
  EXPECT_EQ(pclose(f), 0);
  EXPECT_NE(out.find("Unable to connect to server"), std::string::npos) << out;
  EXPECT_NE(out.find("U=1"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir + "/velantra-post-create/xl2"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
