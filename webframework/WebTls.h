#pragma once

#include "platform/Locks.h"
#include "platform/SystemResult.h"

#include <cstddef>
#include <memory>
#include <string>

// TLS on the server's connections, with OpenSSL, over the same non-blocking sockets as plain
// HTTP. The listener drives a new connection's handshake in its poll loop (each step does what
// the socket allows and says whether it waits to read or to write); once the handshake is done
// the connection reads and writes through its session wherever a plain one uses the socket,
// on the listener and on the workers alike. The session's bytes go through a BIO of our own
// that sends with MSG_NOSIGNAL: a client that went away costs an error, never SIGPIPE.

struct ssl_st;
struct ssl_ctx_st;

using TWebTlsResult = platform::TSystemResult;

// How one step of a session ended. Done: the handshake is complete, or bytes were moved.
// WantRead, WantWrite: nothing more can be done until the socket is readable or writable.
// Closed: the client ended the connection. PlainHttp: the client spoke plain HTTP to the TLS
// port. Failed: any other fault (failure() says which).
enum class TWebTlsStep { tlsDone, tlsWantRead, tlsWantWrite, tlsClosed, tlsPlainHttp, tlsFailed };

// One TLS connection over a non-blocking socket it does not own. Used by one thread at a time
// (the listener, then a worker: the connection's owner). Destroying it sends close_notify
// without waiting, unless the session broke.
class TWebTlsSession {
public:
  explicit TWebTlsSession(ssl_st* aSession); // takes the session over
  ~TWebTlsSession();
  TWebTlsSession(const TWebTlsSession&) = delete;
  TWebTlsSession& operator=(const TWebTlsSession&) = delete;

  // Goes on with the server's side of the handshake as far as the socket allows.
  TWebTlsStep handshake();
  bool handshakeDone() const;
  // Decrypted bytes into aData (Done with aCount > 0), or why there are none now.
  TWebTlsStep read(char* aData, std::size_t aSize, std::size_t& aCount);
  // Encrypts and sends what the socket takes of aData (Done with aCount > 0). After WantRead
  // or WantWrite the next write must offer the same bytes again.
  TWebTlsStep write(const char* aData, std::size_t aSize, std::size_t& aCount);
  // Decrypted or received bytes the session holds that a poll of the socket would not show.
  bool hasBufferedInput() const;
  // Sends close_notify once, without waiting for the client's.
  void closeOutput();
  // The fault of the last step that failed; the protocol agreed ("TLSv1.3").
  const std::string& failure() const { return fFailure; }
  std::string protocol() const;

private:
  TWebTlsStep stepResult(int aReturned);

  ssl_st* fSession;
  bool fBroken = false; // a fatal fault: no close_notify any more
  bool fOutputClosed = false;
  std::string fFailure;
};

// The server's certificate and key, read from PEM files: the certificate file may hold the
// chain after the server's certificate, which is served with it. TLS 1.2 and newer only, no
// renegotiation. A pair read again (reload) serves the handshakes that begin afterwards; the
// sessions begun before keep the pair they began with.
// Threads: any; fCSContext (a leaf) guards the pair in force; files are read outside it.
class TWebTlsContext {
public:
  TWebTlsContext() = default;
  ~TWebTlsContext() = default;
  TWebTlsContext(const TWebTlsContext&) = delete;
  TWebTlsContext& operator=(const TWebTlsContext&) = delete;

  // Reads the pair; it is in force once this succeeds. On failure the pair in force stays,
  // and the result says why, naming the file.
  TWebTlsResult load(const std::string& aCertificateFile, const std::string& aKeyFile)
      EXCLUDES(fCSContext);
  // Reads the files of the last load again; fails when nothing was loaded yet.
  TWebTlsResult reload() EXCLUDES(fCSContext);
  bool loaded() const EXCLUDES(fCSContext);
  std::string certificateFile() const EXCLUDES(fCSContext);
  std::string keyFile() const EXCLUDES(fCSContext);
  // A session for a connection just accepted on aSocket, with the pair in force; null when
  // none is loaded or OpenSSL has no memory for it.
  std::unique_ptr<TWebTlsSession> accept(int aSocket) const EXCLUDES(fCSContext);

private:
  mutable TCriticalSection fCSContext;
  std::shared_ptr<ssl_ctx_st> fContext GUARDED_BY(fCSContext);
  std::string fCertificateFile GUARDED_BY(fCSContext);
  std::string fKeyFile GUARDED_BY(fCSContext);
};
