#pragma once

#include "store/BizDatabase.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// What the benchmarks share: the programs they start (the gateway, the modem simulator) from
// the build folder, and a gateway database on the local Firebird server.
namespace bench {

// Polls aCondition every aPoll until it holds or aSeconds pass; its last value.
template <typename F>
bool waitUntil(F aCondition, double aSeconds,
               std::chrono::milliseconds aPoll = std::chrono::milliseconds(100)) {
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + std::chrono::duration<double>(aSeconds);
  while (TClock::now() < deadline) {
    if (aCondition()) {
      return true;
    }
    std::this_thread::sleep_for(aPoll);
  }
  return aCondition();
}

// The whole of a file, "" when it cannot be read.
inline std::string readAll(const std::string& aPath) {
  std::ifstream file(aPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// One line to a modem simulator's control socket; its one-line reply ("" when none comes
// within 5 s).
inline std::string simulatorCommand(const std::string& aSocket, const std::string& aLine) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", aSocket.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string reply;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = aLine + "\n";
    (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char c = 0;
    pollfd item{fd, POLLIN, 0};
    while (poll(&item, 1, 5000) > 0 && recv(fd, &c, 1, 0) == 1 && c != '\n') {
      reply += c;
    }
  }
  if (fd >= 0) {
    close(fd);
  }
  return reply;
}

inline std::string binary(const std::string& aRelative) {
  return std::string(PARLINO_BINARY_DIR) + "/" + aRelative;
}

// Starts aArguments[0] with its output appended to aOutput.
inline pid_t spawn(const std::vector<std::string>& aArguments, const std::string& aOutput) {
  const pid_t pid = fork();
  if (pid == 0) {
    freopen(aOutput.c_str(), "a", stdout);
    freopen(aOutput.c_str(), "a", stderr);
    std::vector<char*> argv;
    argv.reserve(aArguments.size() + 1);
    for (const auto& argument : aArguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

inline void stop(pid_t aPid) {
  kill(aPid, SIGTERM);
  waitpid(aPid, nullptr, 0);
}

// Makes aDatabase on the local server with the administrator admin/admin; false, with a
// message naming aBench, when that fails.
inline bool makeServerDatabase(const char* aBench, const std::string& aDatabase,
                               const std::string& aPassword) {
  const std::string command =
      "'" + binary("tools/dbinit/parlino-dbinit") + "' 'localhost:" + aDatabase +
      "' --admin admin admin --user SYSDBA --password '" + aPassword + "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "%s: no database (is the Firebird server running?)\n", aBench);
    return false;
  }
  return true;
}

inline TBizDatabaseSettings serverDatabaseSettings(const std::string& aDatabase,
                                                   const std::string& aPassword) {
  TBizDatabaseSettings settings;
  settings.Name = aDatabase;
  settings.Host = "localhost";
  settings.Username = "SYSDBA";
  settings.Password = aPassword;
  settings.Encoding = "UTF8";
  return settings;
}

} // namespace bench
