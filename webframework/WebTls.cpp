#include "webframework/WebTls.h"

#include "platform/Files.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The socket BIO: the session's records go straight to the connection's socket, sent with
// MSG_NOSIGNAL (OpenSSL's own socket BIO writes with write(), which raises SIGPIPE at a
// client that went away). The BIO's data is the socket descriptor.
int socketOf(BIO* aBio) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(aBio)));
}

int bioWrite(BIO* aBio, const char* aData, int aSize) {
  BIO_clear_retry_flags(aBio);
  for (;;) {
    const ssize_t n =
        ::send(socketOf(aBio), aData, static_cast<std::size_t>(aSize), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      return static_cast<int>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_write(aBio);
    }
    return -1;
  }
}

int bioRead(BIO* aBio, char* aData, int aSize) {
  BIO_clear_retry_flags(aBio);
  for (;;) {
    const ssize_t n = ::recv(socketOf(aBio), aData, static_cast<std::size_t>(aSize), MSG_DONTWAIT);
    if (n >= 0) {
      return static_cast<int>(n); // 0: the client closed its end
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(aBio);
    }
    return -1;
  }
}

long bioControl(BIO* /*aBio*/, int aCommand, long /*aNumber*/, void* /*aPointer*/) {
  return aCommand == BIO_CTRL_FLUSH ? 1 : 0; // every byte is sent at once: nothing to flush
}

int bioCreate(BIO* aBio) {
  BIO_set_init(aBio, 1);
  return 1;
}

int bioDestroy(BIO* /*aBio*/) {
  return 1; // the socket belongs to the connection
}

BIO_METHOD* socketMethod() {
  // Made once for the process and kept for its life.
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "web socket");
    if (made != nullptr) {
      BIO_meth_set_write(made, bioWrite);
      BIO_meth_set_read(made, bioRead);
      BIO_meth_set_ctrl(made, bioControl);
      BIO_meth_set_create(made, bioCreate);
      BIO_meth_set_destroy(made, bioDestroy);
    }
    return made;
  }();
  return method;
}

// The text of OpenSSL's last fault on this thread; its queue is emptied.
std::string openSSLFault() {
  unsigned long last = 0;
  while (const unsigned long error = ERR_get_error()) {
    last = error;
  }
  if (last == 0) {
    return "unknown fault";
  }
  const char* reason = ERR_reason_error_string(last);
  return reason != nullptr ? reason : "error " + std::to_string(last);
}

// Keys with a passphrase are refused: the server has nobody to ask (OpenSSL's default asks
// on the terminal).
int noPassphrase(char* /*aBuffer*/, int /*aSize*/, int /*aWriting*/, void* /*aData*/) {
  return 0;
}

using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;

TBio memoryBio(const std::string& aText) {
  return {BIO_new_mem_buf(aText.data(), static_cast<int>(aText.size())), &BIO_free};
}

TWebTlsResult readPemFile(const std::string& aWhat, const std::string& aPath, std::string& aText) {
  const platform::TFileResult read = platform::readWholeFile(aPath, aText);
  if (!read) {
    return TWebTlsResult::failure(read.error,
                                  "cannot read the " + aWhat + " " + aPath + ": " + read.message());
  }
  return {};
}

// The server's certificate, then the chain after it, from PEM text.
TWebTlsResult useCertificates(SSL_CTX* aContext, const std::string& aPath,
                              const std::string& aText) {
  const TBio bio = memoryBio(aText);
  X509* leaf = bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, noPassphrase, nullptr) : nullptr;
  if (leaf == nullptr) {
    return TWebTlsResult::failure(EINVAL, "the certificate " + aPath +
                                              " holds no PEM certificate: " + openSSLFault());
  }
  const int used = SSL_CTX_use_certificate(aContext, leaf);
  X509_free(leaf);
  if (used != 1) {
    return TWebTlsResult::failure(EINVAL, "the certificate " + aPath +
                                              " cannot be used: " + openSSLFault());
  }
  while (X509* chained = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr)) {
    if (SSL_CTX_add0_chain_cert(aContext, chained) != 1) {
      X509_free(chained);
      return TWebTlsResult::failure(EINVAL, "the chain of the certificate " + aPath +
                                                " cannot be used: " + openSSLFault());
    }
  }
  ERR_clear_error(); // the end of the file reads as "no start line"
  return {};
}

TWebTlsResult useKey(SSL_CTX* aContext, const std::string& aPath, const std::string& aText) {
  const TBio bio = memoryBio(aText);
  EVP_PKEY* key =
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr;
  if (key == nullptr) {
    return TWebTlsResult::failure(
        EINVAL, "the key " + aPath + " holds no PEM key without a passphrase: " + openSSLFault());
  }
  const int used = SSL_CTX_use_PrivateKey(aContext, key);
  EVP_PKEY_free(key);
  if (used != 1 || SSL_CTX_check_private_key(aContext) != 1) {
    return TWebTlsResult::failure(
        EINVAL, "the key " + aPath + " does not belong to the certificate: " + openSSLFault());
  }
  return {};
}

