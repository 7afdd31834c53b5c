/*
 * Runs HTTP calls one at a time on a libcurl easy handle that is kept between calls, and turns
 * libcurl's outcome into the call's RPC status. Setup fixes the options that last as long as the
 * handle; Execute then goes through Configure, the blocking transfer, Finalize and ResetHandle, in
 * that order. During the transfer libcurl calls the free functions below, which cast their user
 * pointer back to the executor and fill in the response, feed the request body or report progress.
 * The steps share curl_rpc_, which Configure sets and ResetHandle drops last, so code that reads
 * it must run between the two.
 */
#include "util/net/curl/curl_http_rpc_executor.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "util/net/curl/curl_http_rpc_headers.h"
#include "util/net/curl/curl_log_masking.h"
#include "open_util/net/transport_endpoint.h"
#include "util/net/openssl_utils.h"

// Read when Setup builds a handle, and used if the params give a value below 1. Changing the flag
// later does not affect handles that already exist.
DEFINE_int32(curl_http_connection_timeout_msecs, 20000,
             "Time out for curl http connections in milliseconds.");
// Used for a request whose own timeout is below 1. It limits the whole transfer, connecting
// included.
DEFINE_int32(curl_http_request_timeout_msecs, 10000,
             "Time out for curl http requests in milliseconds.");
DEFINE_string(curl_http_request_user_agent, "libcurl-agent/1.0",
              "User agent to specify in the curl request.");
DEFINE_bool(curl_http_verbose, false,
            "Set curl option to print verbose debugging output");
// Finalize cuts the message to this length before logging it; a negative value counts as 0. The
// message stored in the response is not shortened.
DEFINE_int64(curl_http_max_logged_rpc_status_message_bytes, 512,
             "The maximum number of characters logged of a failed RPC's "
             "status message.");
// Compared with the bytes held plus the chunk just arrived, so a body of exactly this size is
// accepted and one byte more fails.
DEFINE_int64(curl_http_max_response_body_bytes, 1LL << 30,
             "Largest response body accepted; a larger one fails the call.");

