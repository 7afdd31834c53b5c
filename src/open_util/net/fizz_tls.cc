/*
 * Runs one connection's TLS session by feeding OpenSSL by hand. Ciphertext from the socket enters
 * at readBufferAvailable, which advances the handshake until it is done and from then on drains
 * plaintext to the reader. The other way, writeChain encrypts and FlushOutput passes the result to
 * the socket, while write_cbs_ matches completions to callers. StartHandshake must come first,
 * since it sets the callback that success and failure are reported to. Once failed_ is set, good()
 * is false and the reader hears of no second end. alive_ lets code that goes on after a callback
 * see whether the object was destroyed in it.
 */
#include "open_util/net/fizz_tls.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <gflags/gflags.h>
#include <glog/logging.h>

DEFINE_bool(fizz_allow_inplace_decryption, true, "Allow in-place decryption by fizz.");
// Zero or a negative value arms no timer at all.
DEFINE_int32(fizz_handshake_timeout_msecs, 10000,
             "A TLS 1.3 handshake not done within this many milliseconds fails, so a peer that "
             "stalls cannot hold the connection and its requests.");

namespace fizz {

namespace {

constexpr size_t kPlaintextChunkBytes = 16 * 1024;
constexpr int kSupportedVersionsExtension = 43;

// Empties the thread's OpenSSL error queue, oldest entry first, so a later failure does not report
// these again. Two queued errors come out as "first; second". The result is never empty, which
// DrainPlaintext relies on to tell an error from none.
std::string OpenSslErrors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(e, text, sizeof(text));
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out.empty() ? "unknown TLS error" : out;
}

// Both sides verify as a client verifies a server: the peer's certificate
// must carry serverAuth, and the chain is checked strictly.
int VerifyPeerChain(X509_STORE_CTX* ctx, void* /*arg*/) {
  X509_STORE_CTX_set_default(ctx, "ssl_server");
  X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_X509_STRICT);
  return X509_verify_cert(ctx);
}

}  // namespace

SslCtxPtr MakeContext(bool server, const velantra::net::SelfCert& self, X509_STORE* roots) {
  if (self.chain.empty() || self.key == nullptr || roots == nullptr) return nullptr;
  SslCtxPtr ctx(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()), SslCtxDeleter());
  if (!ctx) return nullptr;
  SSL_CTX* c = ctx.get();
  SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
  if (SSL_CTX_set1_groups_list(c, "P-256") != 1) return nullptr;
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
  // SSL_OP_NO_TICKET alone does not stop a TLS 1.3 server from sending tickets that refer to
  // stored sessions; a count of zero does.
  SSL_CTX_set_num_tickets(c, 0);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_use_certificate(c, self.chain.front()) != 1) return nullptr;
  // The front certificate is our own and the rest are intermediates sent with it. The add1 call
  // takes its own reference, so 'self' may go away afterwards.
  for (size_t i = 1; i < self.chain.size(); ++i) SSL_CTX_add1_chain_cert(c, self.chain[i]);
  if (SSL_CTX_use_PrivateKey(c, self.key) != 1 || SSL_CTX_check_private_key(c) != 1) {
    return nullptr;
  }
  SSL_CTX_set1_cert_store(c, roots);
  // The second flag matters on the server: without it a client that sends no certificate would
  // still be let in.
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_cert_verify_callback(c, &VerifyPeerChain, nullptr);
  // SSL_get_error looks at this thread's error queue, so entries left over from the setup could
  // make a later, harmless result look fatal.
  ERR_clear_error();
  return ctx;
}

