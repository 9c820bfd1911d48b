/*
 * Starts and stops the HTTP server and drives each connection a worker thread is given. start
 * builds a TRunning (a copy of the settings, the stop flag, the request processor and the
 * listener) and opens the HTTP socket, plus the HTTPS socket when Tls is set. It then creates the
 * worker pool, whose job is TRunning::serve, and only after that starts the listener that feeds
 * the pool. A worker serves requests on one connection in a loop and gives the connection back to
 * the listener when its answer is held, it is parked, or no next request comes within the linger
 * time. stop sets the stop flag, stops the listener, answers 503 to queued connections and shuts
 * the pool down before everything is destroyed.
 */
#include "webframework/WebServer.h"

#include "logging/KvLogger.h"
#include "webframework/WebListener.h"
#include "webframework/WebRequestProcessor.h"
#include "webframework/WebWorkerPool.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>

// What exists while the server runs. Destroyed in reverse order of the members: the pool
// (its workers may give connections back to the listener) goes before the listener.
struct TWebServer::TRunning {
  // The listener's hand-over lambda reaches Pool through this, so start must set Pool before it
  // starts the listener.
  TRunning(const TWebServerSettings& aSettings, const TWebApplicationRouter& aRouter)
      : Settings(aSettings),
        Processor(aRouter, Stopping, aSettings.Limits, aSettings.KeepAliveTimeout,
                  aSettings.MaxRequestsPerConnection),
        Listener(listenerSettings(aSettings), [this](std::unique_ptr<TWebConnection> aConnection) {
          return Pool->enqueue(std::move(aConnection));
        }) {}

  // Copies only what the listener uses; WorkerCount, WriteTimeout, WorkerLinger and the TLS
  // settings stay with the server.
  static TWebListenerSettings listenerSettings(const TWebServerSettings& aSettings) {
    TWebListenerSettings settings;
    settings.Limits = aSettings.Limits;
    settings.KeepAliveTimeout = aSettings.KeepAliveTimeout;
    settings.RequestTimeout = aSettings.RequestTimeout;
    settings.MaxConnections = aSettings.MaxConnections;
    settings.MaxConnectionsPerAddress = aSettings.MaxConnectionsPerAddress;
    return settings;
  }

  void serve(std::unique_ptr<TWebConnection> aConnection) {
    for (;;) {
      // The request is counted before closeAfter is judged: with MaxRequestsPerConnection 100, the
      // 100th request is answered with a close.
      ++aConnection->RequestCount;
      const bool closeAfter =
          Stopping || aConnection->RequestCount >= Settings.MaxRequestsPerConnection;
      const bool keep =
          Processor.serve(*aConnection, closeAfter, TWebClock::now() + Settings.RequestTimeout,
                          Settings.WriteTimeout);
      // A held answer or a parked connection is for the listener to finish; true from the
      // processor only means the connection stays open.
      if (keep && (!aConnection->HeldAnswer.empty() || aConnection->Parked)) {
        Listener.giveBack(std::move(aConnection)); // closed there when stopping
        return;
      }
      // After a stop has begun, a kept connection is served no further; returning drops the
      // unique_ptr, which closes it.
      if (!keep || Stopping) {
        return; // closed with aConnection
      }
      // serve has left the bytes that followed the answered request at the start of the buffer.
      if (!nextRequestArrived(*aConnection)) {
        Listener.giveBack(std::move(aConnection));
        return;
      }
    }
  }

