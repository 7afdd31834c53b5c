/*
 * Fetches the cluster configuration by running an external script through sudo and parsing what it
 * leaves in a temporary file. The path is made first, the script fills it, and the bytes are then
 * tried as protobuf text and after that as the binary form. Each failure returns an error beside
 * an empty record.
 */
#include "util/hal/cluster_config_dump.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>

#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/node_root.h"

DEFINE_string(cluster_config_dump_script, "/home/velantra/software/trevo/bin/gt.sh",
              "Script that writes the current cluster configuration into the file named by its "
              "argument.");

namespace velantra::hal {
namespace {

constexpr int kDumpTimeoutSecs = 120;

}  // namespace

std::pair<configs::ClusterConfigProto, utils::Err> GetClusterConfig() {
  configs::ClusterConfigProto config;
  std::string dir = utils::NodePath("/tmp") + "/cluster-config.XXXXXX";
  // mkdtemp replaces the X's in place, so dir holds the real name only after this call. The
  // cleanup object and the file path below both depend on that.
  if (!::mkdtemp(dir.data())) {
    return {config, utils::Err("make a directory for the cluster configuration: " +
                               std::string(std::strerror(errno)))};
  }
  struct RemoveDir {
    std::string path;
    ~RemoveDir() {
      // With an error code remove_all reports failure without throwing, which a destructor must
      // not do.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove_dir{dir};
  std::string file = dir + "/config.XXXXXX";
  const int fd = ::mkstemp(file.data());  // 0600
  if (fd < 0) {
    return {config, utils::Err("make a file for the cluster configuration: " +
                               std::string(std::strerror(errno)))};
  }
  ::close(fd);
  // The dump script writes as root into the file we own.
  utils::ExecResult r =
      utils::SudoTimedExecute(kDumpTimeoutSecs, FLAGS_cluster_config_dump_script, {file});
  if (r.err) return {config, r.err};
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {config, utils::Err("read the cluster configuration: " + std::string(std::strerror(errno)))};
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Required fields are the record's readers' business, not the dump's.
  google::protobuf::TextFormat::Parser parser;
  parser.AllowPartialMessage(true);
  google::protobuf::io::ArrayInputStream text(bytes.data(), static_cast<int>(bytes.size()));
  if (parser.Parse(&text, &config)) return {config, {}};
  // A failed text parse may leave some fields set, so the record is emptied before the binary
  // attempt and again before the error is returned. An empty dump already succeeds as text and
  // gives an empty record without an error.
  config.Clear();
  if (config.ParsePartialFromString(bytes)) return {config, {}};
  config.Clear();
  return {config, utils::Err("The cluster configuration dump could not be parsed")};
}

}  // namespace velantra::hal
