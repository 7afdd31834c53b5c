#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <gflags/gflags_declare.h>
#include <openssl/ssl.h>

#include "open_util/base/zero_copy_buffer.h"
#include "util/net/curl/curl_http_client_interface.h"
#include "util/net/curl/curl_http_rpc.h"

DECLARE_int32(curl_http_connection_timeout_msecs);
DECLARE_int32(curl_http_request_timeout_msecs);
DECLARE_string(curl_http_request_user_agent);
DECLARE_bool(curl_http_verbose);
DECLARE_int64(curl_http_max_logged_rpc_status_message_bytes);
DECLARE_int64(curl_http_max_response_body_bytes);

namespace velantra::util::net {

// Performs the calls of one client, one at a time, on one libcurl easy
// handle that keeps its connection and host-name caches across calls.
class CurlHttpRpcExecutor {
 public:
  CurlHttpRpcExecutor(const CurlHttpClientInterface::Params* params,
                      int64_t executor_id);
  ~CurlHttpRpcExecutor();

  CurlHttpRpcExecutor(const CurlHttpRpcExecutor&) = delete;
  CurlHttpRpcExecutor& operator=(const CurlHttpRpcExecutor&) = delete;

  // Process-wide, idempotent, thread-safe.
  static void InitializeCurl();

  void Setup();
  // Runs one call to completion on the calling thread.
  void Execute(const CurlHttpRpc::Ptr& rpc);

  CURL* Configure(const CurlHttpRpc::Ptr& rpc);
  void Finalize(CURLcode result);
  void UpdateRequestMethodOption(bool set);
  int64_t GetRequestTimeoutMsecs() const;
  void ClearHeaders();
  size_t WriteResponseBody(const char* data, size_t size);
  size_t ReadRequestBody(char* buffer, size_t size);
  int OnProgress(curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                 curl_off_t ul_now);
  // Installs the PKCS#12 client certificate and key in a TLS context; the
  // file is parsed once per executor. Returns a CURLcode.
  int InstallClientCertificate(SSL_CTX* ctx);

  int64_t executor_id() const { return executor_id_; }
  const CurlHttpRpc::Ptr& curl_rpc() const { return curl_rpc_; }

 private:
  void ResetHandle();
  void ConfigureProxy();
  // Moves the bytes gathered in response_string_ to the end of response_body_.
  void FlushResponseString();

  const CurlHttpClientInterface::Params* const params_;
  const int64_t executor_id_;
  CurlHttpRpc::Ptr curl_rpc_;
  CURL* curl_handle_ = nullptr;
  curl_slist* header_list_ = nullptr;
  // Kept for the handle's life: libcurl reads it on every transfer.
  curl_slist* connect_to_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  ZeroCopyBuffer::Ptr response_body_;
  // A body of announced length is gathered here first, in one block.
  std::string response_string_;
  bool body_started_ = false;
  bool body_in_string_ = false;
  std::shared_ptr<ZeroCopyBuffer::Accessor> request_body_accessor_;
  // The response body grew beyond --curl_http_max_response_body_bytes.
  bool response_too_large_ = false;
  // The transfer waits for a streamed body; set to resume it. The resume
  // itself happens on the transfer's thread (from the progress callback).
  bool read_paused_ = false;
  // Set by the resume closure of the current pause. Owned with the closures
  // so that a late one outlives neither its call nor this executor.
  std::shared_ptr<std::atomic<bool>> resume_requested_;
  // Whether calls with credentials over unverified TLS were warned about.
  bool warned_unverified_credentials_ = false;
  // Whether the progress callback is installed on the handle.
  bool progress_installed_ = false;

  // Parsed PKCS#12 certificate and key, loaded on the first TLS connection.
  std::once_flag pkcs12_once_;
  X509* client_cert_ = nullptr;
  EVP_PKEY* client_key_ = nullptr;
  int pkcs12_result_ = 0;
};

}  // namespace velantra::util::net