namespace velantra::util::net {
namespace {

// For options without which the handle cannot be used: a refusal ends the process through
// LOG(FATAL). The do/while wrapper makes the macro a single statement, so it stays correct under
// an if without braces.
#define CURL_SET_OR_DIE(handle, option, value, message)              \
  do {                                                               \
    if (curl_easy_setopt((handle), (option), (value)) != CURLE_OK) { \
      LOG(FATAL) << message;                                         \
    }                                                                \
  } while (0)

size_t ResponseHeaderCallback(char* data, size_t size, size_t count,
                              void* user) {
  // The pointer is the one Setup stored as CURLOPT_HEADERDATA. libcurl hands over one header line
  // per call, not null-terminated, hence the string built from an explicit length.
  auto* executor = static_cast<CurlHttpRpcExecutor*>(user);
  const size_t total = size * count;
  const std::string line(data, total);
  VLOG(5) << "Received header: " << MaskSecretsForLog(line);
  const CurlHttpRpc::Ptr& rpc = executor->curl_rpc();
  auto& response = *rpc->response();
  if (curl::IsHttpStatusHeader(line)) {
    int status = 0;
    // Returning a number other than the bytes received makes libcurl abort the transfer with
    // CURLE_WRITE_ERROR. An unreadable status line therefore ends the call here.
    if (!curl::ExtractHttpStatus(line, &status)) return static_cast<size_t>(-1);
    VLOG(10) << "Received status code: " << status;
    // Interim responses (100 Continue) are followed by the real status.
    if (CurlHttpRpc::Response::IsHttpStatusCodeError(status)) {
      LOG(ERROR) << "Curl RPC: " << rpc->rpc_id() << " failed. HTTP "
                 << " status code: " << status;
    }
    // Each status line overwrites the one before it, so a 100 followed by a 200, or a followed
    // redirect, leaves the last status in the response.
    response.set_http_status(status);
    response.set_status_code(
        CurlHttpRpc::Response::ConvertHttpStatusToStatusCode(status));
    return total;
  }
  // A field: the name up to the first colon, the value after it, both
  // trimmed; blank lines and fields without a value are skipped.
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return total;
  const std::string name = Strip(line.substr(0, colon));
  const std::string value = Strip(line.substr(colon + 1));
  if (name.empty() || value.empty()) return total;
  response.SetHeaderField(name, value);
  return total;
}

size_t ResponseBodyCallback(char* data, size_t size, size_t count,
                            void* user) {
  VLOG(10) << "Received " << size * count << " bytes of data.";
  // WriteResponseBody returns the full size to go on, or 0 to make libcurl stop the transfer.
  return static_cast<CurlHttpRpcExecutor*>(user)->WriteResponseBody(
      data, size * count);
}

// The reader of a POST or PATCH that came without a body buffer.
size_t NoRequestContentCallback(char* /*buffer*/, size_t /*size*/,
                                size_t /*count*/, void* /*user*/) {
  return 0;
}

// A POST or PATCH without a body buffer is sent with an empty body; left to
// libcurl's default reader it would send the process's stdin, or read through
// the null stream a previous call's reset left behind.
bool SendsEmptyBodyInstead(const CurlHttpRpc& rpc) {
  // Configure and ResetHandle both ask this question, so the options set for an empty body are the
  // ones undone afterwards. The request must give the same answer both times.
  return (rpc.type() == CurlHttpRpc::Type::kPost ||
          rpc.type() == CurlHttpRpc::Type::kPatch) &&
         !rpc.request()->body_zcbuf() &&
         rpc.request()->upload_file_handle() == nullptr;
}

size_t RequestContentCallback(char* buffer, size_t size, size_t count,
                              void* user) {
  return static_cast<CurlHttpRpcExecutor*>(user)->ReadRequestBody(buffer,
                                                                  size * count);
}

int ProgressCallback(void* user, curl_off_t dl_total, curl_off_t dl_now,
                     curl_off_t ul_total, curl_off_t ul_now) {
  // A nonzero result makes libcurl abort the transfer, which lets the request's own progress
  // callback cancel the call.
  return static_cast<CurlHttpRpcExecutor*>(user)->OnProgress(
      dl_total, dl_now, ul_total, ul_now);
}

CURLcode SSLCtxCallback(CURL* /*handle*/, void* ssl_ctx, void* user) {
  // A result other than CURLE_OK fails the connection, and curl_easy_perform returns that same
  // code, which Finalize then maps.
  return static_cast<CURLcode>(
      static_cast<CurlHttpRpcExecutor*>(user)->InstallClientCertificate(
          static_cast<SSL_CTX*>(ssl_ctx)));
}

// Verbose transfer output, with credentials masked; bodies are left out.
int DebugCallback(CURL* /*handle*/, curl_infotype type, char* data,
                  size_t size, void* user) {
  const char* prefix = nullptr;
  switch (type) {
    case CURLINFO_TEXT: prefix = "* "; break;
    case CURLINFO_HEADER_IN: prefix = "< "; break;
    case CURLINFO_HEADER_OUT: prefix = "> "; break;
    default: return 0;
  }
  auto* executor = static_cast<CurlHttpRpcExecutor*>(user);
  LOG(INFO) << "Curl RPC: "
            << (executor->curl_rpc() ? executor->curl_rpc()->rpc_id() : -1)
            << " " << prefix << MaskSecretsForLog(std::string(data, size));
  return 0;
}

}  // namespace

void CurlHttpRpcExecutor::InitializeCurl() {
  // Global initialization must happen once per process before handles are created, and executors
  // may be built on several threads; call_once makes the later ones wait until the first is done.
  static std::once_flag once;
  std::call_once(once, [] {
    velantra::net::OpenSSLUtils::Init();
    // The flags value 0 asks libcurl for no extra subsystems such as SSL, which is why the OpenSSL
    // initialization comes first.
    CHECK_EQ(curl_global_init(0), CURLE_OK);
  });
}

CurlHttpRpcExecutor::CurlHttpRpcExecutor(
    const CurlHttpClientInterface::Params* params, int64_t executor_id)
    : params_(params), executor_id_(executor_id) {
  // The params are read again after Setup: Configure, ConfigureProxy and InstallClientCertificate
  // look at them during calls.
  Setup();
}

CurlHttpRpcExecutor::~CurlHttpRpcExecutor() {
  // The handle goes first because it still points at both lists and at this object. The free
  // functions after it accept null, so members that were not filled need no test.
  if (curl_handle_ != nullptr) curl_easy_cleanup(curl_handle_);
  curl_slist_free_all(header_list_);
  curl_slist_free_all(connect_to_list_);
  X509_free(client_cert_);
  EVP_PKEY_free(client_key_);
}

void CurlHttpRpcExecutor::Setup() {
  InitializeCurl();
  // A second call is a no-op, which keeps the existing handle together with its open connections
  // and list pointers.
  if (curl_handle_ != nullptr) return;
  VLOG(2) << "Setting up the curl handle...";
  curl_handle_ = curl_easy_init();
  if (curl_handle_ == nullptr) LOG(FATAL) << "Failed to initialize curl.";
  CURL* h = curl_handle_;
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  CURL_SET_OR_DIE(h, CURLOPT_NOSIGNAL, 1L, "Failed to set NOSIGNAL option.");
  // The handle keeps the raw this pointer for its callbacks, so the executor has to stay at the
  // same address while the handle lives.
  if (curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ResponseHeaderCallback) ||
      curl_easy_setopt(h, CURLOPT_HEADERDATA, this)) {
    LOG(FATAL) << "Failed to set response header callback option.";
  }
  if (curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ResponseBodyCallback) ||
      curl_easy_setopt(h, CURLOPT_WRITEDATA, this)) {
    LOG(FATAL) << "Failed to set response body callback option.";
  }
  // libcurl stores this pointer and does not copy the buffer, so it has to be a member that lives
  // as long as the handle.
  CURL_SET_OR_DIE(h, CURLOPT_ERRORBUFFER, error_buffer_,
                  "Failed to set error buffer option.");
  // Larger reads: fewer receive calls and body callbacks on big replies.
  CURL_SET_OR_DIE(h, CURLOPT_BUFFERSIZE, 256L * 1024,
                  "Failed to set the receive buffer size option.");
  // With verification on, the host name check is left at libcurl's default, which is on. A CA file
  // takes precedence over a CA directory; with neither, libcurl uses its built-in locations.
  if (params_->verify_ssl) {
    VLOG(2) << "SSL verification enabled.";
    CURL_SET_OR_DIE(h, CURLOPT_SSL_VERIFYPEER, 1L, "Failed to set the SSL options.");
    if (!params_->ssl_ca_cert_file.empty()) {
      LOG(INFO) << "Using SSL certificate: " << params_->ssl_ca_cert_file;
      CURL_SET_OR_DIE(h, CURLOPT_CAINFO, params_->ssl_ca_cert_file.c_str(),
                      "Failed to set the SSL options.");
    } else if (!params_->ssl_ca_cert_dir.empty()) {
      LOG(INFO) << "Using SSL certificate dir: " << params_->ssl_ca_cert_dir;
      CURL_SET_OR_DIE(h, CURLOPT_CAPATH, params_->ssl_ca_cert_dir.c_str(),
                      "Failed to set the SSL options.");
    }
  } else {
    VLOG(2) << "SSL verification disabled.";
    if (curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L) ||
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L)) {
      LOG(FATAL) << "Failed to set the SSL options.";
    }
  }
  // Values below 1 mean "not set": 0 becomes the flag's 20000 ms by default, while 1500 is used as
  // it is.
  const int64_t connect_msecs = params_->connection_timeout_msecs >= 1
                                    ? params_->connection_timeout_msecs
                                    : FLAGS_curl_http_connection_timeout_msecs;
  CURL_SET_OR_DIE(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_msecs),
                  "Failed to set the timeout option.");
  // A PEM client certificate is used only when both the certificate and the key file are named;
  // one alone is ignored. A PKCS#12 file takes precedence over the pair.
  const bool pem_pair =
      !params_->client_cert_file.empty() && !params_->client_key_file.empty();
  if (!params_->pkcs12_file.empty() || pem_pair) {
    if (curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM") ||
        curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM")) {
      LOG(FATAL) << "Failed to set the client side SSL options.";
    }
  }
  if (!params_->pkcs12_file.empty()) {
    // The PKCS#12 file is not opened here. libcurl calls back when it prepares the TLS context of
    // a new connection, so a bad file shows up as a failed call and not as a failed Setup.
    if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &SSLCtxCallback) ||
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, this)) {
      LOG(FATAL) << "Failed to set the client side SSL options.";
    }
  } else if (pem_pair) {
    if (curl_easy_setopt(h, CURLOPT_SSLCERT, params_->client_cert_file.c_str()) ||
        curl_easy_setopt(h, CURLOPT_SSLKEY, params_->client_key_file.c_str()) ||
        curl_easy_setopt(h, CURLOPT_KEYPASSWD,
                         params_->client_key_password.c_str())) {
      LOG(FATAL) << "Failed to set the client side SSL options.";
    }
  }
  if (!params_->connect_to.empty()) {
    for (const std::string& entry : params_->connect_to) {
      // libcurl copies strings but not lists, so the list is kept in a member until the handle is
      // gone.
      connect_to_list_ = curl_slist_append(connect_to_list_, entry.c_str());
    }
    CURL_SET_OR_DIE(h, CURLOPT_CONNECT_TO, connect_to_list_,
                    "Failed to set the connect-to option.");
  }
  if (params_->follow_redirects) {
    CURL_SET_OR_DIE(h, CURLOPT_FOLLOWLOCATION, 1L,
                    "Failed to set the redirect URL option.");
  }
  // Installed once but silent until Configure turns on the verbose option for a call.
  if (curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &DebugCallback) ||
      curl_easy_setopt(h, CURLOPT_DEBUGDATA, this)) {
    LOG(FATAL) << "Failed to set the debug output option.";
  }
}

