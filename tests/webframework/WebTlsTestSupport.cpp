/*
 * Builds a throwaway certificate authority and a blocking TLS client, both with OpenSSL. The
 * authority makes P-256 keys and signs certificates: a self-signed root, an intermediate signed by
 * the root, and server certificates signed by the intermediate, all written as PEM files. A client
 * is set up in its constructor and then used in order: handshake, then send and any of the reads.
 * Every read goes through fill, which decrypts into the shared fPending buffer before a deadline
 * and sets fEof once the connection has ended. Each OpenSSL call that may write runs under
 * TNoSigpipe, so a write to a closed peer fails with an error instead of raising SIGPIPE.
 */
#include "tests/webframework/WebTlsTestSupport.h"

#include "tests/support/TestSupport.h"
#include "tests/webframework/WebTestSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <stdexcept>

namespace webtest {

namespace {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TCertificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Any failed step throws, so a fixture whose certificates cannot be made stops in its constructor.
// No half-written files are left for a test to load.
void check(bool aDone, const char* aWhat) {
  if (!aDone) {
    throw std::runtime_error(std::string("test certificates: ") + aWhat);
  }
}

// The P-256 curve gives the small, fast EC keys that every certificate here uses.
TKey newKey() {
  TKey key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "no key");
  return key;
}

// The context is given both the issuer and the subject so that "hash" and "keyid:always" can
// compute key identifiers. X509_add_ext stores a copy of the extension, so the one made here is
// freed afterwards.
void addExtension(X509* aCertificate, X509* aIssuer, int aNid, const char* aValue) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, aIssuer, aCertificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, aNid, aValue);
  check(extension != nullptr && X509_add_ext(aCertificate, extension, -1) == 1, aValue);
  X509_EXTENSION_free(extension);
}

