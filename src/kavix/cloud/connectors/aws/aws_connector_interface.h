#pragma once

// Value records of the AWS connector interface.

#include <cstdint>
#include <string>
#include <vector>

namespace velantra::kavix::cloud::aws {

class AwsConnectorInterface {
 public:
  // One resource tag; lists keep the order in which the tags were given.
  struct Tag {
    std::string key;
    std::string value;
  };

  // One EBS volume of an instance, with its last attachment.
  struct BlockDeviceMapping {
    std::string device_name;
    std::string snapshot_id;
    std::string volume_id;
    std::string name;  // value of the volume's "Name" tag
    std::string instance_id;
    bool delete_on_termination = false;
    bool encrypted = false;
    bool has_marketplace_code = false;
    int64_t size_bytes = 0;
    std::string volume_type;
    std::vector<Tag> tags;
    std::string kms_key_id;
    int32_t iops = -1;  // -1 unless the type has provisioned IOPS
    std::string state;
    std::string create_time;  // RFC 822, GMT
    int64_t create_time_msecs = -1;
    std::string attach_time;  // RFC 822, GMT
    int32_t throughput = 0;
  };

  // One EBS snapshot, as the operations hand it out.
  struct EBSSnapshot {
    enum State : int32_t {
      kPending = 0,
      kCompleted = 1,
      kError = 2,
      kStateNotSet = 3,
      kStateOther = 4,
    };
    std::string snapshot_id;
    std::string volume_id;
    int32_t volume_size_gb = 0;
    int32_t progress_percent = -1;
    int64_t start_time_msecs = -1;
    std::string start_time_str;  // RFC 822, GMT
    State state = kPending;
    std::string state_message;
    std::vector<Tag> tags;
  };

  virtual ~AwsConnectorInterface() = default;
};

}  // namespace velantra::kavix::cloud::aws