int64_t CurlHttpRpcExecutor::GetRequestTimeoutMsecs() const {
  // Needs curl_rpc_, so it can be called from Configure until ResetHandle. A timeout of 0 gives
  // the flag's value, 10000 ms by default.
  const int64_t t = curl_rpc_->request()->timeout_msecs();
  return t >= 1 ? t : FLAGS_curl_http_request_timeout_msecs;
}

namespace {

// libcurl sends header lines as given: a line break in a name or value would
// add fields of the caller's data's choosing to the request.
bool HasLineBreakingByte(const std::string& text) {
  // The explicit length 3 is needed for the null byte to be part of the set; built from the bare
  // literal, the string would end before it. A null byte would also cut the header line short once
  // it is passed on as a C string.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

void CurlHttpRpcExecutor::Execute(const CurlHttpRpc::Ptr& rpc) {
  // Checked before Configure, so a refused call leaves the handle untouched and needs no
  // ResetHandle. Looking at the last value of a field is enough, because that is the one Configure
  // sends.
  for (const auto& [name, values] : rpc->request()->header_fields()) {
    if (HasLineBreakingByte(name) || HasLineBreakingByte(values.back())) {
      LOG(ERROR) << "Curl RPC: " << rpc->rpc_id()
                 << " refused: a header field holds a line-breaking byte";
      rpc->set_status(kRequestMalformed);
      rpc->response()->set_status_code(kBadRequest);
      rpc->response()->set_status_message(
          "Header field with a line-breaking byte");
      return;
    }
  }
  Configure(rpc);
  const int64_t start_msecs = WallTime::NowUsecs() / 1000;
  // Blocks the calling thread until the transfer ends; the callbacks run on this thread meanwhile.
  const CURLcode result = curl_easy_perform(curl_handle_);
  Finalize(result);
  const int64_t elapsed_msecs = WallTime::NowUsecs() / 1000 - start_msecs;
  // Has to come before ResetHandle, which drops the RPC this reads from. The measured time
  // includes Finalize and leads to a warning only; the limit itself is enforced by libcurl.
  const int64_t timeout_msecs = GetRequestTimeoutMsecs();
  if (elapsed_msecs > timeout_msecs) {
    LOG(WARNING) << "Curl RPC: " << rpc->rpc_id() << " is expected to "
                 << "take: " << timeout_msecs << " ms, but it took: "
                 << elapsed_msecs << " ms.";
  }
  // Leaves the handle ready for the next call, without options pointing into this request, while
  // its open connections remain available for reuse.
  ResetHandle();
}

void CurlHttpRpcExecutor::ClearHeaders() {
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;
}

CURL* CurlHttpRpcExecutor::Configure(const CurlHttpRpc::Ptr& rpc) {
  CHECK(curl_handle_);
  CURL* h = curl_handle_;
  // Set first, because UpdateRequestMethodOption, GetRequestTimeoutMsecs and ConfigureProxy below
  // read the call from this member.
  curl_rpc_ = rpc;
  response_too_large_ = false;
  body_started_ = false;
  body_in_string_ = false;
  response_string_ = std::string();
  response_body_.reset();
  read_paused_ = false;
  // Drops this side's share of the resume flag. A closure left over from an earlier call still
  // holds its own flag, so running it late cannot unpause this transfer.
  resume_requested_.reset();
  const auto& request = *rpc->request();
  UpdateRequestMethodOption(true);
  ClearHeaders();

  // The default user agent is added only when the request brings none, so the header is not sent
  // twice.
  if (!request.GetHeaderField(CurlHttpRpc::kHeaderNameUserAgent, nullptr)) {
    const std::string line = StringPrintf(
        "%s: %s", CurlHttpRpc::kHeaderNameUserAgent,
        FLAGS_curl_http_request_user_agent.c_str());
    VLOG(2) << "Adding the user agent : " << FLAGS_curl_http_request_user_agent;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  for (const auto& [name, values] : request.header_fields()) {
    const std::string line =
        StringPrintf("%s: %s", name.c_str(), values.back().c_str());
    if (IsSecretHeaderName(name)) {
      VLOG(5) << "Adding the request header: " << name;
    } else {
      VLOG(5) << "Adding the request header: " << MaskSecretsForLog(line);
    }
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  // Logged once in the executor's life, not once per call, since the setting does not change
  // between calls.
  if (!params_->verify_ssl && !warned_unverified_credentials_ &&
      (request.GetHeaderField(CurlHttpRpc::kHeaderNameAuthorization, nullptr) ||
       request.GetHeaderField(CurlHttpRpc::kHeaderNameXAuthToken, nullptr) ||
       !request.password().empty())) {
    warned_unverified_credentials_ = true;
    LOG(WARNING) << "Curl RPC: " << rpc->rpc_id()
                 << " sends credentials while TLS verification is off; the "
                    "peer is not authenticated";
  }
  // libcurl keeps the pointer and does not copy the list, so header_list_ must stay intact until
  // ResetHandle detaches it. It is passed after the loop because the first append is what creates
  // the list's head.
  CURL_SET_OR_DIE(h, CURLOPT_HTTPHEADER, header_list_,
                  "Failed to set HTTP header option.");
  // Verbose output goes through DebugCallback, which masks credentials.
  CURL_SET_OR_DIE(h, CURLOPT_VERBOSE, FLAGS_curl_http_verbose ? 1L : 0L,
                  "Failed to set the verbose option.");

  const bool streamed = static_cast<bool>(request.body_consumed_cb());
  if (request.body_zcbuf()) {
    // A body on GET or DELETE goes as a POST whose method is renamed.
    CHECK(rpc->type() != CurlHttpRpc::Type::kHead);
    VLOG(2) << "Setting the request body options";
    // A streamed body has no length known in advance: it goes chunked.
    const curl_off_t size =
        streamed ? -1 : static_cast<curl_off_t>(request.body_zcbuf()->size());
    // Both sizes are set because the methods differ: those sent as POST read POSTFIELDSIZE, while
    // PUT and PATCH are uploads and read INFILESIZE. A 1000-byte body puts 1000 in both, a
    // streamed one -1.
    if (curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, size) ||
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size)) {
      LOG(FATAL) << "Failed to set the post field options.";
    }
    if (curl_easy_setopt(h, CURLOPT_READDATA, this) ||
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &RequestContentCallback)) {
      LOG(FATAL) << "Failed to setup the read request body callback.";
    }
  }
  if (SendsEmptyBodyInstead(*rpc)) {
    if (curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0}) ||
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t{0}) ||
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &NoRequestContentCallback)) {
      LOG(FATAL) << "Failed to set the post field options.";
    }
  }
  if (request.upload_file_handle() != nullptr) {
    CHECK(rpc->type() == CurlHttpRpc::Type::kPut);
    // No read function is set here: libcurl's default reader takes READDATA as a FILE* and reads
    // the file itself. This relies on ResetHandle having restored that reader after an earlier
    // call with a body.
    if (curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.upload_file_size())) ||
        curl_easy_setopt(h, CURLOPT_READDATA, request.upload_file_handle())) {
      LOG(FATAL) << "Failed to set the upload file options.";
    }
  }
  CURL_SET_OR_DIE(h, CURLOPT_TIMEOUT_MS,
                  static_cast<long>(GetRequestTimeoutMsecs()),
                  "Failed to set the timeout for the request.");
  CURL_SET_OR_DIE(h, CURLOPT_URL, request.url().c_str(),
                  "Failed to set the URL option.");
  ConfigureProxy();

  // A streamed body needs the progress callback even when the request has none of its own, because
  // OnProgress is where a paused upload is resumed. Without it the transfer would stay paused
  // until it timed out.
  if (request.progress_cb() || streamed) {
    if (curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ProgressCallback)) {
      LOG(FATAL) << "Failed to set the progress function option.";
    }
    if (curl_easy_setopt(h, CURLOPT_XFERINFODATA, this)) {
      LOG(FATAL) << "Failed to set the progress data option.";
    }
    // libcurl does not call the progress function while NOPROGRESS has its default of 1.
    if (curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L)) {
      LOG(FATAL) << "Failed to set the no progress option.";
    }
    progress_installed_ = true;
  }
  return h;
}

