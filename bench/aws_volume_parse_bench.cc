// Side by side through bench/paired.h (A B A B, median ratio): a
// DescribeVolumes reply of 1000 volumes read by our client layer's reader
// beside xmllint --stream walking the same body (one xmllint run reads the
// file 20 times, so its start-up is spread over the batch).

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "paired.h"
#include "peer_spawn.h"

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"

namespace Aws::Bench {
namespace {

// Builds one XML reply in memory, writes the same bytes to a file under /tmp, and hands back two
// closures that read it. Our side parses the string in memory, while the peer opens the file by
// path, so Body must be complete and written out before either closure runs. Each side returns the
// number of replies it read, or 0 when a read failed.
constexpr int kVolumes = 1000;
constexpr int kBatch = 20;

// Ids run from vol-100000 to vol-100999, all the same width. Each volume nests three more item
// elements (one attachment, two tags), so a reader that counted every item would find 4000, not
// 1000.
std::string Body() {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeVolumesResponse "
      "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>r-1</requestId><volumeSet>";
  for (int i = 0; i < kVolumes; ++i) {
    const std::string id = "vol-" + std::to_string(100000 + i);
    x += "<item><volumeId>" + id + "</volumeId><size>100</size><snapshotId>snap-1</snapshotId>"
         "<availabilityZone>us-east-1a</availabilityZone><status>in-use</status>"
         "<createTime>2023-11-14T22:13:20.000Z</createTime><attachmentSet><item><volumeId>" +
         id + "</volumeId><instanceId>i-0123456789abcdef0</instanceId><device>/dev/xvdb</device>"
         "<status>attached</status><attachTime>2023-11-14T22:13:21.000Z</attachTime>"
         "<deleteOnTermination>true</deleteOnTermination></item></attachmentSet><tagSet><item>"
         "<key>Name</key><value>data-" + std::to_string(i) + "</value></item><item><key>UniqueTag"
         "</key><value>cluster-1</value></item></tagSet><volumeType>gp3</volumeType><iops>3000"
         "</iops><throughput>125</throughput><encrypted>true</encrypted><kmsKeyId>arn:aws:kms:"
         "us-east-1:123456789012:key/k-1</kmsKeyId></item>";
  }
  return x + "</volumeSet></DescribeVolumesResponse>";
}

std::pair<velantra::bench::Side, velantra::bench::Side> ParsePairing() {
  auto body = std::make_shared<std::string>(Body());
  const std::string path = "/tmp/aws_volume_parse_bench." + std::to_string(getpid()) + ".xml";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before xmllint can open it.
  std::ofstream(path) << *body;
  velantra::bench::Side ours = [body] {
    for (int i = 0; i < kBatch; ++i) {
      EC2::DescribeVolumesResult r;
      std::string error;
      // One failed parse or a wrong volume count voids the whole batch, so a fast but incomplete
      // read is not counted.
      if (!EC2::ParseDescribeVolumes(*body, &r, &error) || r.Volumes.size() != kVolumes) {
        return int64_t{0};
      }
      benchmark::DoNotOptimize(r);
    }
    return int64_t{kBatch};
  };
  std::vector<std::string> args = {"xmllint", "--stream", "--noout"};
  for (int i = 0; i < kBatch; ++i) args.push_back(path);
  velantra::bench::Side peer = [args] {
    return velantra::bench::Spawn(args) == 0 ? int64_t{kBatch} : int64_t{0};
  };
  return {ours, peer};
}

VELANTRA_PAIRING("DescribeVolumes reply, 1000 volumes / xmllint --stream", "reply",
                 ParsePairing);

}  // namespace
}  // namespace Aws::Bench

VELANTRA_PAIRED_MAIN();