// A server context with the pair of the two files, or null and why.
std::shared_ptr<SSL_CTX> newContext(const std::string& aCertificateFile,
                                    const std::string& aKeyFile, TWebTlsResult& aResult) {
  std::string certificate;
  std::string key;
  aResult = readPemFile("certificate", aCertificateFile, certificate);
  if (aResult) {
    aResult = readPemFile("key", aKeyFile, key);
  }
  if (!aResult) {
    return nullptr;
  }
  ERR_clear_error();
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
    aResult = TWebTlsResult::failure(ENOMEM, "no TLS context: " + openSSLFault());
    return nullptr;
  }
  // No renegotiation (a client could make the server work hard for it); a client that ends
  // the connection without close_notify has simply closed it (requests carry their length).
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                         SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Writes return once a record went out, and are tried again from wherever the rest is.
  SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE |
                                      SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                      SSL_MODE_RELEASE_BUFFERS);
  aResult = useCertificates(context.get(), aCertificateFile, certificate);
  if (aResult) {
    aResult = useKey(context.get(), aKeyFile, key);
  }
  OPENSSL_cleanse(key.data(), key.size());
  return aResult ? context : nullptr;
}

} // namespace

TWebTlsSession::TWebTlsSession(ssl_st* aSession) : fSession(aSession) {}

TWebTlsSession::~TWebTlsSession() {
  closeOutput();
  SSL_free(fSession);
}

TWebTlsStep TWebTlsSession::stepResult(int aReturned) {
  if (aReturned > 0) {
    return TWebTlsStep::tlsDone;
  }
  const int savedErrno = errno;
  switch (SSL_get_error(fSession, aReturned)) {
  case SSL_ERROR_WANT_READ:
    return TWebTlsStep::tlsWantRead;
  case SSL_ERROR_WANT_WRITE:
    return TWebTlsStep::tlsWantWrite;
  case SSL_ERROR_ZERO_RETURN:
    return TWebTlsStep::tlsClosed;
  case SSL_ERROR_SYSCALL:
    fBroken = true;
    ERR_clear_error();
    if (savedErrno == 0 || savedErrno == ECONNRESET || savedErrno == EPIPE) {
      fFailure = "the client closed the connection";
      return TWebTlsStep::tlsClosed;
    }
    fFailure = std::strerror(savedErrno);
    return TWebTlsStep::tlsFailed;
  default: {
    fBroken = true;
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    fFailure = openSSLFault();
    return reason == SSL_R_HTTP_REQUEST || reason == SSL_R_HTTPS_PROXY_REQUEST
               ? TWebTlsStep::tlsPlainHttp
               : TWebTlsStep::tlsFailed;
  }
  }
}

TWebTlsStep TWebTlsSession::handshake() {
  ERR_clear_error();
  errno = 0;
  return stepResult(SSL_accept(fSession));
}

bool TWebTlsSession::handshakeDone() const {
  return SSL_is_init_finished(fSession) == 1;
}

TWebTlsStep TWebTlsSession::read(char* aData, std::size_t aSize, std::size_t& aCount) {
  aCount = 0;
  ERR_clear_error();
  errno = 0;
  return stepResult(SSL_read_ex(fSession, aData, aSize, &aCount));
}

TWebTlsStep TWebTlsSession::write(const char* aData, std::size_t aSize, std::size_t& aCount) {
  aCount = 0;
  if (aSize == 0) {
    return TWebTlsStep::tlsDone;
  }
  ERR_clear_error();
  errno = 0;
  return stepResult(SSL_write_ex(fSession, aData, aSize, &aCount));
}

bool TWebTlsSession::hasBufferedInput() const {
  return SSL_pending(fSession) > 0;
}

void TWebTlsSession::closeOutput() {
  if (!fBroken && !fOutputClosed && handshakeDone()) {
    ERR_clear_error();
    SSL_shutdown(fSession); // close_notify as far as the socket takes it; no waiting
    ERR_clear_error();
  }
  fOutputClosed = true;
}

std::string TWebTlsSession::protocol() const {
  return SSL_get_version(fSession);
}

TWebTlsResult TWebTlsContext::load(const std::string& aCertificateFile,
                                   const std::string& aKeyFile) {
  TWebTlsResult result;
  std::shared_ptr<SSL_CTX> context = newContext(aCertificateFile, aKeyFile, result);
  if (!context) {
    return result;
  }
  TScopedLock lock(fCSContext);
  fContext = std::move(context); // the old one goes with its last session
  fCertificateFile = aCertificateFile;
  fKeyFile = aKeyFile;
  return {};
}

TWebTlsResult TWebTlsContext::reload() {
  std::string certificate;
  std::string key;
  {
    TScopedLock lock(fCSContext);
    if (!fContext) {
      return TWebTlsResult::failure(ENOENT, "no certificate was loaded");
    }
    certificate = fCertificateFile;
    key = fKeyFile;
  }
  return load(certificate, key);
}

bool TWebTlsContext::loaded() const {
  TScopedLock lock(fCSContext);
  return fContext != nullptr;
}

std::string TWebTlsContext::certificateFile() const {
  TScopedLock lock(fCSContext);
  return fCertificateFile;
}

std::string TWebTlsContext::keyFile() const {
  TScopedLock lock(fCSContext);
  return fKeyFile;
}

std::unique_ptr<TWebTlsSession> TWebTlsContext::accept(int aSocket) const {
  std::shared_ptr<SSL_CTX> context;
  {
    TScopedLock lock(fCSContext);
    context = fContext;
  }
  BIO_METHOD* method = socketMethod();
  if (!context || method == nullptr) {
    return nullptr;
  }
  SSL* session = SSL_new(context.get()); // holds a reference to its context
  BIO* bio = session != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) {
    SSL_free(session);
    ERR_clear_error();
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(aSocket)));
  SSL_set_bio(session, bio, bio);
  SSL_set_accept_state(session);
  return std::make_unique<TWebTlsSession>(session);
}