void CurlHttpRpcExecutor::ConfigureProxy() {
  CURL* h = curl_handle_;
  const auto& request = *curl_rpc_->request();
  // The order of choice is the request's SOCKS proxy, then the proxy from the params, then none.
  // It is made anew for each call, since the previous call on this handle may have chosen
  // differently.
  if (request.socks_proxy_endpoint()) {
    const std::string proxy =
        "socks5h://" + request.socks_proxy_endpoint()->ToString();
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    // Null removes credentials left on the handle by an earlier call.
    curl_easy_setopt(h, CURLOPT_PROXYUSERPWD,
                     request.socks_proxy_credentials().empty()
                         ? nullptr
                         : request.socks_proxy_credentials().c_str());
    return;
  }
  if (params_->proxy_host.empty()) {
    // Empty strings turn every proxy off, the environment's included.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, "");
    return;
  }
  if (curl_easy_setopt(h, CURLOPT_PROXY, params_->proxy_host.c_str()) !=
      CURLE_OK) {
    return;
  }
  if (curl_easy_setopt(h, CURLOPT_PROXYPORT,
                       static_cast<long>(params_->proxy_port)) != CURLE_OK) {
    return;
  }
  // Both a name and a password are needed; with one missing, the credentials on the handle are
  // blanked.
  if (!params_->proxy_username.empty() && !params_->proxy_password.empty()) {
    const std::string userpwd =
        params_->proxy_username + ":" + params_->proxy_password;
    if (curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, userpwd.c_str()) ==
        CURLE_OK) {
      // Offering both schemes lets libcurl pick one that the proxy supports.
      curl_easy_setopt(h, CURLOPT_PROXYAUTH,
                       static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
  } else {
    curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, "");
  }
}

