// TLS 1.3 over a folly::AsyncSocket: one OpenSSL SSL per connection between
// two memory BIOs, driven on the socket's loop thread. Offered and accepted:
// TLS 1.3 only, group P-256 with one key share, no tickets, no SNI. Both
// sides require the peer's certificate and verify it against the root
// store in the server-certificate context (so client certificates need
// serverAuth too), X.509 strict.
#pragma once

#include <openssl/ssl.h>

#include <deque>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "open_util/net/fizz_transport_utils.h"
#include "open_util/net/folly_async_socket.h"

DECLARE_bool(fizz_allow_inplace_decryption);
DECLARE_int32(fizz_handshake_timeout_msecs);

namespace fizz {

struct SslCtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtxPtr = std::shared_ptr<SSL_CTX>;

// Client or server settings: own certificate, trusted roots, the TLS 1.3
// and P-256 pins. Null when the certificate or the roots do not load.
SslCtxPtr MakeContext(bool server, const velantra::net::SelfCert& self, X509_STORE* roots);

class AsyncFizzBase : private folly::AsyncReader::ReadCallback,
                      private folly::AsyncWriter::WriteCallback {
 public:
  class HandshakeCallback {
   public:
    virtual ~HandshakeCallback() = default;
    virtual void fizzHandshakeSuccess() noexcept = 0;
    virtual void fizzHandshakeError(const folly::AsyncSocketException& ex) noexcept = 0;
    // The peer offered no TLS 1.3; nothing is negotiated.
    virtual void fizzHandshakeAttemptFallback() noexcept {}
  };

  AsyncFizzBase(folly::AsyncSocket::UniquePtr socket, SslCtxPtr ctx, bool server);
  ~AsyncFizzBase() override;
  AsyncFizzBase(const AsyncFizzBase&) = delete;
  AsyncFizzBase& operator=(const AsyncFizzBase&) = delete;

  void setReadCB(folly::AsyncReader::ReadCallback* cb);
  folly::AsyncReader::ReadCallback* getReadCallback() const { return app_read_cb_; }
  void writeChain(folly::AsyncWriter::WriteCallback* cb, std::unique_ptr<folly::IOBuf> buf);
  void closeNow();
  bool good() const;
  bool connecting() const { return !handshake_done_ && !failed_; }
  folly::AsyncSocket* getUnderlyingSocket() const { return socket_.get(); }
  // The peer certificate's subject, once the handshake is done.
  const std::string& peerSubject() const { return peer_subject_; }
  void setDecryptInPlace(bool) {}  // decryption always goes through the BIOs

 protected:
  void StartHandshake(HandshakeCallback* cb);

 private:
  void readBufferAvailable(std::unique_ptr<folly::IOBuf> buf) noexcept override;
  void readEOF() noexcept override;
  void readErr(const folly::AsyncSocketException& ex) noexcept override;
  void writeSuccess() noexcept override;
  void writeErr(size_t bytes, const folly::AsyncSocketException& ex) noexcept override;

  void DoHandshake();
  void DrainPlaintext();
  // Sends what the engine produced; 'app_cb' completes when it is written.
  void FlushOutput(folly::AsyncWriter::WriteCallback* app_cb);
  void Fail(const folly::AsyncSocketException& ex);
  void FailHandshake(const std::string& why);
  static int ClientHelloCallback(SSL* ssl, int* alert, void* arg);

  folly::AsyncSocket::UniquePtr socket_;
  SslCtxPtr ctx_;
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;  // received ciphertext, read by the SSL; owned by ssl_
  BIO* wbio_ = nullptr;  // ciphertext the SSL produced, to send; owned by ssl_
  bool server_;
  bool handshake_done_ = false;
  bool failed_ = false;
  bool fallback_ = false;
  HandshakeCallback* handshake_cb_ = nullptr;
  folly::AsyncReader::ReadCallback* app_read_cb_ = nullptr;
  std::deque<folly::AsyncWriter::WriteCallback*> write_cbs_;
  std::unique_ptr<folly::AsyncTimeout> handshake_timeout_;
  std::string peer_subject_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace client {
class AsyncFizzClient : public AsyncFizzBase {
 public:
  AsyncFizzClient(folly::AsyncSocket::UniquePtr socket, SslCtxPtr ctx)
      : AsyncFizzBase(std::move(socket), std::move(ctx), false) {}
  void connect(HandshakeCallback* cb) { StartHandshake(cb); }
};
}  // namespace client

namespace server {
class AsyncFizzServer : public AsyncFizzBase {
 public:
  AsyncFizzServer(folly::AsyncSocket::UniquePtr socket, SslCtxPtr ctx)
      : AsyncFizzBase(std::move(socket), std::move(ctx), true) {}
  void accept(HandshakeCallback* cb) { StartHandshake(cb); }
};
}  // namespace server

}  // namespace fizz
