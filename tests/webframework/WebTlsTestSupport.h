#pragma once

#include <chrono>
#include <memory>
#include <string>

// Certificates and a TLS client for the tests of the HTTPS port, made with OpenSSL's API.
namespace webtest {

// A small certificate authority in a folder: a root, an intermediate signed by it, and server
// certificates signed by the intermediate for "localhost" and 127.0.0.1. Every file is PEM.
class TTestPki {
public:
  // Makes the root and the intermediate in aFolder, their names after aName.
  TTestPki(const std::string& aFolder, const std::string& aName);
  ~TTestPki();
  TTestPki(const TTestPki&) = delete;
  TTestPki& operator=(const TTestPki&) = delete;

  // The root certificate a client trusts (<folder>/<name>-root.pem).
  const std::string& rootFile() const { return fRootFile; }
  // A server certificate: <folder>/<aFile>.crt holds it with the intermediate after it,
  // <folder>/<aFile>.key its key (with aPassphrase: encrypted).
  void issueServer(const std::string& aFile, const std::string& aPassphrase = {}) const;
  std::string certificateFile(const std::string& aFile) const;
  std::string keyFile(const std::string& aFile) const;

private:
  struct TParts;
  std::string fFolder;
  std::string fRootFile;
  std::unique_ptr<TParts> fParts;
};

// The TLS versions a client offers (OpenSSL's TLS1_VERSION ... TLS1_3_VERSION; 0: its
// default) and the root it trusts (none: it trusts every certificate).
struct TTlsClientOptions {
  std::string RootFile{};
  int MinVersion = 0;
  int MaxVersion = 0;
  std::string FromAddress{}; // a loopback address to connect from, such as 127.0.0.2
};

// A blocking TLS client on 127.0.0.1 whose every wait is bounded (10 s).
class TTlsTestClient {
public:
  TTlsTestClient(int aPort, const TTlsClientOptions& aOptions = {});
  ~TTlsTestClient();
  TTlsTestClient(const TTlsTestClient&) = delete;
  TTlsTestClient& operator=(const TTlsTestClient&) = delete;

  bool connected() const { return fFd >= 0; }
  // The handshake, the certificate checked against the root for "localhost"; false with
  // error() when it fails.
  bool handshake();
  const std::string& error() const { return fError; }
  std::string protocol() const; // "TLSv1.3"
  bool send(const std::string& aBytes);
  // One response: head and Content-Length or chunked body; "" when none arrives in time.
  std::string readResponse(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  // The next aCount octets; "" when they do not all arrive in time.
  std::string readOctets(std::size_t aCount,
                         std::chrono::milliseconds aTimeout = std::chrono::seconds(10));
  // Whether the server ends the connection within aTimeout (close_notify or a close).
  bool closedByServer(std::chrono::milliseconds aTimeout = std::chrono::seconds(10));

private:
  bool fill(std::chrono::steady_clock::time_point aDeadline);

  int fFd = -1;
  struct TSession;
  std::unique_ptr<TSession> fSession;
  std::string fPending;
  std::string fError;
  bool fEof = false;
};

} // namespace webtest
