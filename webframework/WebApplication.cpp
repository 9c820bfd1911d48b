/*
 * Turns the router's page requests into answers. handlePageRequest first checks the method and,
 * for a POST, the origin. It then splits the route's sub-path and sends the request to the icon, a
 * static file, a new session or an existing one. A session request claims the session from the
 * store and enters it, so that only one request runs in it at a time; then it either runs a
 * submission (OnBackButton, OnCheckPage, then the control's event) or delivers a view, and earlier
 * views go through OnRevisitPage. Every hook and page handler runs through guarded, which passes
 * exceptions to OnException and turns unhandled ones into 500 notices. Page answers carry
 * setWebPageHeaders, files get caching headers of their own, and a sweeper thread ends timed-out
 * sessions between requests.
 */
#include "webframework/WebApplication.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"
#include "logging/KvLogger.h"
#include "platform/Files.h"
#include "webframework/WebClientType.h"
#include "webframework/WebIcon.h"
#include "webframework/WebOrigin.h"
#include "webframework/WebPageRenderer.h"
#include "webframework/WebRequestHead.h"

namespace {

// Module name under which every log line of this file is written.
constexpr const char* SC_MODULE = "webframework";
constexpr const char* SC_FILESSEGMENT = "files";
// The header by which the framework's script marks its submissions.
constexpr const char* SC_SCRIPTSUBMITHEADER = "X-Web-Submit";
// The header by which a page's own script fetches the page again to refresh what it shows:
// such a fetch is no activity of the user and does not hold the session open.
constexpr const char* SC_REFRESHHEADER = "X-Web-Refresh";
// The pictures the icon is made of, when the data folder has no icon file.
const TWebIconImage SC_ICONPICTURES[] = {{16, "favicon-16.png"}, {32, "favicon-32.png"}};

// Shown on the current view when the browser goes back or forward to an earlier state of the
// active page without reloading it (revisitView).
const char* const SC_NOTICE_EARLIERSTATE =
    "Sie sehen den aktuellen Stand dieser Seite: frühere Stände einer Seite lassen sich mit "
    "den Tasten Zurück und Vor des Browsers nicht wieder aufrufen.";
// Shown when OnRevisitPage refuses to show a page again and gives no text of its own.
const char* const SC_NOTICE_NOTAGAIN =
    "Diese Ansicht lässt sich nicht wieder aufrufen; Sie sehen die aktuelle Seite.";

// A JSON string of our own addresses and page names (no control characters in them).
std::string jsonText(const std::string& aText) {
  // Only the quote and the backslash are escaped, so a"b becomes "a\"b"; every other byte is
  // copied as it is, and UTF-8 passes through unchanged.
  std::string out = "\"";
  for (const char c : aText) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

std::string fieldValue(const TWebFields& aFields, const char* aName) {
  // An absent field and a field with an empty value both give "", so callers cannot tell them
  // apart.
  const TWebField* field = findWebField(aFields, aName);
  return field == nullptr ? std::string() : field->Value;
}

bool isSafeFileName(const std::string& aName) {
  // Rejects empty names, names over 100 characters and a leading dot, so hidden files cannot be
  // named. With the character check below, no slash can reach the path either: "../x" fails on its
  // first character and "a/b" on its slash.
  if (aName.empty() || aName.size() > 100 || aName.front() == '.') {
    return false;
  }
  for (const char c : aName) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!allowed) {
      return false;
    }
  }
  return true;
}