AsyncFizzBase::AsyncFizzBase(folly::AsyncSocket::UniquePtr socket, SslCtxPtr ctx, bool server)
    : socket_(std::move(socket)), ctx_(std::move(ctx)), server_(server) {
  ssl_ = SSL_new(ctx_.get());
  CHECK(ssl_ != nullptr) << OpenSslErrors();
  rbio_ = BIO_new(BIO_s_mem());
  wbio_ = BIO_new(BIO_s_mem());
  // An empty buffer must read as "try again", not as end of stream. That is what turns a lack of
  // ciphertext into SSL_ERROR_WANT_READ in DoHandshake and DrainPlaintext.
  BIO_set_mem_eof_return(rbio_, -1);
  SSL_set_bio(ssl_, rbio_, wbio_);
  SSL_set_app_data(ssl_, this);
  if (server_) {
    SSL_CTX_set_client_hello_cb(ctx_.get(), &AsyncFizzBase::ClientHelloCallback, nullptr);
    SSL_set_accept_state(ssl_);
  } else {
    SSL_set_connect_state(ssl_);
  }
}

AsyncFizzBase::~AsyncFizzBase() {
  *alive_ = false;
  handshake_timeout_.reset();
  if (socket_) {
    socket_->setReadCB(nullptr);
    socket_.reset();
  }
  SSL_free(ssl_);
}

