/*
 * Serves the coordination server's HTTP paths and adapts the controller to the interface the pages
 * read from. A request is first moved onto the host's runner. Paths that depend on the master then
 * start a lookup, whose answer is moved onto the runner again before the page function sends the
 * reply. Closing a session skips the lookup and goes through a chain of refusals instead. Both
 * hops pass through the host's muter, which is what lets callbacks hold a plain pointer to the
 * handler.
 */
#include "tolvane/server/http_handler.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <string>
#include <utility>

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "open_util/net/http_server.h"
#include "open_util/w3/http_uri.h"
#include "tolvane/server/controller.h"

namespace velantra::tolvane::server {

using net::HttpRpc;

int64_t HttpHandlerHost::WallNowUsecs() const { return WallTime::NowUsecs(); }

ControllerHttpHandlerHost::ControllerHttpHandlerHost(Controller* controller, Extras extras)
    : controller_(controller),
      extras_(std::move(extras)),
      start_time_usecs_(extras_.start_time_usecs > 0 ? extras_.start_time_usecs
                                                      : WallTime::NowUsecs()) {
  CHECK(controller_);
}

int64_t ControllerHttpHandlerHost::node_id() const { return controller_->node_id(); }

int32_t ControllerHttpHandlerHost::tolvane_port() const {
  const auto config = controller_->node_config();
  // Without a node configuration the port is the default declared in the proto, so callers get a
  // value in either case.
  return config ? config->tolvane_port() : configs::NodeConfigProto::default_instance().tolvane_port();
}

bool ControllerHttpHandlerHost::IsMaster() const { return controller_->IsMaster(); }

int64_t ControllerHttpHandlerHost::master_incarnation_id() const {
  return controller_->master_incarnation_id();
}

std::shared_ptr<Db> ControllerHttpHandlerHost::db() const { return controller_->db(); }

std::optional<std::string> ControllerHttpHandlerHost::PaxosViewLine() const {
  // Calling an empty std::function would throw, so a missing hook is turned into no value here.
  if (!extras_.paxos_view_line) return std::nullopt;
  return extras_.paxos_view_line();
}

std::string ControllerHttpHandlerHost::NonVipIpAddress() const {
  return controller_->NonVipIpAddress();
}

const std::shared_ptr<thread::ClosureRunner>& ControllerHttpHandlerHost::runner() const {
  return controller_->encapsulated_component();
}

thread::CallbackMuter* ControllerHttpHandlerHost::callback_muter() {
  return controller_->callback_muter();
}

namespace {

// Whether `master` names an address (dotted IPv4 or IPv6 text, without
// brackets) and a port that a browser can be sent to.
bool UsableMasterEndpoint(const stub::GetMasterResult& master) {
  in_addr v4;
  in6_addr v6;
  // inet_pton returns 1 only for a complete numeric address, so a host name, an empty string or a
  // bracketed IPv6 address is rejected.
  const char* ip = master.ip_address().c_str();
  const bool address = inet_pton(AF_INET, ip, &v4) == 1 || inet_pton(AF_INET6, ip, &v6) == 1;
  // Limits the port to 1 through 65535: 0 and 65536 are both refused.
  return address && master.port() > 0 && master.port() <= 65535;
}

}  // namespace

// Tries three sources in order: the injected lookup, the embedded client's current view, and a
// query to the local server. Each branch hands over done and returns, which keeps it to one call.
// The callback can run before this function returns, or later from the client's reply, so callers
// must not assume a thread; HttpHandler wraps it for its runner.
void ControllerHttpHandlerHost::LocateMaster(MasterCb done) {
  if (extras_.locate_master) {
    extras_.locate_master(std::move(done));
    return;
  }
  const std::shared_ptr<ClientInServer>& cis = controller_->client_in_server();
  if (cis) {
    if (auto master = cis->GetMasterHttpEndpoint()) {
      done(ErrorProto::kNoError, nullptr, std::move(master));
      return;
    }
  }
  // The local server is asked through the embedded client's stub; there is
  // none in memory or while the client is being replaced.
  if (!cis || !cis->client() || controller_->is_in_memory()) {
    done(ErrorProto::kRetry,
         std::make_shared<std::string>("The master is not known on this node."), nullptr);
    return;
  }
  const auto& client = cis->client();
  client->QueryMasterFromServer(
      client->GetKnownMaster().incarnation_id,
      [done = std::move(done)](ErrorProto::Type error, std::shared_ptr<std::string> detail,
                               std::shared_ptr<stub::GetMasterResult> master) {
        // Only a claimed success is examined. A missing result or an unusable endpoint becomes
        // kRetry with a null master, while a real error passes through with its own detail.
        if (error == ErrorProto::kNoError && (!master || !UsableMasterEndpoint(*master))) {
          LOG(WARNING) << "The master lookup named an unusable endpoint: "
                       << (master ? master->ShortDebugString() : std::string("none"));
          done(ErrorProto::kRetry,
               std::make_shared<std::string>("The master lookup named an unusable endpoint."),
               nullptr);
          return;
        }
        done(error, std::move(detail), std::move(master));
      });
}

std::optional<int64_t> ControllerHttpHandlerHost::ProgramSessionId(
    const std::string& program_name) const {
  if (!extras_.program_session_id) return std::nullopt;
  return extras_.program_session_id(program_name);
}

bool ControllerHttpHandlerHost::CloseSession(int64_t session_id) {
  if (controller_->is_in_memory()) return false;
  const auto& cis = controller_->client_in_server();
  if (!cis || !cis->client()) return false;
  // The completion callback is empty, so true means the close was handed to the client, not that
  // the session has ended.
  cis->client()->CloseSession(session_id, [] {});
  return true;
}

// The order of the two wraps matters. The muter sits inside, so muting is tested when the call
// runs on the runner and not when it is queued; a request queued before the mute and reached after
// it is dropped. The other way round, it would still run against a handler that may be gone.
template <typename... Args>
std::function<void(Args...)> HttpHandler::OnRunner(std::function<void(Args...)> fn) const {
  host_->callback_muter()->Wrap(&fn);
  host_->runner()->Wrap(&fn, false, false, true);
  return fn;
}

HttpHandler::HttpHandler(HttpHandlerHost* host, net::HttpServer* server) : host_(host) {
  CHECK(host_);
  CHECK(server);
  // Adapts a page that needs the master to the one-argument form the server registers. page is
  // captured by value because the closures outlive this constructor; this is a plain pointer, so
  // they also need the handler to stay alive until muting.
  auto located = [this](void (HttpHandler::*page)(const HttpRpc::Ptr&,
                                                  std::shared_ptr<const stub::GetMasterResult>,
                                                  ErrorProto::Type, std::shared_ptr<std::string>)) {
    return [this, page](HttpRpc::Ptr rpc) {
      InvokeHttpHandlerAfterLocatingMaster(
          rpc, [this, page](const HttpRpc::Ptr& r, std::shared_ptr<const stub::GetMasterResult> m,
                            ErrorProto::Type e, std::shared_ptr<std::string> d) {
            (this->*page)(r, std::move(m), e, std::move(d));
          });
    };
  };
  const stub::UrisProto& uris = stub::UrisProto::default_instance();
  // The close path is registered without a lookup, since it acts on a session of this node whoever
  // the master is.
  const std::pair<std::string, std::function<void(HttpRpc::Ptr)>> paths[] = {
      {kStatusPageUri, located(&HttpHandler::DefaultHandlerAfterMasterLocated)},
      {uris.lookup_master_uri(), located(&HttpHandler::GetTolvaneMasterDetailsHandler)},
      {uris.lock_details_uri(), located(&HttpHandler::GetLockDetailsHttpHandler)},
      {kCloseSessionUri, [this](HttpRpc::Ptr rpc) { CloseSessionHttpHandler(rpc); }},
  };
  for (const auto& [path, fn] : paths) server->RegisterHandler(path, OnRunner(fn), "", false);
}

void HttpHandler::InvokeHttpHandlerAfterLocatingMaster(const HttpRpc::Ptr& rpc,
                                                       MasterLocatedHandler handler) {
  // The type is spelled out because OnRunner deduces its argument types from a std::function and
  // cannot do so from a bare lambda. Capturing rpc by value keeps the request alive during the
  // lookup. The arguments are also reordered: the lookup reports error, detail, master, while
  // pages take master first.
  std::function<void(ErrorProto::Type, std::shared_ptr<std::string>,
                     std::shared_ptr<const stub::GetMasterResult>)>
      done = [rpc, handler = std::move(handler)](ErrorProto::Type error,
                                                  std::shared_ptr<std::string> detail,
                                                  std::shared_ptr<const stub::GetMasterResult> m) {
        handler(rpc, std::move(m), error, std::move(detail));
      };
  host_->LocateMaster(OnRunner(std::move(done)));
}

void HttpHandler::GetTolvaneMasterDetailsHandler(
    const HttpRpc::Ptr& rpc, std::shared_ptr<const stub::GetMasterResult> master,
    ErrorProto::Type error, std::shared_ptr<std::string> /*detail*/) {
  stub::TolvaneMasterInfo info;
  // After a failed lookup both fields stay unset and the message is still sent, so a caller
  // recognises failure by the absent address and port.
  if (error == ErrorProto::kNoError && master) {
    info.set_ip_address(master->ip_address());
    info.set_port(master->port());
  }
  rpc->SendResponse(ZeroCopyBuffer::FromString(info.SerializeAsString()));
}

void HttpHandler::GetLockDetailsHttpHandler(const HttpRpc::Ptr& rpc,
                                            std::shared_ptr<const stub::GetMasterResult>,
                                            ErrorProto::Type, std::shared_ptr<std::string>) {
  // Tests this node's own role and ignores the lookup result, because the answer is read from the
  // local database.
  if (!host_->IsMaster()) {
    SendText(rpc, HttpRpc::Response::kBadRequest, "Current Node is not Tolvane master");
    return;
  }
  stub::TolvaneLockInfoReq req;
  const auto& body = rpc->request()->body_zcbuf();
  // A body that does not parse is answered for the names read before the
  // fault (possibly none).
  if (body) (void)req.ParsePartialFromString(body->ToString());
  rpc->SendResponse(ZeroCopyBuffer::FromString(GetLockInfoFromDb(req)->SerializeAsString()));
}

std::shared_ptr<stub::TolvaneLockInfoResp> HttpHandler::GetLockInfoFromDb(
    const stub::TolvaneLockInfoReq& req) const {
  auto resp = std::make_shared<stub::TolvaneLockInfoResp>();
  const std::shared_ptr<Db> db = host_->db();
  // One entry per requested name, in request order and with repeats kept: a, b, a gives three
  // entries. Without a database the entries carry only the names.
  for (const std::string& name : req.lock_names()) {
    auto* info = resp->add_lock_info_vec();
    info->set_lock_name(name);
    if (db) db->GetLockInfo(name, info);
  }
  return resp;
}

namespace {

// A browser on this node sends these with every request a web page makes;
// tools do not. No page of this server posts here, so any other site's
// page is refused.
bool FromBrowserPage(const HttpRpc::Request& request) {
  std::string site;
  // Any value other than none marks a page's request, even same-origin. With none or no such
  // header, the presence of Origin decides; its value is not looked at, hence the null output
  // argument.
  if (request.GetHeaderField("Sec-Fetch-Site", &site) && ToLower(site) != "none") return true;
  return request.GetHeaderField("Origin", nullptr);
}

}  // namespace

// The checks run in the order peer, method, browser, and the first failure sends the reply. After
// false the caller must return without answering, or the request would get two replies.
bool HttpHandler::AllowStateChange(const HttpRpc::Ptr& rpc) {
  if (!rpc->request()->IsLocal()) {
    // Logs one refusal in 100, so a remote peer that keeps retrying does not fill the log.
    LOG_EVERY_N(WARNING, 100) << "Refusing to close a session for peer "
                              << rpc->request()->RemoteEndpointIpString();
    SendText(rpc, HttpRpc::Response::kForbidden,
             "Sessions are closed only for peers on this node.");
    return false;
  }
  if (rpc->type() != HttpRpc::kPost) {
    // HTTP requires a 405 reply to name the allowed methods. It has to be set before SendText,
    // which sends the response.
    rpc->response()->SetHeaderField("Allow", "POST");
    SendText(rpc, HttpRpc::Response::kMethodNotAllowed, "Closing a session needs a POST request.");
    return false;
  }
  if (FromBrowserPage(*rpc->request())) {
    SendText(rpc, HttpRpc::Response::kForbidden, "Sessions are not closed for a web page.");
    return false;
  }
  return true;
}

void HttpHandler::SendText(const HttpRpc::Ptr& rpc, HttpRpc::Response::StatusCode code,
                           const std::string& text) {
  // Replies can repeat a program name taken from the URL, so the body is declared as plain text
  // and not left for the browser to interpret. Headers must be in place before Send.
  rpc->response()->SetHeaderField("Content-Type", "text/plain; charset=utf-8");
  rpc->response()->SetHeaderField("X-Content-Type-Options", "nosniff");
  rpc->response()->Send(code, text);
}

void HttpHandler::CloseSessionHttpHandler(const HttpRpc::Ptr& rpc) {
  // Comes before the URL is parsed, so a refused caller learns nothing about which programs have
  // sessions.
  if (!AllowStateChange(rpc)) return;
  w3::HttpUri uri;
  uri.Reset(rpc->request()->uri());
  const auto it = uri.query_params.find("program_name");
  if (it == uri.query_params.end()) {
    SendText(rpc, HttpRpc::Response::kBadRequest, "Url parameter program_name not provided.");
    return;
  }
  // The name is resolved to an id once, and that id is used from here on. A program with no
  // registered session gets 404, which also covers a repeated close once the registration is gone.
  const std::optional<int64_t> session_id = host_->ProgramSessionId(it->second);
  if (!session_id) {
    SendText(rpc, HttpRpc::Response::kNotFound,
             StringPrintf("Cannot find tolvane client session for %s. Might have been already "
                          "closed.",
                          it->second.c_str()));
    return;
  }
  // False means there is no client to send through, a state that can pass, so the reply is 503 and
  // not a final error.
  if (!host_->CloseSession(*session_id)) {
    SendText(rpc, HttpRpc::Response::kServiceUnavailable,
             "This node's coordination client is not running; try again later.");
    return;
  }
  LOG(INFO) << "Closing session " << *session_id << " of program " << it->second
            << " on request over HTTP";
  // Sent without waiting for the master, so ok confirms that the close was passed on, not that it
  // has taken effect.
  SendText(rpc, HttpRpc::Response::kOk, "ok");
}

}  // namespace velantra::tolvane::server