// A certificate of aKey named aName, signed by aIssuerKey as aIssuer (itself when null).
TCertificate issue(EVP_PKEY* aKey, const std::string& aName, X509* aIssuer, EVP_PKEY* aIssuerKey,
                   bool aAuthority, long aSerial) {
  // Version value 2 means X.509 v3, which the extensions need. notBefore is set an hour back so
  // the certificate is already valid when it is used, and notAfter is 30 days ahead.
  TCertificate certificate(X509_new(), &X509_free);
  X509* made = certificate.get();
  check(made != nullptr && X509_set_version(made, 2) == 1, "no certificate");
  ASN1_INTEGER_set(X509_get_serialNumber(made), aSerial);
  X509_gmtime_adj(X509_getm_notBefore(made), -3600);
  X509_gmtime_adj(X509_getm_notAfter(made), 30L * 24 * 3600);
  X509_set_pubkey(made, aKey);
  X509_NAME* name = X509_get_subject_name(made);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(aName.c_str()), -1, -1, 0);
  X509* issuer = aIssuer != nullptr ? aIssuer : made;
  X509_set_issuer_name(made, X509_get_subject_name(issuer));
  addExtension(made, issuer, NID_subject_key_identifier, "hash");
  // The authority key identifier names the issuer's key. Only an issued certificate has a separate
  // issuer whose key identifier can be copied.
  if (aIssuer != nullptr) {
    addExtension(made, issuer, NID_authority_key_identifier, "keyid:always");
  }
  if (aAuthority) {
    addExtension(made, issuer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(made, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(made, issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(made, issuer, NID_ext_key_usage, "serverAuth");
    addExtension(made, issuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  check(X509_sign(made, aIssuerKey != nullptr ? aIssuerKey : aKey, EVP_sha256()) > 0, "sign");
  return certificate;
}

template <typename Write>
std::string pemOf(Write aWrite) {
  // The PEM text is written into a memory BIO. BIO_get_mem_data only points into that buffer, so
  // the bytes are copied into a string before the BIO is freed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  check(bio && aWrite(bio.get()) == 1, "pem");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string certificatePem(X509* aCertificate) {
  return pemOf([&](BIO* aBio) { return PEM_write_bio_X509(aBio, aCertificate); });
}

// With an empty passphrase the key is written unencrypted. Otherwise it is PKCS#8, encrypted with
// AES-128-CBC under the passphrase.
std::string keyPem(EVP_PKEY* aKey, const std::string& aPassphrase) {
  return pemOf([&](BIO* aBio) {
    if (aPassphrase.empty()) {
      return PEM_write_bio_PrivateKey(aBio, aKey, nullptr, nullptr, 0, nullptr, nullptr);
    }
    return PEM_write_bio_PKCS8PrivateKey(aBio, aKey, EVP_aes_128_cbc(), aPassphrase.data(),
                                         static_cast<int>(aPassphrase.size()), nullptr, nullptr);
  });
}

// The client's OpenSSL writes with write(), which raises SIGPIPE when the server has closed the
// connection. While one of its calls runs, SIGPIPE is held back on the calling thread (the
// signal of a failed write goes to the thread that wrote) and a pending one is taken away
// after it, so that the server's threads keep their own handling.
class TNoSigpipe {
public:
  // Blocks SIGPIPE only on the calling thread and saves the earlier mask in fBefore so the
  // destructor can restore it.
  TNoSigpipe() {
    sigemptyset(&fPipe);
    sigaddset(&fPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &fPipe, &fBefore);
  }
  // A zero timeout makes sigtimedwait take each pending SIGPIPE without waiting; it returns -1
  // once none is left. Draining first matters: if the mask were restored with a SIGPIPE still
  // pending, the signal would be delivered right then.
  ~TNoSigpipe() {
    const timespec none{0, 0};
    while (sigtimedwait(&fPipe, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &fBefore, nullptr);
  }
  TNoSigpipe(const TNoSigpipe&) = delete;
  TNoSigpipe& operator=(const TNoSigpipe&) = delete;

private:
  sigset_t fPipe;
  sigset_t fBefore;
};

} // namespace

// Holds the keys of the root and the intermediate so that later issueServer calls can still sign.
// Serial is mutable because issueServer is const. It starts at 10, so server certificates get
// serials 11, 12 and so on, never 1 or 2 as the root and the intermediate do.
struct TTestPki::TParts {
  TKey RootKey{nullptr, &EVP_PKEY_free};
  TCertificate Root{nullptr, &X509_free};
  TKey IntermediateKey{nullptr, &EVP_PKEY_free};
  TCertificate Intermediate{nullptr, &X509_free};
  mutable long Serial = 10;
};

// Only the root's file is written here. The intermediate exists only in memory until issueServer
// appends it to each server certificate file.
TTestPki::TTestPki(const std::string& aFolder, const std::string& aName)
    : fFolder(aFolder), fRootFile(aFolder + "/" + aName + "-root.pem"),
      fParts(std::make_unique<TParts>()) {
  fParts->RootKey = newKey();
  fParts->Root = issue(fParts->RootKey.get(), aName + " root", nullptr, nullptr, true, 1);
  fParts->IntermediateKey = newKey();
  fParts->Intermediate = issue(fParts->IntermediateKey.get(), aName + " intermediate",
                               fParts->Root.get(), fParts->RootKey.get(), true, 2);
  testsupport::writeFile(fRootFile, certificatePem(fParts->Root.get()));
}

TTestPki::~TTestPki() = default;

// Each call takes a new serial and a new key. The .crt file holds the server certificate followed
// by the intermediate; the root is left out because the client loads it from rootFile().
void TTestPki::issueServer(const std::string& aFile, const std::string& aPassphrase) const {
  const TKey key = newKey();
  const TCertificate server = issue(key.get(), "localhost", fParts->Intermediate.get(),
                                    fParts->IntermediateKey.get(), false, ++fParts->Serial);
  testsupport::writeFile(certificateFile(aFile),
                         certificatePem(server.get()) + certificatePem(fParts->Intermediate.get()));
  testsupport::writeFile(keyFile(aFile), keyPem(key.get(), aPassphrase));
}

std::string TTestPki::certificateFile(const std::string& aFile) const {
  return fFolder + "/" + aFile + ".crt";
}

std::string TTestPki::keyFile(const std::string& aFile) const {
  return fFolder + "/" + aFile + ".key";
}

struct TTlsTestClient::TSession {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> Context{nullptr, &SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> Session{nullptr, &SSL_free};
};

// If the connection fails, fFd stays -1 and no SSL objects are made, so handshake reports "not
// connected" without touching the session.
TTlsTestClient::TTlsTestClient(int aPort, const TTlsClientOptions& aOptions)
    : fSession(std::make_unique<TSession>()) {
  fFd = connectLoopback(aPort, aOptions.FromAddress);
  if (fFd < 0) {
    return;
  }
  // A 10 s send and receive timeout bounds every blocking call made by handshake and send. fill
  // replaces the receive timeout with its own deadline.
  const timeval bound{10, 0};
  setsockopt(fFd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fFd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  fSession->Context.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX* context = fSession->Context.get();
  // Only a client held to TLS 1.0 or 1.1 drops to security level 0. That way the server alone
  // decides whether such a version is refused.
  if (aOptions.MaxVersion != 0 && aOptions.MaxVersion < TLS1_2_VERSION) {
    // Old versions are offered only at security level 0 by this OpenSSL.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
  }
  if (aOptions.MinVersion != 0) {
    SSL_CTX_set_min_proto_version(context, aOptions.MinVersion);
  }
  if (aOptions.MaxVersion != 0) {
    SSL_CTX_set_max_proto_version(context, aOptions.MaxVersion);
  }
  // Without a root file the mode stays SSL_VERIFY_NONE, the client default, so any certificate is
  // accepted and a failed handshake cannot come from verification.
  if (!aOptions.RootFile.empty()) {
    SSL_CTX_load_verify_locations(context, aOptions.RootFile.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  }
  fSession->Session.reset(SSL_new(context));
  SSL* session = fSession->Session.get();
  SSL_set_fd(session, fFd);
  // The first call sends "localhost" as SNI. The second makes verification also require the
  // certificate to match "localhost".
  SSL_set_tlsext_host_name(session, "localhost");
  SSL_set1_host(session, "localhost");
}

// The session refers to fFd, so it is freed first, under the guard, and the descriptor is closed
// last.
TTlsTestClient::~TTlsTestClient() {
  const TNoSigpipe guard;
  fSession->Session.reset();
  if (fFd >= 0) {
    ::close(fFd);
  }
}

// The error queue is cleared first so the first queued error belongs to this SSL_connect. When the
// queue is empty, for example because the server simply closed, the message is "the connection
// ended".
bool TTlsTestClient::handshake() {
  if (fFd < 0) {
    fError = "not connected";
    return false;
  }
  ERR_clear_error();
  const TNoSigpipe guard;
  if (SSL_connect(fSession->Session.get()) == 1) {
    return true;
  }
  const unsigned long error = ERR_get_error();
  const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  fError = reason != nullptr ? reason : "the connection ended";
  ERR_clear_error();
  return false;
}

std::string TTlsTestClient::protocol() const {
  return SSL_get_version(fSession->Session.get());
}

// Success requires both the call to succeed and every byte of aBytes to be reported written.
bool TTlsTestClient::send(const std::string& aBytes) {
  std::size_t written = 0;
  const TNoSigpipe guard;
  return SSL_write_ex(fSession->Session.get(), aBytes.data(), aBytes.size(), &written) == 1 &&
         written == aBytes.size();
}

// Once fEof is set, every later call fails at once.
bool TTlsTestClient::fill(std::chrono::steady_clock::time_point aDeadline) {
  if (fEof) {
    return false;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      aDeadline - std::chrono::steady_clock::now());
  // The remaining time becomes the socket's receive timeout, at least 1 ms, because a zero timeval
  // would make the read block with no bound. For example, 2500 ms left gives {2, 500000}.
  const timeval wait{
      static_cast<time_t>(std::max<long long>(left.count(), 1) / 1000),
      static_cast<suseconds_t>((std::max<long long>(left.count(), 1) % 1000) * 1000)};
  setsockopt(fFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char chunk[65536];
  std::size_t count = 0;
  ERR_clear_error();
  const TNoSigpipe guard; // a read may write (an alert, a key update)
  // A time-out (SSL_ERROR_SYSCALL with EAGAIN or EWOULDBLOCK) returns false but leaves fEof unset,
  // so a later call can wait again. A close_notify, a protocol error or any other system error
  // marks the end.
  if (SSL_read_ex(fSession->Session.get(), chunk, sizeof chunk, &count) != 1) {
    const int error = SSL_get_error(fSession->Session.get(), 0);
    fEof = error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SSL ||
           (error == SSL_ERROR_SYSCALL && errno != EAGAIN && errno != EWOULDBLOCK);
    ERR_clear_error();
    return false;
  }
  fPending.append(chunk, count);
  return true;
}

// Waits until the buffer holds aCount bytes, then takes exactly those and keeps the rest for later
// reads.
std::string TTlsTestClient::readOctets(std::size_t aCount, std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (fPending.size() < aCount) {
    if (!fill(deadline)) {
      return "";
    }
  }
  std::string octets = fPending.substr(0, aCount);
  fPending.erase(0, aCount);
  return octets;
}

// A response is complete once its full length is in the buffer. Bytes after it stay buffered, so
// pipelined responses are read one call at a time.
std::string TTlsTestClient::readResponse(std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    const std::size_t headEnd = fPending.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      const std::string head = fPending.substr(0, headEnd + 4);
      std::size_t total = std::string::npos;
      if (headerValue(head, "Transfer-Encoding") == "chunked") {
        // The search starts at headEnd + 2 so the head's final CRLF can serve as the CRLF before
        // the last chunk. A body of just "0\r\n\r\n" is found there, and 7 is the length of the
        // matched terminator.
        const std::size_t end = fPending.find("\r\n0\r\n\r\n", headEnd + 2);
        total = end == std::string::npos ? std::string::npos : end + 7;
      } else {
        const std::string length = headerValue(head, "Content-Length");
        // Without Content-Length the body counts as empty. For example, a 100-byte head with
        // Content-Length 20 gives a total of 120.
        total = headEnd + 4 + (length.empty() ? 0 : std::stoul(length));
      }
      if (total != std::string::npos && fPending.size() >= total) {
        std::string response = fPending.substr(0, total);
        fPending.erase(0, total);
        return response;
      }
    }
    if (!fill(deadline)) {
      return "";
    }
  }
}

// Reads until fill fails. Data that arrives on the way is kept in fPending. The result is true
// only if the connection ended; it is false if the deadline passed first.
bool TTlsTestClient::closedByServer(std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (fill(deadline)) {
  }
  return fEof;
}

} // namespace webtest