void CurlHttpRpcExecutor::UpdateRequestMethodOption(bool set) {
  // Runs twice per call with the same RPC, with true from Configure and with false from
  // ResetHandle. An option added to a branch needs a value for the clearing pass too, or it leaks
  // into the next call.
  CHECK(curl_rpc_);
  CURL* h = curl_handle_;
  const auto& request = *curl_rpc_->request();
  const long on = set ? 1L : 0L;
  const char* const message = set ? "Failed to set the request method option."
                                  : "Failed to clear the request method option.";
  bool failed = false;
  // Collects failures so that the switch stays readable; one fatal check at the end covers them.
  auto opt = [&failed](CURLcode rc) { failed |= rc != CURLE_OK; };
  switch (curl_rpc_->type()) {
    case kGet:
      if (request.body_zcbuf()) {
        opt(curl_easy_setopt(h, CURLOPT_POST, on));
        // CUSTOMREQUEST changes just the method word on the wire, while libcurl goes on treating
        // the request as a POST with a body. Null on the clearing pass removes the renaming.
        opt(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, set ? "GET" : nullptr));
      } else {
        opt(curl_easy_setopt(h, CURLOPT_HTTPGET, on));
      }
      // A speed limit of 0 means unlimited, which is also what the clearing pass restores.
      opt(curl_easy_setopt(h, CURLOPT_MAX_RECV_SPEED_LARGE,
                           static_cast<curl_off_t>(
                               set ? request.max_recv_bytes_per_sec() : 0)));
      break;
    case kPost:
      opt(curl_easy_setopt(h, CURLOPT_POST, on));
      break;
    case kHead:
      opt(curl_easy_setopt(h, CURLOPT_NOBODY, on));
      break;
    case kDelete:
      if (request.body_zcbuf()) opt(curl_easy_setopt(h, CURLOPT_POST, on));
      opt(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, set ? "DELETE" : nullptr));
      break;
    case kPut:
      opt(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, set ? "PUT" : nullptr));
      opt(curl_easy_setopt(h, CURLOPT_MAX_SEND_SPEED_LARGE,
                           static_cast<curl_off_t>(
                               set ? request.max_send_bytes_per_sec() : 0)));
      // Without a buffer or a file, upload mode stays off and the PUT goes out with its method
      // name and no body.
      if (request.body_zcbuf() || request.upload_file_handle() != nullptr) {
        opt(curl_easy_setopt(h, CURLOPT_UPLOAD, on));
      }
      break;
    case kPatch:
      // Upload mode is on even without a buffer; Configure then supplies a length of 0 and a
      // reader that returns nothing.
      opt(curl_easy_setopt(h, CURLOPT_UPLOAD, on));
      opt(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, set ? "PATCH" : nullptr));
      break;
  }
  // 60 seconds is libcurl's default lifetime for cached names, so the clearing pass returns to it;
  // 0 turns the cache off for this call.
  opt(curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT,
                       (set && request.disable_dns_cache()) ? 0L : 60L));
  const long fresh = (set && request.fresh_connection()) ? 1L : 0L;
  // The first option opens a new connection instead of taking a cached one, the second closes it
  // afterwards. Together they keep this call's connection apart from those of other calls.
  opt(curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh));
  opt(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, fresh));
  // Cleared again after the call, so the next request on this handle does not send another
  // caller's credentials.
  if (!request.username().empty()) {
    opt(curl_easy_setopt(h, CURLOPT_USERNAME,
                         set ? request.username().c_str() : nullptr));
  }
  if (!request.password().empty()) {
    opt(curl_easy_setopt(h, CURLOPT_PASSWORD,
                         set ? request.password().c_str() : nullptr));
  }
  if (failed) LOG(FATAL) << message;
}