std::string contentTypeOf(const std::string& aName) {
  // The extension is what follows the last dot, compared case-sensitively: "logo.PNG" and
  // "x.tar.gz" fall through to application/octet-stream, as does a name with no dot at all.
  const std::size_t dot = aName.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : aName.substr(dot + 1);
  if (extension == "png") {
    return "image/png";
  }
  if (extension == "gif") {
    return "image/gif";
  }
  if (extension == "svg") {
    return "image/svg+xml";
  }
  if (extension == "ico") {
    return "image/x-icon";
  }
  if (extension == "css") {
    return "text/css; charset=utf-8";
  }
  if (extension == "js") {
    return "text/javascript; charset=utf-8";
  }
  if (extension == "html") {
    return "text/html; charset=utf-8";
  }
  if (extension == "txt") {
    return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

// A GET that loads the address shown again: the browser's reload asks past every cache
// ("Cache-Control: max-age=0", or "no-cache" when forced), the page script's refresh says so
// itself. Going back or forward asks for no such thing.
bool isReload(const TWebRequest& aRequest) {
  // Headers are lowered before searching, so "No-Cache" counts too; a refresh header counts with
  // any non-empty value.
  const std::string cacheControl = lowerAscii(aRequest.getHeader("Cache-Control"));
  return !aRequest.getHeader(SC_REFRESHHEADER).empty() ||
         cacheControl.find("max-age=0") != std::string::npos ||
         cacheControl.find("no-cache") != std::string::npos ||
         lowerAscii(aRequest.getHeader("Pragma")).find("no-cache") != std::string::npos;
}

void answerNotice(TWebResponse& aResponse, int aStatus, const TWebNotice& aNotice) {
  // Starting from a fresh response drops whatever headers or body an earlier step left in it.
  aResponse = TWebResponse();
  aResponse.Status = aStatus;
  aResponse.ContentType = "text/html; charset=utf-8";
  aResponse.Body = renderWebNotice(aNotice);
  setWebPageHeaders(aResponse);
}

void answerMethodUnknown(TWebResponse& aResponse) {
  aResponse = TWebResponse();
  aResponse.Status = 501;
  aResponse.ContentType = "text/plain; charset=utf-8";
  aResponse.Body = "501 Not Implemented";
  setWebPageHeaders(aResponse);
}

void answerMethodNotAllowed(TWebResponse& aResponse, const std::string& aAllowed) {
  aResponse = TWebResponse();
  aResponse.Status = 405;
  aResponse.ContentType = "text/plain; charset=utf-8";
  aResponse.Body = "405 Method Not Allowed";
  // The Allow header names the methods this kind of address accepts, as a 405 answer must.
  aResponse.setHeader("Allow", aAllowed);
  setWebPageHeaders(aResponse);
}

} // namespace

void setWebPageHeaders(TWebResponse& aResponse) {
  aResponse.setHeader("Cache-Control", "no-store");
  aResponse.setHeader("Pragma", "no-cache");
  // The site, never the address with its session token; browsers name the site in the
  // Origin of submissions too (with "no-referrer" they would send "null").
  aResponse.setHeader("Referrer-Policy", "strict-origin");
  aResponse.setHeader("X-Content-Type-Options", "nosniff");
  aResponse.setHeader("X-Frame-Options", "DENY");
  // Scripts only from our own files: markup that slipped through escaping could not run.
  aResponse.setHeader("Content-Security-Policy",
                      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                      "img-src 'self'; object-src 'none'; form-action 'self'; "
                      "frame-ancestors 'none'; base-uri 'none'");
}

// fSessions reads fSettings.Sessions, the member, which already holds the moved-in settings
// because fSettings is declared, and so built, before fSessions.
TWebApplication::TWebApplication(TWebApplicationSettings aSettings, TWebSessionStore::TClock aClock)
    : fSettings(std::move(aSettings)), fSessions(fSettings.Sessions, std::move(aClock)) {}

TWebApplication::~TWebApplication() {
  // The sweeper stops before the store is cleared, so no sweep runs while sessions are being
  // destroyed.
  stopSweeper();
  fSessions.clear();
}

void TWebApplication::attach(TWebApplicationRouter& aRouter) {
  // The router is kept for its paths, and the lambda captures this, so the application must
  // outlive the router's use of OnPageRequest.
  fRouter = &aRouter;
  aRouter.OnPageRequest = [this](const TWebPageRoute& aRoute, const TWebRequest& aRequest,
                                 TWebResponse& aResponse) {
    handlePageRequest(aRoute, aRequest, aResponse);
  };
}

void TWebApplication::startSweeper(std::chrono::milliseconds aInterval) {
  fSweeper.start([this, aInterval](TStoppableThread& aThread) {
    // Each pass waits aInterval and then sweeps, until waitFor returns true. An exception from one
    // sweep is logged and the next pass still runs, so one failure does not end the thread.
    while (!aThread.waitFor(aInterval)) {
      try {
        fSessions.sweep();
      } catch (const std::exception& e) {
        Logger().error(SC_MODULE, std::string("ending timed-out sessions: ") + e.what());
      }
    }
  });
}

void TWebApplication::stopSweeper() {
  fSweeper.stop();
}

std::string TWebApplication::filesAddress() const {
  // Before attach the execution path is "/EXEC", which gives "/EXEC/files".
  const std::string exec = fRouter != nullptr ? fRouter->getExecCommandPath() : "/EXEC";
  return exec + "/" + SC_FILESSEGMENT;
}

TWebNotice TWebApplication::noticeOf(const std::string& aTitle, const std::string& aText,
                                     const std::string& aLinkCaption,
                                     const std::string& aLinkAddress) const {
  TWebNotice notice;
  notice.Title = aTitle;
  notice.Text = aText;
  notice.LinkCaption = aLinkCaption;
  notice.LinkAddress = aLinkAddress;
  notice.FilesAddress = filesAddress();
  return notice;
}

std::string TWebApplication::sessionAddress(const std::string& aToken) const {
  const std::string exec = fRouter != nullptr ? fRouter->getExecCommandPath() : "/EXEC";
  // Token "abc" under execution path "/EXEC" gives "/EXEC/abc".
  return exec + "/" + aToken;
}

void TWebApplication::handlePageRequest(const TWebPageRoute& aRoute, const TWebRequest& aRequest,
                                        TWebResponse& aResponse) {
  // Leading slashes are stripped and the rest is split at its first slash. SubPath "/abc/7" gives
  // first "abc" and second "7"; "/files/logo.png" gives first "files" and second "logo.png". A
  // start-page route always gets an empty first segment, which opens a new session.
  std::string rest = aRoute.SubPath;
  while (!rest.empty() && rest.front() == '/') {
    rest.erase(0, 1);
  }
  const std::size_t slash = rest.find('/');
  const std::string first = aRoute.Kind == TWebPageRequest::StartPage ? "" : rest.substr(0, slash);
  // Pages change sessions even when read (a new session, a submitted event): GET and POST
  // only. Files change nothing: GET and HEAD.
  const bool icon = aRoute.Kind == TWebPageRequest::Icon;
  const bool file = icon || first == SC_FILESSEGMENT;
  // GET is allowed everywhere; the one other method allowed is HEAD for files and the icon, and
  // POST for pages.
  const bool allowed = aRequest.Method == "GET" || aRequest.Method == (file ? "HEAD" : "POST");
  const std::string second = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  // The checks run in this order so that an unknown method gets 501 before a known but unsupported
  // one gets 405, and so that no foreign POST reaches a session.
  if (!isStandardWebMethod(aRequest.Method)) {
    answerMethodUnknown(aResponse);
  } else if (!allowed) {
    answerMethodNotAllowed(aResponse, file ? "GET, HEAD" : "GET, POST");
  } else if (aRequest.Method == "POST" && !fromOwnSite(aRequest)) {
    answerNotice(aResponse, 403,
                 noticeOf("Anfrage abgelehnt",
                          "Die Anfrage kam nicht von einer Seite dieses Servers und wurde nicht "
                          "ausgeführt.",
                          "Zur Anmeldung", fRouter != nullptr ? fRouter->getStartPagePath() : "/"));
  } else if (icon) {
    serveFile(SC_WEBFRAMEWORK_ICON, aResponse);
  } else if (first.empty()) {
    startSession(aRequest, aResponse);
  } else if (file) {
    serveFile(second, aResponse);
  } else {
    serveSession(first, second, aRequest, aResponse);
  }
}

bool TWebApplication::fromOwnSite(const TWebRequest& aRequest) const {
  // Every origin kind except Foreign passes. The warning quotes at most 100 characters of the
  // named origin.
  const TWebOrigin origin = webRequestOrigin(aRequest, fSettings.OwnSites);
  if (origin.Kind != TWebOriginKind::Foreign) {
    return true;
  }
  // A form of another site, sent by the browser of someone logged on here: nothing of it
  // runs.
  Logger().warn(SC_MODULE, "page request from " + aRequest.RemoteAddr +
                               " refused: it comes from another site (\"" +
                               origin.Named.substr(0, 100) + "\")");
  return false;
}

void TWebApplication::startSession(const TWebRequest& aRequest, TWebResponse& aResponse) {
  TWebSessionStore::TClaim claim = fSessions.create(aRequest.RemoteAddr);
  // create gives an empty claim when no further session can be opened, and the answer is then 503.
  if (!claim) {
    answerNotice(
        aResponse, 503,
        noticeOf("Server ausgelastet",
                 "Zur Zeit kann keine weitere Sitzung eröffnet werden. Bitte versuchen Sie es "
                 "später noch einmal.",
                 {}, {}));
    return;
  }
  TWebSession& session = *claim;
  session.setClientAddress(aRequest.RemoteAddr);
  session.setClientType(detectWebClientType(aRequest));
  // Page classes and the page address are set before OnNewSession runs, so the handler can already
  // create and show pages.
  session.setPageClasses(&fClasses);
  session.setPageAddress(sessionAddress(session.getToken()));
  if (Logger().isDebug()) {
    Logger().debug(SC_MODULE, "session #" + std::to_string(session.getSerial()) + " started for " +
                                  aRequest.RemoteAddr + " (" +
                                  webClientTypeName(session.getClientType()) + ")");
  }
  bool ok = true;
  {
    // The scope makes this session the current one while OnNewSession runs and released pages are
    // destroyed; it ends before the answer is built.
    TWebCurrentSessionScope scope(&session);
    if (OnNewSession) {
      ok = guarded(&session, [&] { OnNewSession(session); });
    }
    session.destroyReleasedPages();
  }
  if (!ok) {
    answerNotice(aResponse, 500, noticeOf("Fehler", "Die Sitzung konnte nicht eröffnet werden."));
    return;
  }
  // The answer is a redirect to the first view; the page itself goes out with the GET the browser
  // sends next.
  redirect(aRequest, aResponse, session.getViewAddress());
}

void TWebApplication::serveSession(const std::string& aToken, const std::string& aView,
                                   const TWebRequest& aRequest, TWebResponse& aResponse) {
  // Only a POST submits: an address with an event in its query (a link of another site, an
  // image it loads) shows the page and runs nothing.
  const bool submission = aRequest.Method == "POST";
  const TWebFields& fields = aRequest.FormFields;
  const bool refresh = !submission && !aRequest.getHeader(SC_REFRESHHEADER).empty();
  bool timedOut = false;
  // The third argument is false only for a refresh, the fetch that must not hold the session open
  // as user activity.
  TWebSessionStore::TClaim claim = fSessions.claim(aToken, &timedOut, !refresh);
  // A submission counts as scripted when it carries a non-empty X-Web-Submit header.
  const bool scriptSubmission = submission && !aRequest.getHeader(SC_SCRIPTSUBMITHEADER).empty();
  if (!claim) {
    answerNoSession(aToken, aRequest, aResponse, scriptSubmission || refresh);
    return;
  }
  TWebSession& session = *claim;
  // enter waits up to SessionWait for another request of this session to finish; on timeout the
  // answer is 503 and nothing runs.
  if (!session.enter(fSettings.SessionWait)) {
    answerNotice(
        aResponse, 503,
        noticeOf("Sitzung beschäftigt",
                 "Eine frühere Anfrage dieser Sitzung läuft noch. Bitte versuchen Sie es gleich "
                 "noch einmal.",
                 "Zur Seite", session.getViewAddress()));
    return;
  }
  // TLeave calls leave on every way out, exceptions included. Declared before scope, it is
  // destroyed after it, so the session stops being current before it is left.
  struct TLeave {
    TWebSession& Session;
    ~TLeave() { Session.leave(); }
  } leave{session};
  session.setClientAddress(aRequest.RemoteAddr);
  TWebCurrentSessionScope scope(&session);
  if (submission) {
    serveSubmission(claim, fields, scriptSubmission, aRequest, aResponse);
  } else {
    serveView(claim, aView, aRequest, aResponse);
  }
}

void TWebApplication::answerNoSession(const std::string& aToken, const TWebRequest& aRequest,
                                      TWebResponse& aResponse, bool aScripted) {
  const std::string start = fRouter != nullptr ? fRouter->getStartPagePath() : "/";
  if (fSessions.isRetiredToken(aToken)) {
    // The address the session had before its logon: it leads to the logon of a new one.
    redirect(aRequest, aResponse, start);
    return;
  }
  if (aScripted) {
    // Nothing was done: the script sends the form again plainly, or loads the page, for the
    // notice below.
    aResponse = TWebResponse();
    // Status 410 with a JSON body lets the script tell an expired session from an ordinary answer.
    aResponse.Status = 410;
    aResponse.ContentType = "application/json; charset=utf-8";
    aResponse.Body = "{\"expired\":true}";
    setWebPageHeaders(aResponse);
    return;
  }
  TWebNotice notice =
      noticeOf("Sitzung abgelaufen",
               "Ihre Sitzung ist abgelaufen oder unbekannt. Bitte melden Sie sich neu an.",
               "Neu anmelden", start);
  if (aRequest.Method == "POST") {
    // Only a POST carries typed texts; they are shown on the notice so the user does not lose
    // them.
    notice.KeptTexts = keptWebTexts(aRequest.FormFields);
  }
  answerNotice(aResponse, 200, notice);
}

void TWebApplication::serveSubmission(TWebSessionStore::TClaim& aClaim, const TWebFields& aFields,
                                      bool aScripted, const TWebRequest& aRequest,
                                      TWebResponse& aResponse) {
  TWebSession& session = *aClaim;
  // wasLoggedOn is read before submit, so renewAddress runs only on the change from logged off to
  // logged on, not on every submission of a logged-on session.
  const bool wasLoggedOn = session.isLoggedOn();
  const bool ok = submit(session, aFields);
  session.destroyReleasedPages();
  if (!wasLoggedOn && session.isLoggedOn()) {
    // The token is renewed before any address is read below, so the redirect or the JSON already
    // names the new address.
    renewAddress(aClaim);
  }
  if (!ok) {
    answerNotice(aResponse, 500,
                 noticeOf("Fehler", "Die Anfrage konnte nicht bearbeitet werden.", "Zur Seite",
                          session.getViewAddress()));
    return;
  }
  // A new view starts only after a successful submission; a failed one keeps the view the browser
  // came from.
  session.newView();
  if (aScripted) {
    const TWebPage* active = session.getActivePage();
    aResponse = TWebResponse();
    aResponse.Status = 200;
    aResponse.ContentType = "application/json; charset=utf-8";
    aResponse.Body = "{\"location\":" + jsonText(session.getViewAddress()) + ",\"page\":" +
                     jsonText(active != nullptr ? active->getName() : std::string()) + "}";
    setWebPageHeaders(aResponse);
    // HoldUntil takes the hold a handler set, and the claim's idle time is counted from that same
    // moment.
    aResponse.HoldUntil = session.takeAnswerHold();
    aClaim.idleFrom(aResponse.HoldUntil);
    return;
  }
  // The browser fetches the page by address, so that going back and reloading never submits
  // a form again.
  redirect(aRequest, aResponse, session.getViewAddress());
  aResponse.HoldUntil = session.takeAnswerHold();
  aClaim.idleFrom(aResponse.HoldUntil);
}

void TWebApplication::serveView(TWebSessionStore::TClaim& aClaim, const std::string& aView,
                                const TWebRequest& aRequest, TWebResponse& aResponse) {
  TWebSession& session = *aClaim;
  // view stays 0 for an empty segment, which means the current view. With current view 7: "abc"
  // fails to parse and is redirected; "5", if the session recorded a page for it, goes on to
  // revisitView; "7" is delivered as it is.
  std::uint64_t view = 0;
  if (!aView.empty() && (!tryParseInteger(aView, view) ||
                         (view != session.getView() && session.viewPageName(view).empty()))) {
    // A view the session does not know (any more): the current one.
    redirect(aRequest, aResponse, session.getViewAddress());
    return;
  }
  // isReload is consulted only here, so a reload matters only when an earlier or later view is
  // asked for.
  if (view != 0 && view != session.getView() && !revisitView(session, view, isReload(aRequest))) {
    // The page stays as it is, under its own address, with the notice why.
    session.destroyReleasedPages();
    redirect(aRequest, aResponse, session.getViewAddress());
    return;
  }
  deliver(session, aResponse);
  session.destroyReleasedPages();
  // The hold is taken only after the page is rendered and released pages are gone, so the idle
  // time counts from the hold.
  aResponse.HoldUntil = session.takeAnswerHold();
  aClaim.idleFrom(aResponse.HoldUntil);
}

void TWebApplication::renewAddress(const TWebSessionStore::TClaim& aClaim) {
  TWebSession& session = *aClaim;
  if (!fSessions.renewToken(aClaim)) {
    // Without a new token the old address would stay valid for whoever knew it before.
    Logger().error(SC_MODULE, "session #" + std::to_string(session.getSerial()) +
                                  " logged on, but no new token could be made: logged off");
    session.setLoggedOn(false);
    return;
  }
  // The page address changes only once a new token exists; it is built from that new token.
  session.setPageAddress(sessionAddress(session.getToken()));
  if (Logger().isDebug()) {
    Logger().debug(SC_MODULE,
                   "session #" + std::to_string(session.getSerial()) + " logged on: new token");
  }
}

bool TWebApplication::revisitView(TWebSession& aSession, std::uint64_t aView, bool aReload) {
  // viewPageName gives the page the view showed; comparing it with the active page's name tells an
  // earlier state of the same page from another page.
  const std::string pageName = aSession.viewPageName(aView);
  const TWebPage* active = aSession.getActivePage();
  if (active != nullptr && active->getName() == pageName) {
    if (!aReload) {
      aSession.showMessage(SC_NOTICE_EARLIERSTATE);
    }
    return false;
  }
  bool shown = false;
  std::string notice;
  if (OnRevisitPage) {
    // If OnRevisitPage throws, shown stays false, so an exception refuses the revisit and whatever
    // notice had been set is used.
    guarded(&aSession, [&] { shown = OnRevisitPage(aSession, pageName, notice); });
  }
  if (!shown) {
    // An empty notice from the hook gives the framework's own text.
    aSession.showMessage(notice.empty() ? SC_NOTICE_NOTAGAIN : notice);
    return false;
  }
  // Only when the hook agreed does the session go back to that view; the caller then delivers it
  // under its own address.
  aSession.returnToView(aView);
  return true;
}

bool TWebApplication::submit(TWebSession& aSession, const TWebFields& aFields) {
  // The submitted page is named by the page field the form carried.
  const std::string pageName = fieldValue(aFields, SC_WEBFIELD_PAGE);
  TWebPage* target = aSession.getActivePage();
  // A submission of a page other than the active one, for example an older page the browser went
  // back to, goes to OnBackButton.
  if (target == nullptr || target->getName() != pageName) {
    bool handled = false;
    bool execute = false;
    if (OnBackButton &&
        !guarded(&aSession, [&] { OnBackButton(aSession, pageName, handled, execute); })) {
      return false;
    }
    target = aSession.getActivePage();
    // The submission runs only when the hook set both handled and execute and the page now active
    // has the submitted name; in every other case it is dropped without error.
    if (!handled || !execute || target == nullptr || target->getName() != pageName) {
      return true; // dropped: the browser gets the active page
    }
  }
  // OnCheckPage returning another page, or nullptr, drops the submission without an error.
  if (checkedPage(aSession, target) != target) {
    return true; // the page is not open to this session now
  }
  // Submitted values are applied before the event control is looked up, so its handler sees the
  // new values; the event and param fields select the control and param goes to fireEvent.
  return guarded(&aSession, [&] {
    target->applySubmitted(aFields);
    std::string param = fieldValue(aFields, SC_WEBFIELD_PARAM);
    if (TWebControl* control =
            target->findEventControl(aFields, fieldValue(aFields, SC_WEBFIELD_EVENT), param)) {
      control->fireEvent(param);
    }
  });
}

TWebPage* TWebApplication::checkedPage(TWebSession& aSession, TWebPage* aPage) {
  if (!OnCheckPage) {
    return aPage;
  }
  TWebPage* result = nullptr;
  // A throwing hook leaves result at nullptr whether or not OnException handled it, so the page
  // counts as not open.
  if (!guarded(&aSession, [&] { result = OnCheckPage(aSession, aPage); })) {
    return nullptr;
  }
  return result;
}

void TWebApplication::deliver(TWebSession& aSession, TWebResponse& aResponse) {
  TWebPage* page = checkedPage(aSession, aSession.getActivePage());
  // nullptr comes from there being no active page, or from OnCheckPage refusing or throwing.
  if (page == nullptr) {
    answerNotice(aResponse, 500,
                 noticeOf("Fehler", "Diese Sitzung hat keine Seite.", "Neue Sitzung starten",
                          fRouter != nullptr ? fRouter->getStartPagePath() : "/"));
    return;
  }
  if (page != aSession.getActivePage()) {
    // A replacement page from OnCheckPage becomes the session's active page before it renders.
    aSession.showPage(*page);
  }
  if (!guarded(&aSession, [&] { page->onRender(); })) {
    answerNotice(aResponse, 500, noticeOf("Fehler", "Die Seite konnte nicht erstellt werden."));
    return;
  }
  TWebPageDelivery delivery;
  // HTML32 rendering is chosen for both ctHTML32 and ctWAP clients.
  delivery.HTML32 = aSession.getClientType() == ctHTML32 || aSession.getClientType() == ctWAP;
  // The page name is recorded for the view before its address is read, so a later back or forward
  // to this address finds the page through viewPageName.
  aSession.noteViewPage(page->getName());
  delivery.PageAddress = aSession.getViewAddress();
  delivery.FilesAddress = filesAddress();
  delivery.Message = aSession.takeMessage();
  delivery.NewWindowURL = aSession.takeNewWindowURL();
  std::string body;
  bool rendered = false;
  // Controls may read their data while they render (a data grid's rows); a failure there
  // leaves no page to deliver, even when the exception hook handled it.
  guarded(&aSession, [&] {
    body = renderWebPage(*page, delivery);
    rendered = true;
  });
  if (!rendered) {
    answerNotice(aResponse, 500, noticeOf("Fehler", "Die Seite konnte nicht erstellt werden."));
    return;
  }
  aResponse = TWebResponse();
  aResponse.Status = 200;
  aResponse.ContentType = "text/html; charset=utf-8";
  aResponse.Body = std::move(body);
  setWebPageHeaders(aResponse);
}

std::string TWebApplication::iconFromPictures() const {
  std::vector<TWebIconImage> pictures;
  for (const TWebIconImage& picture : SC_ICONPICTURES) {
    // Each picture starts empty and is kept only if its file was read; with no data folder, none
    // is read.
    TWebIconImage image{picture.Size, {}};
    if (!fSettings.FilesFolder.empty() &&
        platform::readWholeFile(fSettings.FilesFolder + "/" + picture.PNG, image.PNG)) {
      pictures.push_back(std::move(image));
    }
  }
  return webIconFromPNGs(pictures);
}

void TWebApplication::serveFile(const std::string& aName, TWebResponse& aResponse) const {
  aResponse = TWebResponse();
  std::string contentType;
  // Built-in files come first, so a file in the data folder cannot replace one of the same name.
  if (const std::string* builtIn = builtInWebFile(aName, contentType)) {
    aResponse.ContentType = contentType;
    aResponse.Body = *builtIn;
  } else if (isSafeFileName(aName) && !fSettings.FilesFolder.empty() &&
             platform::readWholeFile(fSettings.FilesFolder + "/" + aName, aResponse.Body)) {
    aResponse.ContentType = contentTypeOf(aName);
  } else if (aName == SC_WEBFRAMEWORK_ICON && !(aResponse.Body = iconFromPictures()).empty()) {
    aResponse.ContentType = contentTypeOf(aName);
  } else {
    aResponse.Status = 404;
    aResponse.ContentType = "text/plain; charset=utf-8";
    aResponse.Body = "404 Not Found";
  }
  // Only a 200 answer may be cached, for an hour; a 404 is not stored, so a file added later is
  // found.
  aResponse.setHeader("Cache-Control", aResponse.Status == 200 ? "max-age=3600" : "no-store");
  aResponse.setHeader("Referrer-Policy", "no-referrer");
  aResponse.setHeader("X-Content-Type-Options", "nosniff");
}

bool TWebApplication::guarded(TWebSession* aSession, const std::function<void()>& aWork) {
  // sessionText adds " of session #N" to log lines when a session is given.
  const auto sessionText = [aSession] {
    return aSession != nullptr ? " of session #" + std::to_string(aSession->getSerial())
                               : std::string();
  };
  try {
    aWork();
    return true;
  } catch (const std::exception& e) {
    bool handled = false;
    // OnException decides whether the exception counts as handled; if it throws itself, the
    // exception counts as unhandled.
    if (OnException) {
      try {
        OnException(e, handled);
      } catch (...) {
        handled = false;
      }
    }
    if (!handled) {
      Logger().error(SC_MODULE, "page handler" + sessionText() + ": " + e.what());
    }
    // A handled exception returns true, so callers go on as if aWork had finished.
    return handled;
  } catch (...) {
    // Exceptions not derived from std::exception never reach OnException and always fail.
    Logger().error(SC_MODULE, "page handler" + sessionText() + ": unknown error");
    return false;
  }
}

void TWebApplication::redirect(const TWebRequest& aRequest, TWebResponse& aResponse,
                               const std::string& aLocation) const {
  aResponse = TWebResponse();
  // 303 makes an HTTP/1.1 browser fetch the new address with GET even after a POST; HTTP/1.0 has
  // only 302.
  aResponse.Status = aRequest.ProtocolVersion == "HTTP/1.0" ? 302 : 303;
  aResponse.ContentType = "text/html; charset=utf-8";
  aResponse.setHeader("Location", aLocation);
  // The body is a small page linking to aLocation, for clients that do not follow the Location
  // header.
  aResponse.Body = renderWebNoticePage("Weiter", "Die Seite ist umgezogen.", "Weiter", aLocation,
                                       filesAddress());
  setWebPageHeaders(aResponse);
}
