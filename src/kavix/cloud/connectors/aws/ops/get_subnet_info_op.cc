/*
 * Looks up one subnet through EC2 and turns its CIDR block into an address, a netmask and a
 * gateway. StartImpl sends the request, OnSubnets sorts success from failure, and OnAnswer picks
 * the matching subnet and hands its block to ParseSubnetCidr. A retryable failure queues StartImpl
 * again after a delay; every other path ends in Finish. The result fields are filled only after
 * the whole block has parsed.
 */
#include "kavix/cloud/connectors/aws/ops/get_subnet_info_op.h"

#include <arpa/inet.h>

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"

#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

namespace {

// The buffer starts zeroed, so a failed conversion would give an empty string rather than stray
// bytes.
std::string Dotted(uint32_t host_order) {
  in_addr a{htonl(host_order)};
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof(buf));
  return buf;
}

}  // namespace

SubnetCidrFault ParseSubnetCidr(const std::string& cidr_block, SubnetCidr* out) {
  const std::vector<std::string> parts = Split(cidr_block, "/", /*trim=*/true, /*skip_empty=*/true);
  if (parts.size() != 2) return SubnetCidrFault::kParts;
  out->address = parts[0];
  // The address comes from the cloud: an unreadable one is a fault of the
  // answer, never of this process.
  in_addr addr{};
  if (inet_pton(AF_INET, parts[0].c_str(), &addr) != 1) return SubnetCidrFault::kAddress;
  uint32_t bits = 0;
  if (!ToInteger(parts[1].c_str(), &bits, 10) || bits > 32) return SubnetCidrFault::kMaskBits;
  // Shifting a 32-bit value by 32 is undefined in C++, so /0 gets its zero mask separately. For
  // /20 the shift is 12, which gives 0xFFFFF000, or 255.255.240.0.
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  out->netmask_network_order = htonl(mask);
  out->netmask = Dotted(mask);
  // The gateway is the network's first host, whatever address was written.
  out->gateway = Dotted((ntohl(addr.s_addr) & mask) + 1);
  return SubnetCidrFault::kNone;
}

GetSubnetInfoOp::GetSubnetInfoOp(Params params)
    : AwsConnectorBaseOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// The handlers capture a bare `this`. Muting has to happen in this destructor, because this
// class's own members are gone by the time the base destructor runs.
GetSubnetInfoOp::~GetSubnetInfoOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
}

// Also the entry point of each retry, so the client is looked up and the request built afresh
// every time.
void GetSubnetInfoOp::StartImpl() {
  ec2_client_ = GetEC2Client(params_.region);
  CHECK(ec2_client_);
  Aws::EC2::DescribeSubnetsRequest request;
  request.SubnetIds.push_back(params_.subnet_id);
  Aws::EC2::DescribeSubnetsResponseReceivedHandler handler =
      [this](const Aws::EC2::EC2Client*, const Aws::EC2::DescribeSubnetsRequest&,
             const Aws::EC2::DescribeSubnetsOutcome& outcome) { OnSubnets(outcome); };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  ec2_client_->DescribeSubnetsAsync(request, handler);
}

void GetSubnetInfoOp::OnSubnets(const Aws::EC2::DescribeSubnetsOutcome& outcome) {
  if (outcome.IsSuccess()) {
    num_retries_ = 0;
    OnAnswer(outcome.GetResult());
    return;
  }
  const auto& error = outcome.GetError();
  // The error is recorded before ShouldRetry(), which takes no argument and has to judge from the
  // operation's own state.
  error_ = ConvertAwsServiceError(AwsErrorService::kEC2, error);
  error_detail_ = StringPrintf("Invalid subnet id: %s provided. Error: %s",
                               params_.subnet_id.c_str(), error.GetMessage().c_str());
  LOG(ERROR) << error_detail_;
  if (!ShouldRetry()) {
    Finish();
    return;
  }
  progress_reporter_("Retrying...");
  std::function<void()> again = [this] { StartImpl(); };
  // The delayed restart holds a bare `this` too, so it needs the muter as much as the response
  // handler does.
  muter_.Wrap(&again);
  runner()->Add(std::move(again), static_cast<int>(GetRetryDelayMsecs(num_retries_)));
}

void GetSubnetInfoOp::OnAnswer(const Aws::EC2::DescribeSubnetsResult& result) {
  for (const auto& subnet : result.Subnets) {
    VLOG(2) << "Received subnet: " << subnet.CidrBlock << ", subnet id: " << subnet.SubnetId
            << ", vpc id: " << subnet.VpcId;
    // The id must match exactly, including case, and the first match wins.
    if (subnet.SubnetId == params_.subnet_id) {
      cidr_block_ = subnet.CidrBlock;
      break;
    }
  }
  // An absent subnet and a matching one with an empty block both end here as kNonExistent.
  if (cidr_block_.empty()) {
    error_ = ErrorProto::kNonExistent;
    LOG(ERROR) << "Subnet info is not found. Subnet id: " << params_.subnet_id;
    Finish();
    return;
  }
  SubnetCidr cidr;
  const SubnetCidrFault fault = ParseSubnetCidr(cidr_block_, &cidr);
  if (fault != SubnetCidrFault::kNone) {
    error_ = ErrorProto::kCloudInternalError;
    switch (fault) {
      case SubnetCidrFault::kParts:
        LOG(ERROR) << "Invalid subnet CIDR returned. " << "CIDR: " << cidr_block_
                   << ", subnet id: " << params_.subnet_id;
        break;
      case SubnetCidrFault::kAddress:
        LOG(ERROR) << "Invalid subnet address returned. CIDR block: " << cidr_block_
                   << ", subnet id: " << params_.subnet_id;
        break;
      // Only kMaskBits can arrive here, since kNone was ruled out before the switch.
      default:
        LOG(ERROR) << "Invalid subnet mask bits returned. CIDR block: " << cidr_block_
                   << ", subnet id: " << params_.subnet_id;
        break;
    }
    Finish();
    return;
  }
  subnet_ip_ = cidr.address;
  subnet_mask_ = cidr.netmask;
  netmask_ = cidr.netmask_network_order;
  subnet_gateway_ = cidr.gateway;
  VLOG(2) << "Subnet id: " << params_.subnet_id << ", subnet ip: " << subnet_ip_
          << ", subnet mask: " << subnet_mask_ << ", subnet gateway: " << subnet_gateway_;
  Finish();
}

}  // namespace velantra::kavix::cloud::aws
