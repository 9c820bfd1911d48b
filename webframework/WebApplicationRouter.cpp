/*
 * Decides which request paths name the framework's own pages and passes each request to the
 * installed hooks. setPaths normalises the configured paths once, and matchPageRequest compares
 * the lowercased request path with the lowercased base, start command, icon and execution command
 * path. handleRequest routes a match to the page hook and anything else to the invalid-command
 * hook, answering 404 when that hook is missing. An exception thrown by a hook goes to
 * reportFailure, which asks OnException, logs through loggablePath and replaces the response with
 * a 500. Apart from the hooks, the router's only state is fPaths.
 */
#include "webframework/WebApplicationRouter.h"

#include "common/TextEncoding.h"
#include "logging/KvLogger.h"

namespace {

// Strips slashes and spaces from both ends, so " /admin/ " becomes "admin", and a text of only
// slashes becomes "".
std::string trimmedSlashes(std::string aText) {
  while (!aText.empty() && (aText.front() == '/' || aText.front() == ' ')) {
    aText.erase(0, 1);
  }
  while (!aText.empty() && (aText.back() == '/' || aText.back() == ' ')) {
    aText.pop_back();
  }
  return aText;
}

} // namespace

void TWebApplicationRouter::setPaths(const TWebApplicationPaths& aPaths) {
  fPaths.StartCmd = trimmedSlashes(aPaths.StartCmd);
  fPaths.ExecCmd = trimmedSlashes(aPaths.ExecCmd);
  if (fPaths.ExecCmd.empty()) {
    fPaths.ExecCmd = "EXEC";
  }
  const std::string base = trimmedSlashes(aPaths.URLBase);
  // For example, "/admin/" becomes "/admin", while "/" or "" gives an empty base, so
  // getStartPagePath yields "/" and never "//".
  fPaths.URLBase = base.empty() ? std::string() : "/" + base;
}

std::string TWebApplicationRouter::getStartPagePath() const {
  return fPaths.URLBase + "/";
}

std::string TWebApplicationRouter::getExecCommandPath() const {
  return fPaths.URLBase + "/" + fPaths.ExecCmd;
}

std::optional<TWebPageRoute> TWebApplicationRouter::matchPageRequest(std::string_view aPath) const {
  const std::string path = lowerAscii(std::string(aPath));
  const std::string base = lowerAscii(fPaths.URLBase);
  // With base "/admin" and StartCmd "Start", the paths "/admin/", "/admin" and "/admin/START" all
  // give StartPage. With an empty base, only "/" (or "/" plus the start command) matches, because
  // the bare-base test is skipped.
  if (path == base + "/" || (!base.empty() && path == base) ||
      (!fPaths.StartCmd.empty() && path == base + "/" + lowerAscii(fPaths.StartCmd))) {
    return TWebPageRoute{TWebPageRequest::StartPage, {}};
  }
  // The root icon is accepted whatever the base, and the icon under the base is accepted as well.
  if (path == "/favicon.ico" || (!base.empty() && path == base + "/favicon.ico")) {
    return TWebPageRoute{TWebPageRequest::Icon, {}};
  }
  const std::string exec = lowerAscii(getExecCommandPath());
  // Testing for the prefix with "/" appended keeps "/EXECUTE" from matching "/EXEC". The sub path
  // is cut from aPath itself, so a token keeps its original case.
  if (path == exec || path.rfind(exec + "/", 0) == 0) {
    return TWebPageRoute{TWebPageRequest::ExecCommand, std::string(aPath.substr(exec.size()))};
  }
  return std::nullopt;
}

std::string TWebApplicationRouter::loggablePath(const std::string& aPath) const {
  const std::optional<TWebPageRoute> page = matchPageRequest(aPath);
  // A sub path of "" or "/" is logged as it is. A longer one, such as "/abc/page", becomes
  // "<base>/EXEC/...", so the token never reaches the log.
  if (page && page->Kind == TWebPageRequest::ExecCommand && page->SubPath.size() > 1) {
    return getExecCommandPath() + "/...";
  }
  return aPath;
}

void TWebApplicationRouter::handleRequest(const TWebRequest& aRequest,
                                          TWebResponse& aResponse) const {
  try {
    const std::optional<TWebPageRoute> page = matchPageRequest(aRequest.Path);
    // A page match with no OnPageRequest installed falls through to OnInvalidCommand, just like a
    // path that matches nothing.
    if (page && OnPageRequest) {
      OnPageRequest(*page, aRequest, aResponse);
    } else if (OnInvalidCommand) {
      OnInvalidCommand(aRequest, aResponse);
    } else {
      aResponse.Status = 404;
      aResponse.ContentType = "text/plain";
      aResponse.Body = "404 Not Found";
    }
  } catch (const std::exception& e) {
    reportFailure(aRequest, aResponse, &e);
  } catch (...) {
    // The catch-all keeps handleRequest from throwing, even for exceptions not derived from
    // std::exception.
    reportFailure(aRequest, aResponse, nullptr);
  }
}

void TWebApplicationRouter::reportFailure(const TWebRequest& aRequest, TWebResponse& aResponse,
                                          const std::exception* aException) const {
  bool handled = false;
  // OnException sees only std::exception values. If the hook itself throws, the failure counts as
  // unhandled and is logged anyway.
  if (aException != nullptr && OnException) {
    try {
      OnException(*aException, handled);
    } catch (...) {
      handled = false;
    }
  }
  if (!handled) {
    Logger().error("webframework",
                   "error processing request \"" + loggablePath(aRequest.Path) +
                       "\": " + (aException != nullptr ? aException->what() : "unknown"));
  }
  // OnWritten learns that the handler's answer failed before the reset below discards that
  // callback. Anything the callback throws is swallowed so that this path cannot throw.
  if (aResponse.OnWritten) {
    // The handler's answer is replaced: it never reaches the client.
    try {
      aResponse.OnWritten(false);
    } catch (...) {
    }
  }
  // Resetting to a default response drops every header, body and callback the handler had set
  // before the 500 is filled in.
  aResponse = TWebResponse();
  aResponse.Status = 500;
  aResponse.ContentType = "text/plain";
  aResponse.Body = "500 Internal Server Error";
}
