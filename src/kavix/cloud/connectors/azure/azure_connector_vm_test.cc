// The facade's VM methods start their operations and hand back their
// errors.

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;

class ConnectorVmTest : public NetworkOpTest {
 protected:
  template <typename P, typename M>
  Error CallE(M method, P params) {
    testing::Waiter<Error> w;
    (connector_.get()->*method)(std::move(params), [&w](Error e) { w.Set(e); });
    Error out;
    EXPECT_TRUE(w.Wait(&out));
    return out;
  }
  std::shared_ptr<AzureConnector> connector_ = std::make_shared<AzureConnector>();
};

TEST_F(ConnectorVmTest, MethodsReachTheirOperations) {
  stand_in().PutVm("rg", "vm1", "{\"properties\":{\"vmId\":\"1\"}}");
  auto list = Params<AzureConnectorInterface::ListVirtualMachinesParams>();
  list.resource_group_name = "rg";
  list.result = std::make_shared<AzureConnectorInterface::ListEntityResults>();
  auto vms = list.result;
  EXPECT_EQ(CallE(&AzureConnector::ListVirtualMachines, std::move(list)).type(),
            ErrorProto::kNoError);
  ASSERT_EQ(vms->size(), 1u);
  EXPECT_EQ((*vms)[0].name, "vm1");

  stand_in().SetVmSizes("westus",
                        "[{\"name\":\"S\",\"numberOfCores\":1,\"memoryInMB\":1,"
                        "\"maxDataDiskCount\":1}]");
  auto sizes = Params<AzureConnectorInterface::ListVMOptionsParams>();
  sizes.location = "westus";
  sizes.result = std::make_shared<AzureConnectorInterface::ListEntityResults>();
  auto got = sizes.result;
  EXPECT_EQ(CallE(&AzureConnector::ListVMOptions, std::move(sizes)).type(), ErrorProto::kNoError);
  EXPECT_EQ(got->size(), 1u);

  auto run = Params<AzureConnectorInterface::RunCommandParams>();
  run.vm_name = "vm1";
  run.resource_group_name = "rg";
  run.run_command_request = std::make_shared<RunCommandRequest>();
  run.run_command_request->set_commandid("RunShellScript");
  run.run_command_request->add_script("true");
  EXPECT_EQ(CallE(&AzureConnector::RunCommand, std::move(run)).type(), ErrorProto::kNoError);
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
