// The facade's network family: each method starts its operation and hands
// back its error and result.

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;

class ConnectorNetworkTest : public NetworkOpTest {
 protected:
  template <typename T>
  struct Outcome {
    Error error;
    std::shared_ptr<T> result;
  };
  template <typename T, typename P, typename M>
  Outcome<T> Call(M method, P params) {
    testing::Waiter<Outcome<T>> w;
    (connector_.get()->*method)(std::move(params), [&w](Error e, std::shared_ptr<T> r) {
      w.Set(Outcome<T>{e, r});
    });
    Outcome<T> out;
    EXPECT_TRUE(w.Wait(&out));
    return out;
  }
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

TEST_F(ConnectorNetworkTest, MethodsReachTheirOperations) {
  auto rg = Params<AzureConnectorInterface::CreateResourceGroupParams>();
  rg.location = "westus";
  rg.resource_group_name = "rg";
  auto made = Call<ResourceGroupDetails>(&AzureConnector::CreateResourceGroup, std::move(rg));
  EXPECT_EQ(made.error.type(), ErrorProto::kNoError) << made.error;
  ASSERT_TRUE(made.result);
  EXPECT_EQ(made.result->name(), "rg");

  auto list = Params<AzureConnectorInterface::ListResourceGroupsParams>();
  list.result = std::make_shared<AzureConnectorInterface::ListEntityResults>();
  auto groups = list.result;
  EXPECT_EQ(CallE(&AzureConnector::ListResourceGroups, std::move(list)).type(),
            ErrorProto::kNoError);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].name, "rg");

  auto nic = Params<AzureConnectorInterface::CreateNetworkInterfaceParams>();
  nic.resource_group_name = "rg";
  nic.location = "westus";
  nic.name = "nic";
  nic.ip_configurations = std::make_shared<std::vector<AzureConnectorInterface::IpConfiguration>>();
  auto created = Call<AzureConnectorInterface::CreateNetworkInterfaceResult>(
      &AzureConnector::CreateNetworkInterface, std::move(nic));
  ASSERT_TRUE(created.result);
  EXPECT_NE(created.result->network_interface_id.find("/networkInterfaces/nic"),
            std::string::npos);

  auto get = Params<AzureConnectorInterface::GetNetworkInterfaceParams>();
  get.resource_group_name = "rg";
  get.network_interface_id = "nic";
  auto read = Call<NetworkInterfaceResponse>(&AzureConnector::GetNetworkInterface, std::move(get));
  EXPECT_EQ(read.error.type(), ErrorProto::kNoError);
  EXPECT_EQ(read.result->name(), "nic");

  auto del = Params<AzureConnectorInterface::DeleteNetworkInterfaceParams>();
  del.resource_group_name = "rg";
  del.network_interface_name = "nic";
  EXPECT_EQ(CallE(&AzureConnector::DeleteNetworkInterface, std::move(del)).type(),
            ErrorProto::kNoError);

  auto set = Params<AzureConnectorInterface::GetAvailabilitySetParams>();
  set.resource_group_name = "rg";
  set.name = "none";
  auto missing = Call<AvailabilitySet>(&AzureConnector::GetAvailabilitySet, std::move(set));
  EXPECT_EQ(missing.error.type(), ErrorProto::kNonExistent);
  EXPECT_TRUE(missing.result);

  auto pe = Params<AzureConnectorInterface::CreatePrivateEndpointParams>();
  auto refused = Call<AzureConnectorInterface::CreatePrivateEndpointResult>(
      &AzureConnector::CreatePrivateEndpoint, std::move(pe));
  EXPECT_EQ(refused.error.type(), ErrorProto::kInvalidRequest);
  EXPECT_TRUE(refused.result);
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
