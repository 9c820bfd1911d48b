/*
 * Runs a fixed set of threads that take connections from one queue, in order, and hand each to the
 * work function. enqueue adds a connection and wakes one thread; shutdown sets a flag, wakes all
 * threads and joins them. A thread returns only when the flag is set and the queue is empty, so
 * connections still queued at shutdown are served unless takeQueued removed them first.
 */
#include "webframework/WebWorkerPool.h"

#include "logging/KvLogger.h"

TWebWorkerPool::TWebWorkerPool(int aCount, TWork aWork) : fWork(std::move(aWork)) {
  fThreads.reserve(static_cast<std::size_t>(aCount));
  for (int i = 0; i < aCount; ++i) {
    fThreads.emplace_back([this] { run(); });
  }
}

TWebWorkerPool::~TWebWorkerPool() {
  shutdown();
}

std::unique_ptr<TWebConnection>
TWebWorkerPool::enqueue(std::unique_ptr<TWebConnection> aConnection) {
  {
    TScopedLock lock(fCSQueue);
    if (fShutdown) {
      // After shutdown the connection comes back to the caller; a null return means the pool took
      // it.
      return aConnection;
    }
    fQueue.push_back(std::move(aConnection));
  }
  fQueueChanged.notifyOne();
  return nullptr;
}

std::vector<std::unique_ptr<TWebConnection>> TWebWorkerPool::takeQueued() {
  std::vector<std::unique_ptr<TWebConnection>> queued;
  TScopedLock lock(fCSQueue);
  while (!fQueue.empty()) {
    queued.push_back(std::move(fQueue.front()));
    fQueue.pop_front();
  }
  return queued;
}

void TWebWorkerPool::shutdown() {
  {
    TScopedLock lock(fCSQueue);
    fShutdown = true;
  }
  // Every waiting thread must wake to see the flag, not just one.
  fQueueChanged.notifyAll();
  for (std::thread& thread : fThreads) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

int TWebWorkerPool::getBusyCount() const {
  TScopedLock lock(fCSQueue);
  return fActive + static_cast<int>(fQueue.size());
}

void TWebWorkerPool::run() {
  for (;;) {
    std::unique_ptr<TWebConnection> connection;
    {
      TUniqueLock lock(fCSQueue);
      while (!fShutdown && fQueue.empty()) {
        fQueueChanged.wait(lock);
      }
      if (fQueue.empty()) {
        return; // shut down and nothing left to serve
      }
      connection = std::move(fQueue.front());
      fQueue.pop_front();
      ++fActive;
    }
    // Catching here keeps the thread alive and lets fActive drop again, so getBusyCount does not
    // count a connection whose work threw.
    try {
      fWork(std::move(connection));
    } catch (const std::exception& e) {
      Logger().error("webframework", std::string("worker: ") + e.what());
    } catch (...) {
      Logger().error("webframework", "worker: unknown error");
    }
    TScopedLock lock(fCSQueue);
    --fActive;
  }
}
