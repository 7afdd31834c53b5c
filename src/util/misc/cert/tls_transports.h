// Installs the real TLS transports behind the SunRPC transports' TLS switch:
// the port decisions of ProtoRpcOverTLSUtil, the service identity's chains
// and watches, and the TLS 1.3 and gRPC client and server transports.
// Programs call it once at start; until then every port stays on SunRPC.
#pragma once

namespace velantra {

void InstallProtoRpcTlsTransports();

}  // namespace velantra