size_t CurlHttpRpcExecutor::WriteResponseBody(const char* data, size_t size) {
  // Counts both places a body can be in: the single block and the pages after it. The test runs
  // before storing, so the bytes held do not pass the limit.
  const int64_t held = static_cast<int64_t>(response_string_.size()) +
                       (response_body_ ? response_body_->size() : 0);
  if (held + static_cast<int64_t>(size) > FLAGS_curl_http_max_response_body_bytes) {
    // Returning 0 ends the transfer with CURLE_WRITE_ERROR; this flag lets Finalize tell an
    // oversized body from other write errors.
    response_too_large_ = true;
    return 0;  // aborts the transfer
  }
  if (!body_started_) {
    body_started_ = true;
    // A body of announced length goes into one block of that size, so it is
    // written once and can be handed on without another copy.
    curl_off_t length = -1;
    // The length is -1 when the server announced none, and the body then goes straight into pages.
    // The upper bound keeps a huge announced length from reserving memory before the data arrives.
    if (curl_easy_getinfo(curl_handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length > 0 && length <= FLAGS_curl_http_max_response_body_bytes) {
      response_string_.reserve(static_cast<size_t>(length));
      body_in_string_ = true;
    }
  }
  if (body_in_string_) {
    // With 1000 bytes reserved, chunks of 600 and 400 both fit without reallocating. A chunk that
    // does not fit goes whole into the pages, after the block.
    if (response_string_.capacity() - response_string_.size() >= size) {
      response_string_.append(data, size);
      return size;
    }
    // More than announced: the rest goes into pages after the block
    // instead of growing (and copying) it.
    FlushResponseString();
  }
  if (!response_body_) response_body_ = std::make_shared<ZeroCopyBuffer>();
  response_body_->Append(data, static_cast<int64_t>(size));
  return size;
}

void CurlHttpRpcExecutor::FlushResponseString() {
  // From here on chunks go to the pages, so the block's bytes stay ahead of later ones. Finalize
  // calls this as well, which is how a body that fitted the block reaches response_body_.
  body_in_string_ = false;
  if (response_string_.empty()) return;
  if (!response_body_) response_body_ = std::make_shared<ZeroCopyBuffer>();
  response_body_->Append(std::move(response_string_));
  // A moved-from string has unspecified contents, and its size is counted in WriteResponseBody, so
  // it is replaced by an empty one.
  response_string_ = std::string();
}

size_t CurlHttpRpcExecutor::ReadRequestBody(char* buffer, size_t size) {
  auto& request = *curl_rpc_->request();
  // The local shared pointer keeps the buffer alive while it is copied from, even if the request
  // is given another one meanwhile.
  const std::shared_ptr<const ZeroCopyBuffer> zc_buf = request.body_zcbuf();
  CHECK(zc_buf);
  if (!request_body_accessor_) request_body_accessor_ = zc_buf->MakeAccessor();
  // The accessor remembers the offset between calls. A 100000-byte body read through a 65536-byte
  // buffer gives 65536 bytes, then 34464, then nothing remains.
  const int64_t remaining = zc_buf->size() - request_body_accessor_->Tell();
  if (remaining > 0) {
    const int64_t count = std::min<int64_t>(remaining, size);
    VLOG(10) << "Copied bytes " << count << " from the offset: "
             << request_body_accessor_->Tell();
    request_body_accessor_->CopyToBuffer(buffer, count);
    return static_cast<size_t>(count);
  }
  // Returning 0 tells libcurl that the body is complete. A streamed upload therefore ends when its
  // buffer is used up and the request no longer has the consumed callback.
  if (!request.body_consumed_cb()) return 0;
  // Dropped so that the first read after the pause starts at offset 0 of the buffer the request
  // then holds.
  request_body_accessor_.reset();
  read_paused_ = true;
  // The owner may call the closure from any thread, also after the call
  // ended; the transfer's thread picks the request up in OnProgress and
  // unpauses there.
  auto requested = std::make_shared<std::atomic<bool>>(false);
  resume_requested_ = requested;
  // The closure captures the shared flag and not the executor, so it stays valid after either is
  // gone. If it runs right away, inside the callback, the flag is already true when OnProgress
  // next looks.
  request.body_consumed_cb()([requested] { requested->store(true); });
  return CURL_READFUNC_PAUSE;
}

int CurlHttpRpcExecutor::OnProgress(curl_off_t dl_total, curl_off_t dl_now,
                                    curl_off_t ul_total, curl_off_t ul_now) {
  // The progress function stays installed on the handle after a call, so it must cope with having
  // no RPC attached.
  if (!curl_rpc_) return 0;
  if (read_paused_ && resume_requested_ && resume_requested_->load()) {
    // Both fields are cleared before unpausing: if that led straight back into ReadRequestBody, a
    // new pause recorded there must not be wiped out.
    read_paused_ = false;
    resume_requested_.reset();
    curl_easy_pause(curl_handle_, CURLPAUSE_CONT);
  }
  auto& request = *curl_rpc_->request();
  const int64_t now_usecs = WallTime::NowUsecs();
  // Limits how often the request's callback runs. With an interval of 500000 and a last report at
  // 1000000, a call at 1500000 is skipped and one at 1500001 goes through.
  if (request.progress_cb() &&
      now_usecs - request.last_progress_usecs() >
          request.progress_interval_usecs()) {
    request.set_last_progress_usecs(now_usecs);
    return request.progress_cb()(dl_total, dl_now, ul_total, ul_now);
  }
  return 0;
}

int CurlHttpRpcExecutor::InstallClientCertificate(SSL_CTX* ctx) {
  // The file is read and parsed once per executor, and the outcome is kept in pkcs12_result_. A
  // failure is remembered as well, so correcting the file takes effect only with a new executor.
  std::call_once(pkcs12_once_, [this] {
    const std::string& path = params_->pkcs12_file;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
      LOG(ERROR) << "Error while opening file pkcs12 :" << path
                 << " , err: " << errno;
      pkcs12_result_ = CURLE_SSL_CERTPROBLEM;
      return;
    }
    PKCS12* p12 = d2i_PKCS12_fp(file, nullptr);
    fclose(file);
    if (p12 == nullptr) {
      LOG(ERROR) << "Unable to open pkcs12 (d2i_PKCS12), returning SSL cert "
                 << "problem.";
      pkcs12_result_ = CURLE_SSL_CERTPROBLEM;
      return;
    }
    const char* pass = params_->client_key_password.empty()
                           ? nullptr
                           : params_->client_key_password.c_str();
    // On success the key and certificate belong to the members, and the destructor frees them. The
    // final null means that further certificates in the file are not returned.
    const int parsed =
        PKCS12_parse(p12, pass, &client_key_, &client_cert_, nullptr);
    PKCS12_free(p12);
    if (parsed != 1) {
      LOG(ERROR) << "Error parsing PKCS#12 cert (PKCS12_parse), returning SSL "
                 << "cert problem.";
      // OpenSSL queues errors per thread; entries left behind could be mistaken for the failure of
      // a later TLS operation on this thread.
      ERR_clear_error();
      pkcs12_result_ = CURLE_SSL_CERTPROBLEM;
      return;
    }
    // Parsing can succeed for a file that holds no certificate or no key, so both are checked
    // separately.
    if (client_cert_ == nullptr) {
      LOG(ERROR) << "Client X509 certificate is null, returning SSL cert "
                 << "problem.";
      pkcs12_result_ = CURLE_SSL_CERTPROBLEM;
    } else if (client_key_ == nullptr) {
      LOG(ERROR) << "Client key is null, return SSL cert problem.";
      pkcs12_result_ = CURLE_SSL_CERTPROBLEM;
    }
  });
  if (pkcs12_result_ != 0) return pkcs12_result_;
  // The context takes its own reference, so one parsed pair can serve each new connection. The
  // certificate goes in before the key, so that OpenSSL can reject a key that does not belong to
  // it.
  if (SSL_CTX_use_certificate(ctx, client_cert_) != 1) {
    LOG(ERROR) << "Unable to use client X509 certificate, returning SSL cert "
               << "problem.";
    return CURLE_SSL_CERTPROBLEM;
  }
  if (SSL_CTX_use_PrivateKey(ctx, client_key_) != 1) {
    LOG(ERROR) << "Unable to use client key, returning SSL cert problem.";
    return CURLE_SSL_CERTPROBLEM;
  }
  return CURLE_OK;
}

