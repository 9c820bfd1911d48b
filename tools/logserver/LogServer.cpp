/*
 * Runs a TCP log server that receives log entries, answers each with a status line and turns
 * accepted ones into output lines. start opens the listener and starts acceptLoop, which gives
 * each accepted client its own thread in a TConnection kept in fConnections. serve reads that
 * client's lines, handles an optional two-line login, picks an answer with chooseAnswer, sends it
 * and hands the request to record. fCSConnections guards the connection list, and fCSOutput guards
 * the OnTrace and OnOutputLine callbacks and the kept history, so callbacks from different
 * connections never overlap. stop sets fStopping, which the accept and read loops check between
 * their short waits, then joins every thread and closes the listener.
 */
#include "tools/logserver/LogServer.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "logging/KvLogAppenderTCP.h"
#include "logging/KvLogFormater.h"

#include <cerrno>

namespace {

// Each accept waits at most this long, so acceptLoop sees fStopping and reaps finished connections
// at least every 100 ms.
constexpr int IC_ACCEPTSLICEMS = 100;
// Each read waits at most this long before readLine checks fStopping again; a send may take 25
// times as long, 5000 ms.
constexpr int IC_READSLICEMS = 200;
constexpr const char* SC_CLOSEANSWER = "close";

// Turns every '|' into '-' so that a field cannot add separators to the '|'-joined output line:
// "a|b" becomes "a-b".
std::string piped(std::string aText) {
  for (char& c : aText) {
    if (c == '|') {
      c = '-';
    }
  }
  return aText;
}

bool isRequest(const std::string& aLine) {
  return aLine.starts_with(kvlogging::SC_LOGREQUEST);
}

} // namespace

TLogServer::TLogServer(TLogServerOptions aOptions) : fOptions(std::move(aOptions)) {}

TLogServer::~TLogServer() {
  stop();
}

platform::TNetResult TLogServer::start() {
  if (auto listening = fListener.listen(fOptions.BindAddress, fOptions.Port); !listening) {
    return listening;
  }
  fStopping = false;
  fAcceptThread = std::thread([this] { acceptLoop(); });
  trace("listening on " + fOptions.BindAddress + ":" + std::to_string(port()));
  return {};
}

void TLogServer::stop() {
  fStopping = true;
  if (fAcceptThread.joinable()) {
    fAcceptThread.join();
  }
  // The list is taken out under the lock and joined without holding it; the accept thread is
  // already joined, so nothing is added meanwhile.
  std::list<std::unique_ptr<TConnection>> connections;
  {
    std::lock_guard lock(fCSConnections);
    connections.swap(fConnections);
  }
  for (auto& connection : connections) {
    if (connection->Thread.joinable()) {
      connection->Thread.join();
    }
  }
  fListener.close();
}

std::vector<TLogServerRequest> TLogServer::requests() const {
  std::lock_guard lock(fCSOutput);
  return fRequests;
}

std::vector<std::string> TLogServer::storedLines() const {
  std::lock_guard lock(fCSOutput);
  return fStoredLines;
}

// Returns an empty string when the entry does not parse, which serve treats as no log line;
// otherwise it returns the default-format message followed by machine, exception class and stack
// trace, each escaped.
std::string TLogServer::outputLineFor(const std::string& aEntry) {
  const TKvLogFormaterTCP reader;
  std::string machine;
  const auto message = reader.parseMessageMachine(aEntry, machine);
  if (!message) {
    return {};
  }
  const TKvLogFormaterDefault writer;
  const auto field = [](const std::string& aText) {
    return kvlogging::escapeControlCharacters(piped(aText));
  };
  return writer.formatMessage(*message) + "|" + field(machine) + "|" +
         field(message->getLogExceptionClassName()) + "|" + field(message->getStackTrace());
}

void TLogServer::trace(const std::string& aText) {
  std::lock_guard lock(fCSOutput);
  if (OnTrace) {
    OnTrace(aText);
  }
}

void TLogServer::record(TLogServerRequest aRequest, const std::string& aOutputLine) {
  std::lock_guard lock(fCSOutput);
  if (OnTrace) {
    OnTrace("connection " + std::to_string(aRequest.Connection) + ": request answered \"" +
            aRequest.Answer + "\"" + (aRequest.Stored ? ", stored" : ""));
  }
  if (aRequest.Stored && OnOutputLine) {
    OnOutputLine(aOutputLine);
  }
  if (fOptions.KeepHistory) {
    if (aRequest.Stored) {
      fStoredLines.push_back(aOutputLine);
    }
    fRequests.push_back(std::move(aRequest));
  }
}

void TLogServer::reapFinished() {
  std::lock_guard lock(fCSConnections);
  for (auto it = fConnections.begin(); it != fConnections.end();) {
    if ((*it)->Finished) {
      (*it)->Thread.join();
      it = fConnections.erase(it);
    } else {
      ++it;
    }
  }
}

