// The transport wrapper's error converter over arbitrary outcomes: RPC
// status, application code, detail, the gRPC transport's two failure flags,
// the credential files and the enforcement marker, for each service type.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client_repository.h"
#include "tolvane/base/error.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/stub/protorpc_over_grpc_client_wrapper.h"

namespace {

using velantra::net::ProtoRpc;
using velantra::net::ProtoRpcStatus;
using velantra::tolvane::TolvaneGrpcClientTransport;
using W = velantra::tolvane::server::stub::ProtoRpcOverGrpcClientWrapper;
namespace tolvane = velantra::tolvane;

// State that lasts for the whole process and is reused by each input. The repository's factory
// hands out the one transport, so a failure flag set there is shared by the clients made for all
// three wrappers. The fuzz entry point therefore has to set that state afresh on each run.
struct Setup {
  std::string dir;
  std::shared_ptr<velantra::thread::EventDriver> ed;
  // Null credentials: a transport that never reaches a peer, shared by
  // every client the repository makes.
  std::shared_ptr<TolvaneGrpcClientTransport> transport;
  std::shared_ptr<velantra::net::ProtoRpcClientRepository> repository;
  W::Ptr wrappers[3];
};

// Builds the setup on the first call and returns the same object afterwards. It is never deleted,
// so the reference stays valid through process exit, when the cleanup handler calls Get() again.
// By then the static is initialized, so that call does not build it a second time.
Setup& Get() {
  static Setup* setup = [] {
    auto* s = new Setup;
    char dir[] = "/tmp/tolvane_stub_converter_fuzz.XXXXXX";
    if (!mkdtemp(dir)) abort();
    s->dir = dir;
    std::atexit([] {
      const std::string d = Get().dir;
      // rmdir removes only an empty directory, so the files must go first. Removing one that the
      // last input left absent merely fails, and the result is ignored.
      for (const char* f : {"/ca.crt", "/node.crt", "/node.key", "/enforce"}) {
        std::remove((d + f).c_str());
      }
      rmdir(d.c_str());
    });
    // The paths are set before the wrappers are built, so anything read during construction
    // already points into the scratch directory.
    tolvane::FLAGS_tolvane_grpc_credentials_dir = s->dir;
    tolvane::FLAGS_tolvane_enforce_secure_grpc_marker_file = s->dir + "/enforce";
    tolvane::FLAGS_tolvane_in_test_mode = false;
    s->ed = std::make_shared<velantra::thread::EventDriver>(1, "converter_fuzz");
    s->transport = std::make_shared<TolvaneGrpcClientTransport>("127.0.0.1:1", 1, nullptr,
                                                                grpc::ChannelArguments());
    // The factory ignores the endpoints it is given and returns the shared transport. It captures
    // the raw pointer s, which stays valid because the setup is never freed.
    s->repository = std::make_shared<velantra::net::ProtoRpcClientRepository>(
        s->ed, -1, nullptr, -1, nullptr, -1, velantra::net::ProtoRpcClient::AuthTokenGetter{},
        velantra::net::ProtoRpcClient::EncryptionPairGetter{},
        [s](std::shared_ptr<velantra::thread::EventDriver>, const velantra::net::TcpEndpoint&,
            const velantra::net::TcpEndpoint&, void*) { return s->transport; });
    // The index serves as the service type and as the name suffix, giving "fuzz.Service0" to
    // "fuzz.Service2"; the last argument is false only for index 1.
    for (int i = 0; i < 3; ++i) {
      s->wrappers[i] = W::CreatePtr([](std::shared_ptr<velantra::net::ProtoRpcClient>) {},
                                    velantra::net::Ip6Address("127.0.0.1"), s->repository, 9443,
                                    "fuzz.Service" + std::to_string(i),
                                    static_cast<W::TolvaneStubServiceType>(i), i != 1);
    }
    return s;
  }();
  return *setup;
}

void SetFile(const std::string& path, bool present) {
  if (present) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the converter runs.
    std::ofstream(path) << "pem";
  } else {
    std::remove(path.c_str());
  }
}

}  // namespace

// Byte 0 holds eight switches, byte 1 the status, bytes 2 to 5 the application code, byte 6 the
// wrapper, and the rest is the detail. Seven bytes are thus the minimum and leave the detail
// empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  Setup& s = Get();
  const uint8_t flags = data[0];
  // The remainder stays within 0 to Type_MAX, which keeps the later cast inside the enumeration's
  // range.
  const int32_t status = data[1] % (ProtoRpcStatus::Type_MAX + 1);
  int32_t app_code;
  std::memcpy(&app_code, data + 2, sizeof(app_code));
  const int which = data[6] % 3;
  const std::string detail(reinterpret_cast<const char*>(data + 7), size - 7);

  // Each switch is written whether on or off, because the transport, files and flags outlive the
  // input; otherwise a result would depend on earlier inputs. For example 0x45 is 64 + 4 + 1:
  // authentication failed, credential files present and an application code set, while the
  // mismatch flag is cleared and the marker file removed.
  s.transport->authentication_failed_ = flags & 1;
  s.transport->cn_mismatch_ = flags & 2;
  for (const char* f : {"/ca.crt", "/node.crt", "/node.key"}) SetFile(s.dir + f, flags & 4);
  SetFile(s.dir + "/enforce", flags & 8);
  tolvane::FLAGS_tolvane_in_test_mode = flags & 16;
  tolvane::FLAGS_tolvane_test_secure_grpc_enable = flags & 32;

  auto rpc = ProtoRpc::CreatePtr(false);
  rpc->mutable_response()->SetStatus(static_cast<ProtoRpcStatus::Type>(status));
  // The code and the detail are each optional, so the converter also meets replies that lack one
  // or both.
  if (flags & 64) rpc->mutable_response()->SetAppError(app_code);
  if (flags & 128) rpc->mutable_response()->SetErrorDetail(detail);

  W* w = s.wrappers[which].get();
  const auto [type, text] = w->ProtoRpcErrorConverter(rpc.get());
  if (!tolvane::Error::IsValid(type)) abort();
  // Checked after the conversion, so a mode changed by it is covered too.
  if (w->mode() != W::GrpcMode && w->mode() != W::SunrpcMode) abort();
  (void)text;
  (void)w->RequiresGrpc();
  return 0;
}