void CurlHttpRpcExecutor::Finalize(CURLcode result) {
  // Makes the next call's body start from offset 0 again, also after a transfer that stopped
  // halfway.
  request_body_accessor_.reset();
  FlushResponseString();
  ZeroCopyBuffer::Ptr body = std::move(response_body_);
  CurlHttpRpc& rpc = *curl_rpc_;
  auto& response = *rpc.response();
  // CURLE_OK means the exchange completed, not that the server agreed: a 404 or 500 also ends as
  // kResponseParsed, with the error carried in the response's status code.
  if (result == CURLE_OK) {
    rpc.set_status(kResponseParsed);
    response.set_received_body(body);
    if (CurlHttpRpc::Response::IsHttpStatusCodeError(response.http_status())) {
      // An HTTP status below 1 means that no usable status was recorded.
      if (response.http_status() < 1) response.set_status_code(kUnknown);
      if (body) response.set_status_message(body->ToString());
      const std::string& msg = response.status_message();
      LOG(ERROR) << "Executing the curl RPC: " << rpc.rpc_id()
                 << " failed with error: " << 0 << ", status msg: "
                 << MaskSecretsForLog(msg.substr(
                        0, std::max<int64_t>(
                               0, FLAGS_curl_http_max_logged_rpc_status_message_bytes)));
    }
    return;
  }
  // These two values stand unless a case below replaces them. On this path the body received so
  // far is dropped and not given to the response.
  RpcStatusProto status = kTimeout;
  HttpStatusCodeProto code = kUnknown;
  std::string message = curl_easy_strerror(result);
  // Some codes stand for the caller's fault before any connection and for
  // the server's reply after one.
  const char* peer_ip = nullptr;
  // An empty address means that no connection was made, which tells a bad request from a bad reply
  // when libcurl uses one code for both.
  const bool connected =
      curl_easy_getinfo(curl_handle_, CURLINFO_PRIMARY_IP, &peer_ip) == CURLE_OK &&
      peer_ip != nullptr && peer_ip[0] != '\0';
  switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      // After a connection: a reply without a status line (HTTP/0.9).
      status = connected ? kResponseMalformed : kRequestMalformed;
      code = kHttpVersionNotSupported;
      break;
    // The server's reply broke the protocol or ended early: not a time-out.
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
      status = kResponseMalformed;
      break;
    case CURLE_OUT_OF_MEMORY:
      // libcurl refuses a giant header line of the reply with this code.
      if (connected) status = kResponseMalformed;
      break;
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      status = kConnectionError;
      break;
    case CURLE_URL_MALFORMAT:
      status = kRequestMalformed;
      code = kBadRequest;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      status = kHostResolutionError;
      break;
    case CURLE_COULDNT_CONNECT:
      status = kConnectionError;
      code = kBadRequest;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      status = kTimeout;
      code = kRequestTimeout;
      break;
    case CURLE_SSL_CONNECT_ERROR:
      status = kSSLHandshakeError;
      break;
    case CURLE_GOT_NOTHING:
      status = kResponseMalformed;
      break;
    // Also covers a client certificate that InstallClientCertificate could not load, since it
    // returns CURLE_SSL_CERTPROBLEM.
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
      status = kSSLCertificateError;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      status = kConnectionError;
      break;
    case CURLE_WRITE_ERROR:
      // Other write errors, such as the header callback refusing a status line, keep the defaults
      // and libcurl's own text.
      if (response_too_large_) {
        status = kResponseMalformed;
        message = StringPrintf("Response body exceeds %ld bytes",
                               static_cast<long>(
                                   FLAGS_curl_http_max_response_body_bytes));
      }
      break;
    default:
      break;
  }
  rpc.set_status(status);
  response.set_status_code(code);
  response.set_status_message(message);
  LOG(ERROR) << "Executing the curl RPC: " << rpc.rpc_id()
             << " failed with error: " << static_cast<int>(result)
             << ", status msg: " << MaskSecretsForLog(message);
}

