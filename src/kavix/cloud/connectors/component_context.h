#pragma once

// The program's shared record of its components, filled by the tool.

#include <functional>
#include <memory>

namespace velantra::kavix {

namespace cloud {
class ConnectorContextFactory;
class AWSConnectorBase;
class GcpConnectorInterface;
namespace azure {
class AzureConnectorInterface;
}  // namespace azure
}  // namespace cloud

struct ComponentContext {
  std::function<std::shared_ptr<cloud::ConnectorContextFactory>()> connector_factory_getter;
  std::function<std::shared_ptr<cloud::azure::AzureConnectorInterface>()> azure_connector_getter;
  // Empty unless the program sets them.
  std::function<std::shared_ptr<cloud::AWSConnectorBase>()> aws_connector_getter;
  std::function<std::shared_ptr<cloud::GcpConnectorInterface>()> gcp_connector_getter;
};

}  // namespace velantra::kavix