int AsyncFizzBase::ClientHelloCallback(SSL* ssl, int* alert, void* /*arg*/) {
  auto* self = static_cast<AsyncFizzBase*>(SSL_get_app_data(ssl));
  const unsigned char* ext = nullptr;
  size_t len = 0;
  bool offers_tls13 = false;
  if (SSL_client_hello_get0_ext(ssl, kSupportedVersionsExtension, &ext, &len) == 1 && len >= 1) {
    // The extension holds one length byte, then two-byte versions. For 04 03 04 03 03, len is 5
    // and list is 4, so the loop looks at offsets 1 and 3 and finds TLS 1.3 at the first. Taking
    // the smaller length keeps a length byte that is too large from reading past the data.
    const size_t list = std::min<size_t>(ext[0], len - 1);
    for (size_t i = 1; i + 1 <= list; i += 2) {
      if (ext[i] == 0x03 && ext[i + 1] == 0x04) offers_tls13 = true;
    }
  }
  if (!offers_tls13) {
    self->fallback_ = true;
    *alert = SSL_AD_PROTOCOL_VERSION;
    return SSL_CLIENT_HELLO_ERROR;
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

void AsyncFizzBase::StartHandshake(HandshakeCallback* cb) {
  handshake_cb_ = cb;
  socket_->setReadCB(this);
  if (FLAGS_fizz_handshake_timeout_msecs > 0) {
    handshake_timeout_ = folly::AsyncTimeout::make(*socket_->getEventBase(), [this] {
      if (!handshake_done_ && !failed_) FailHandshake("TLS handshake timed out");
    });
    handshake_timeout_->scheduleTimeout(static_cast<uint32_t>(FLAGS_fizz_handshake_timeout_msecs));
  }
  // Comes last: it may finish or fail at once, which cancels the timer armed above, and the
  // callback may destroy this object.
  DoHandshake();
}

void AsyncFizzBase::DoHandshake() {
  const int r = SSL_do_handshake(ssl_);
  if (r == 1) {
    handshake_done_ = true;
    handshake_timeout_.reset();
    // The client's last handshake message is still in wbio_ here; the server cannot finish until
    // it is sent.
    FlushOutput(nullptr);
    if (X509* peer = SSL_get0_peer_certificate(ssl_)) {
      char subject[512];
      X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof(subject));
      peer_subject_ = subject;
    }
    folly::SocketAddress addr;
    socket_->getPeerAddress(&addr);
    // Any certificate under the root is accepted; say whose it was.
    LOG(INFO) << "TLS 1.3 peer " << addr.describe() << " subject " << peer_subject_;
    socket_->setReadCB(nullptr);
    auto alive = alive_;
    handshake_cb_->fizzHandshakeSuccess();
    // Application data can arrive together with the last handshake message. It then already sits
    // in rbio_, and no further socket event would announce it.
    if (*alive && app_read_cb_ != nullptr) DrainPlaintext();
    return;
  }
  const int err = SSL_get_error(ssl_, r);
  if (err == SSL_ERROR_WANT_READ) {
    FlushOutput(nullptr);
    return;
  }
  const std::string why = fallback_ ? "peer offered no TLS 1.3" : OpenSslErrors();
  FlushOutput(nullptr);  // the alert, if any
  FailHandshake(why);
}

// The first failure wins, so a timeout, a socket error and a TLS error cannot each be reported.
// fallback_ is set only on the server, by ClientHelloCallback.
void AsyncFizzBase::FailHandshake(const std::string& why) {
  if (failed_) return;
  failed_ = true;
  handshake_timeout_.reset();
  if (socket_) socket_->setReadCB(nullptr);
  if (fallback_) {
    handshake_cb_->fizzHandshakeAttemptFallback();
    return;
  }
  handshake_cb_->fizzHandshakeError(
      folly::AsyncSocketException(folly::AsyncSocketException::SSL_ERROR, why));
}

void AsyncFizzBase::setReadCB(folly::AsyncReader::ReadCallback* cb) {
  app_read_cb_ = cb;
  if (!handshake_done_ || failed_ || !socket_) return;
  // Without a reader nothing is read from the socket, so a paused peer
  // cannot fill our memory.
  socket_->setReadCB(cb ? this : nullptr);
  if (cb != nullptr) {
    // Ciphertext may have been left in rbio_ while there was no reader, so a drain is posted to
    // the loop. The object or the reader may be gone when it runs, hence the checks.
    auto alive = alive_;
    socket_->getEventBase()->runInEventBaseThread([this, alive] {
      if (*alive && app_read_cb_ != nullptr && !failed_) DrainPlaintext();
    });
  }
}

bool AsyncFizzBase::good() const {
  return handshake_done_ && !failed_ && socket_ && socket_->good();
}

void AsyncFizzBase::writeChain(folly::AsyncWriter::WriteCallback* cb,
                               std::unique_ptr<folly::IOBuf> buf) {
  if (!good()) {
    if (cb) {
      cb->writeErr(0, folly::AsyncSocketException(folly::AsyncSocketException::NOT_OPEN,
                                                  "TLS connection not open"));
    }
    return;
  }
  for (const folly::IOBuf* b = buf.get(); b != nullptr;) {
    // Empty buffers are skipped because SSL_write with zero bytes does not report success and
    // would be taken for a failure. The chain is circular, so the walk ends on reaching its head
    // again.
    if (b->length() > 0 && SSL_write(ssl_, b->data(), static_cast<int>(b->length())) <= 0) {
      const int err = SSL_get_error(ssl_, -1);
      (void)err;
      Fail(folly::AsyncSocketException(folly::AsyncSocketException::SSL_ERROR, OpenSslErrors()));
      if (cb) {
        cb->writeErr(0, folly::AsyncSocketException(folly::AsyncSocketException::SSL_ERROR,
                                                    "TLS write failed"));
      }
      return;
    }
    b = b->next();
    if (b == buf.get()) break;
  }
  FlushOutput(cb);
}

void AsyncFizzBase::FlushOutput(folly::AsyncWriter::WriteCallback* app_cb) {
  const size_t pending = BIO_ctrl_pending(wbio_);
  if (pending == 0) {
    if (app_cb) app_cb->writeSuccess();
    return;
  }
  auto out = folly::IOBuf::create(pending);
  const int n = BIO_read(wbio_, out->writableData(), static_cast<int>(pending));
  out->append(n > 0 ? static_cast<size_t>(n) : 0);
  // Each socket write gets one entry, null when no caller waits, because writeSuccess and writeErr
  // pop one per completion. If a handshake message and then an application write are sent, the
  // first completion pops the null and the second the caller's callback. The entry goes in before
  // the write, which might complete at once.
  write_cbs_.push_back(app_cb);
  socket_->writeChain(this, std::move(out));
}

void AsyncFizzBase::readBufferAvailable(std::unique_ptr<folly::IOBuf> buf) noexcept {
  for (const folly::IOBuf* b = buf.get(); b != nullptr;) {
    if (b->length() > 0) BIO_write(rbio_, b->data(), static_cast<int>(b->length()));
    b = b->next();
    if (b == buf.get()) break;
  }
  if (!handshake_done_) {
    DoHandshake();
  } else if (app_read_cb_ != nullptr) {
    DrainPlaintext();
  }
}

// Reads until OpenSSL needs more ciphertext and hands everything over as one chain. Reads of 16,
// 16 and 8 KiB become a chain of three buffers in that order, since prependChain on the head adds
// at the tail.
void AsyncFizzBase::DrainPlaintext() {
  auto alive = alive_;
  std::unique_ptr<folly::IOBuf> chain;
  bool eof = false;
  std::string error;
  for (;;) {
    auto piece = folly::IOBuf::create(kPlaintextChunkBytes);
    const int n = SSL_read(ssl_, piece->writableData(), static_cast<int>(kPlaintextChunkBytes));
    if (n > 0) {
      piece->append(static_cast<size_t>(n));
      if (chain) {
        chain->prependChain(std::move(piece));
      } else {
        chain = std::move(piece);
      }
      continue;
    }
    const int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_WANT_READ) break;
    if (err == SSL_ERROR_ZERO_RETURN) {
      eof = true;
    } else {
      error = OpenSslErrors();
    }
    break;
  }
  FlushOutput(nullptr);
  if (!*alive) return;
  // Data decrypted before a close or an error is delivered first, so the reader does not lose the
  // end of the stream.
  if (chain && app_read_cb_ != nullptr) {
    app_read_cb_->readBufferAvailable(std::move(chain));
    if (!*alive) return;
  }
  if (eof) {
    readEOF();
  } else if (!error.empty()) {
    Fail(folly::AsyncSocketException(folly::AsyncSocketException::SSL_ERROR, error));
  }
}