void CurlHttpRpcExecutor::ResetHandle() {
  CURL* h = curl_handle_;
  // The same request that Configure read decides what is undone here, so its body, file and type
  // must not have changed kind in between.
  const auto& request = *curl_rpc_->request();
  if (curl_easy_setopt(h, CURLOPT_URL, nullptr)) {
    LOG(FATAL) << "Failed to clear the URL option.";
  }
  if (curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L)) {
    LOG(FATAL) << "Failed to clear the timeout option.";
  }
  if (request.body_zcbuf() || SendsEmptyBodyInstead(*curl_rpc_)) {
    // A size of -1 means unknown, and a null read function brings back libcurl's default reader,
    // which the next file upload depends on.
    if (curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1}) ||
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t{-1}) ||
        curl_easy_setopt(h, CURLOPT_READDATA, nullptr) ||
        curl_easy_setopt(h, CURLOPT_READFUNCTION, nullptr)) {
      LOG(FATAL) << "Failed to clear the post fields option.";
    }
  }
  if (request.upload_file_handle() != nullptr) {
    if (curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t{-1}) ||
        curl_easy_setopt(h, CURLOPT_READDATA, nullptr)) {
      LOG(FATAL) << "Failed to clear the upload file options.";
    }
  }
  ClearHeaders();
  // Follows directly on freeing the list, since the handle still holds the old pointer until this
  // call; no transfer may start between the two.
  if (curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr)) {
    LOG(FATAL) << "Failed to clear the http header option.";
  }
  UpdateRequestMethodOption(false);
  error_buffer_[0] = '\0';
  // Last, because the steps above read the request through this member. It also releases the
  // executor's share of the RPC.
  curl_rpc_.reset();
}

}  // namespace velantra::util::net