  // Whether the connection's next request is there whole (its body included) within the
  // linger time; whatever arrived stays in its buffer for the listener otherwise.
  bool nextRequestArrived(TWebConnection& aConnection) const {
    // Bytes already buffered are scanned without reading more; only an empty buffer waits up to
    // the linger.
    if (aConnection.Buffer.empty()) {
      const auto linger =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Settings.WorkerLinger);
      // Splits the linger for ppoll: the default 1000 microseconds gives {0 s, 1000000 ns}.
      timespec wait{static_cast<time_t>(linger.count() / 1'000'000'000),
                    static_cast<long>(linger.count() % 1'000'000'000)};
      pollfd item{aConnection.Socket.get(), POLLIN, 0};
      // Input that webHasBufferedInput reports is read without waiting; a linger of zero or less
      // never polls.
      if (!webHasBufferedInput(aConnection) &&
          (linger.count() <= 0 || ::ppoll(&item, 1, &wait, nullptr) != 1 ||
           (item.revents & POLLIN) == 0)) {
        return false;
      }
      char chunk[16 * 1024];
      // One receive only: a request that did not arrive whole in it fails the scan below and goes
      // back to the listener with its bytes kept.
      const TWebIo io = webReceive(aConnection, chunk, sizeof chunk);
      if (io.State != TWebIo::ioMoved) {
        return false; // the listener sees the close or the error again
      }
      aConnection.Buffer.append(chunk, io.Count);
    }
    // Head is overwritten with this scan; the refusal code is discarded here, and false simply
    // hands the connection on.
    aConnection.Head = scanWebRequestHead(aConnection.Buffer, Settings.Limits);
    TWebChunkedProgress progress;
    int refusal = 0;
    return aConnection.Head.State == TWebHeadScan::Complete &&
           scanWebRequestBody(aConnection.Buffer, aConnection.Head, Settings.Limits, progress,
                              refusal) == TWebBodyScan::Complete;
  }

  TWebServerSettings Settings;
  std::atomic<bool> Stopping{false};
  TWebRequestProcessor Processor;
  TWebListener Listener;
  std::unique_ptr<TWebWorkerPool> Pool;
};

TWebServer::TWebServer(TWebServerSettings aSettings) : fSettings(std::move(aSettings)) {}

TWebServer::~TWebServer() {
  stop();
}

TWebStartResult TWebServer::start() {
  if (fRunning) {
    return {false, EALREADY, "the http server runs already"};
  }
  // TRunning is built before anything binds, so on a failed open it, and with it the listener, is
  // freed when running goes out of scope.
  auto running = std::make_unique<TRunning>(fSettings, fRouter);
  TWebListenResult listening = running->Listener.open(fSettings.Address, fSettings.Port);
  // HTTPS is opened only after HTTP succeeded; if it fails, the HTTP socket goes with the
  // destroyed listener.
  if (listening && fSettings.Tls) {
    listening = running->Listener.openTls(fSettings.Address, fSettings.TlsPort, fSettings.Tls);
  }
  if (!listening) {
    Logger().error("webframework", listening.message());
    return listening;
  }
  // A raw pointer is enough: the pool lives inside this TRunning and is shut down before the
  // TRunning is reset, so every job finds it alive.
  TRunning* state = running.get();
  running->Pool = std::make_unique<TWebWorkerPool>(
      std::max(1, fSettings.WorkerCount), [state](std::unique_ptr<TWebConnection> aConnection) {
        state->serve(std::move(aConnection));
      });
  running->Listener.start();
  // fRunning is set only after the listener runs, so isRunning reports true only for a server
  // whose threads are up.
  fRunning = std::move(running);
  Logger().info("webframework", "http server listening on " +
                                    (fSettings.Address.empty() ? "*" : fSettings.Address) + ":" +
                                    std::to_string(getPort()) + " with " +
                                    std::to_string(fRunning->Pool->getThreadCount()) +
                                    " worker threads");
  if (fSettings.Tls) {
    Logger().info("webframework", "https listening on " +
                                      (fSettings.Address.empty() ? "*" : fSettings.Address) + ":" +
                                      std::to_string(getTlsPort()));
  }
  return {};
}

void TWebServer::stop() {
  if (!fRunning) {
    return;
  }
  // Set first, so a worker inside serve answers its current request with a close and does not
  // loop.
  fRunning->Stopping = true;
  // No new requests; the ones no worker has begun are refused (503, nothing of them done),
  // so that a stop waits only for the requests under way.
  fRunning->Listener.stop();
  for (const auto& queued : fRunning->Pool->takeQueued()) {
    webSendNow(*queued, webRefusalResponse(503));
  }
  // The pool is shut down before the reset; the reset then destroys the pool before the listener,
  // by member order.
  fRunning->Pool->shutdown();
  fRunning.reset();
  Logger().info("webframework", "http server stopped");
}

bool TWebServer::isRunning() const {
  return fRunning != nullptr;
}

int TWebServer::getPort() const {
  return fRunning ? fRunning->Listener.getPort() : 0;
}

int TWebServer::getTlsPort() const {
  return fRunning ? fRunning->Listener.getTlsPort() : 0;
}

int TWebServer::getOpenConnectionCount() const {
  return fRunning ? fRunning->Listener.getOpenConnectionCount() : 0;
}

int TWebServer::getOpenConnectionCount(const std::string& aAddress) const {
  return fRunning ? fRunning->Listener.getOpenConnectionCount(aAddress) : 0;
}