// Reached from the socket and also from DrainPlaintext when the peer closes the TLS session;
// failed_ lets only the first count.
void AsyncFizzBase::readEOF() noexcept {
  if (!handshake_done_) {
    FailHandshake("connection closed during the TLS handshake");
    return;
  }
  if (failed_) return;
  failed_ = true;
  if (auto* cb = app_read_cb_) {
    app_read_cb_ = nullptr;
    cb->readEOF();
  }
}

void AsyncFizzBase::readErr(const folly::AsyncSocketException& ex) noexcept {
  if (!handshake_done_) {
    FailHandshake(ex.what());
    return;
  }
  Fail(ex);
}

void AsyncFizzBase::writeSuccess() noexcept {
  if (write_cbs_.empty()) return;
  auto* cb = write_cbs_.front();
  write_cbs_.pop_front();
  if (cb) cb->writeSuccess();
}

// A lost write leaves a gap in the encrypted stream, so after telling its caller the whole
// connection fails.
void AsyncFizzBase::writeErr(size_t bytes, const folly::AsyncSocketException& ex) noexcept {
  auto alive = alive_;
  folly::AsyncWriter::WriteCallback* cb = nullptr;
  if (!write_cbs_.empty()) {
    cb = write_cbs_.front();
    write_cbs_.pop_front();
  }
  if (cb) cb->writeErr(bytes, ex);
  if (*alive && !handshake_done_) {
    FailHandshake(ex.what());
  } else if (*alive) {
    Fail(ex);
  }
}

void AsyncFizzBase::Fail(const folly::AsyncSocketException& ex) {
  if (failed_) return;
  failed_ = true;
  if (auto* cb = app_read_cb_) {
    app_read_cb_ = nullptr;
    cb->readErr(ex);
  }
}

// Closes silently: with failed_ set and the reader dropped first, whatever the socket reports
// while closing reaches neither the reader nor the handshake callback.
void AsyncFizzBase::closeNow() {
  failed_ = true;
  handshake_timeout_.reset();
  app_read_cb_ = nullptr;
  if (socket_) socket_->closeNow();
}

}  // namespace fizz