void TLogServer::acceptLoop() {
  while (!fStopping) {
    reapFinished();
    platform::TTcpClient client;
    const platform::TNetResult accepted = fListener.accept(client, IC_ACCEPTSLICEMS);
    if (!accepted) {
      if (accepted.error != ETIMEDOUT && accepted.error != EINTR) {
        trace("accept failed: " + accepted.message());
      }
      continue;
    }
    // Numbered before the limit check, so refused connections use up numbers too.
    const int number = ++fConnectionCount;
    std::lock_guard lock(fCSConnections);
    if (static_cast<int>(fConnections.size()) >= fOptions.MaxConnections) {
      trace("connection " + std::to_string(number) + " refused: too many connections");
      continue; // the client is closed when it goes out of scope
    }
    auto connection = std::make_unique<TConnection>();
    connection->Number = number;
    connection->Client = std::move(client);
    // The reference stays valid after the move because list nodes never move; a node is erased
    // only after its thread set Finished and was joined.
    TConnection& running = *connection;
    fConnections.push_back(std::move(connection));
    // A thread that ends at once is still joined properly: reapFinished runs on this same accept
    // thread, and only after this assignment has finished.
    running.Thread = std::thread([this, &running] {
      try {
        serve(running);
      } catch (const std::exception& e) {
        trace("connection " + std::to_string(running.Number) + " failed: " + e.what());
      }
      running.Client.disconnect();
      running.Finished = true;
    });
  }
}

bool TLogServer::readLine(TConnection& aConnection, std::string& aLine) {
  while (!fStopping) {
    const platform::TNetResult read = aConnection.Client.readLine(aLine, IC_READSLICEMS);
    if (read) {
      return true;
    }
    if (read.error != ETIMEDOUT) {
      trace("connection " + std::to_string(aConnection.Number) + " ended: " + read.message());
      return false;
    }
  }
  return false;
}

// A callback overrides everything, and Silent returns an empty answer, which serve never sends.
// With DropAfter 3, entries 1 to 3 get Answer and entry 4 gets "close".
std::string TLogServer::chooseAnswer(int aConnection, const std::string& aEntry,
                                     int aEntriesSoFar) {
  if (OnChooseAnswer) {
    return OnChooseAnswer(aConnection, aEntry);
  }
  if (fOptions.Silent) {
    return {};
  }
  if (fOptions.DropAfter > 0 && aEntriesSoFar > fOptions.DropAfter) {
    return SC_CLOSEANSWER;
  }
  return fOptions.Answer;
}

void TLogServer::serve(TConnection& aConnection) {
  const std::string name = "connection " + std::to_string(aConnection.Number);
  trace(name + " from " + aConnection.Client.peerName());
  // With a user configured the first two lines are the login; without one, lines that are
  // no request (the login of a client that sends one) are read and left unanswered.
  enum class TLogin { NONE, USER, DIGEST, DONE, FAILED };
  TLogin login = fOptions.Username.empty() ? TLogin::NONE : TLogin::USER;
  std::string user;
  int entries = 0;
  std::string line;
  while (readLine(aConnection, line)) {
    // The line after the user name is the digest, compared case-insensitively in constant time;
    // either way it is consumed and not answered.
    if (login == TLogin::DIGEST) {
      const bool valid =
          user == fOptions.Username &&
          equalsInConstantTime(lowerAscii(line),
                               lowerAscii(kvlogging::logServerPasswordDigest(fOptions.Password)));
      login = valid ? TLogin::DONE : TLogin::FAILED;
      if (valid) {
        ++fLoginCount;
      }
      trace(name + ": login of \"" + user + "\" " + (valid ? "accepted" : "refused"));
      continue;
    }
    if (!isRequest(line)) {
      if (login == TLogin::USER) {
        user = line;
        login = TLogin::DIGEST;
      }
      continue;
    }
    const std::string entry = line.substr(std::string(kvlogging::SC_LOGREQUEST).size());
    ++entries;
    TLogServerRequest request;
    request.Connection = aConnection.Number;
    request.Entry = entry;
    std::string outputLine;
    // Without a valid login, each request gets a 401 answer and is never stored, but the
    // connection stays open.
    if (login == TLogin::USER || login == TLogin::FAILED) {
      request.Answer = login == TLogin::USER ? "401:login required" : "401:login refused";
    } else {
      request.Answer = chooseAnswer(aConnection.Number, entry, entries);
      if (request.Answer == SC_CLOSEANSWER) {
        record(request, {});
        trace(name + " closed by the server");
        return;
      }
      outputLine = outputLineFor(entry);
      std::string failure;
      // Only the configured answer is replaced by 400; an empty answer or a callback's answer is
      // kept.
      if (outputLine.empty() && !request.Answer.empty() && !OnChooseAnswer) {
        request.Answer = "400:the entry is no log line";
      }
      request.Stored =
          !outputLine.empty() && kvlogging::evaluateLogServerAnswer(request.Answer, failure);
    }
    if (!request.Answer.empty() &&
        !aConnection.Client.sendLine(request.Answer, IC_READSLICEMS * 25)) {
      request.Stored = false; // unanswered: the client sends it again
      record(request, {});
      return;
    }
    record(std::move(request), outputLine);
  }
}
