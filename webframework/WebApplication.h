#pragma once

#include "platform/StoppableThread.h"
#include "webframework/WebApplicationRouter.h"
#include "webframework/WebOrigin.h"
#include "webframework/WebPageRenderer.h"
#include "webframework/WebSessionStore.h"

#include <chrono>
#include <functional>
#include <string>

struct TWebApplicationSettings {
  TWebSessionStoreSettings Sessions;
  // How long a request waits while another request of its session is handled.
  std::chrono::milliseconds SessionWait{30000};
  // The data folder whose files are served under "<execution path>/files/"; empty: none.
  std::string FilesFolder;
  // The sites a submission may come from besides the address and port it arrived at.
  TWebOwnSites OwnSites;
};

// The page side of the framework: sessions, pages and their events, rendering, static files.
// It answers the router's page requests:
//   <base>/ and <base>/<start command>   a new session; redirected to the address of its
//                                        first page state
//   <exec>/<token>[/<view>]              GET: the session's active page (fields of a
//                                        submission in its query are not run: nothing that
//                                        changes anything runs from a GET); POST: a submitted
//                                        page, answered with a redirect to the address of the
//                                        new page state (view); a submission of the framework's
//                                        script (header X-Web-Submit) gets that address as
//                                        JSON instead: {"location":"...","page":"MainForm"}
//   <exec>/files/<name>                  a static file of the data folder
//   /favicon.ico                         the pages' icon
// A token that names no live session is answered with the timed-out page, which leads to the
// start page and shows the texts that were typed into the page submitted (the script's
// submission gets 410 and sends the form again plainly for that page); the token a session had
// before it logged on leads to the start page at once.
// The browser's back and forward buttons lead to addresses of earlier views: a view of
// another page than the active one goes to OnRevisitPage, which may show that page; a view
// that cannot be shown again (an earlier state of the active page, a page the hook refuses)
// is redirected to the current view, whose page carries a short notice that says so. An
// earlier state of the active page that is reloaded (Cache-Control max-age=0 or no-cache,
// Pragma no-cache, or the page script's refresh) is redirected without the notice: reloading
// shows the page as it is now.
// Pages go out with "Cache-Control: no-store" and "Referrer-Policy: strict-origin" (the token
// in their address reaches no Referer; the browser names our own site in the Origin of its
// submissions). Pages answer GET and POST, files GET and HEAD; another method of HTTP is
// answered 405 with the Allow header, one HTTP does not know 501, and neither changes
// anything (a HEAD would otherwise open a session). A POST whose Origin (or, without one,
// Referer) names another site or "null" is answered 403 and changes nothing: a form of
// another site cannot act in the name of someone logged on here. Our own sites are the
// address and port a request arrived at, the machine's names and the public sites of the
// settings (webRequestOrigin), never what the request's Host header says.
//
// Sessions: when a request logs its session on (TWebSession::setLoggedOn), the session gets
// a new token and the browser is sent to its new address. A handler may hold back the
// answer (TWebSession::holdAnswerUntil); the session is free for its next request meanwhile.
//
// A submission: when the submitted page is not the active one, OnBackButton decides
// (handled and execute: the submission goes to the then active page; otherwise it is dropped).
// OnCheckPage may put another page in place of the one about to get a submission or to be
// delivered (the application's access rule); the submission is then dropped. The submitted
// values go to the page's shown controls, then the event of the control that fired runs.
// Exceptions from hooks and handlers go to OnException; when it marks them handled the page is
// delivered as it stands, otherwise the answer is 500.
//
// Threads: the hooks are set before the server starts; requests run on the workers, several
// at once, but one at a time per session. The sweeper thread ends timed-out sessions.
class TWebApplication {
public:
  using TNewSessionHandler = std::function<void(TWebSession& aSession)>;
  using TBackButtonHandler = std::function<void(TWebSession& aSession, const std::string& aPageName,
                                                bool& aHandled, bool& aExecute)>;
  using TPageGuard = std::function<TWebPage*(TWebSession& aSession, TWebPage* aPage)>;
  // Shows the page aPageName again when the browser went back or forward to a view of it;
  // false (with a notice for the user, or "" for the framework's) when it may not.
  using TRevisitHandler = std::function<bool(TWebSession& aSession, const std::string& aPageName,
                                             std::string& aNotice)>;

  explicit TWebApplication(TWebApplicationSettings aSettings = {},
                           TWebSessionStore::TClock aClock = {});
  ~TWebApplication();
  TWebApplication(const TWebApplication&) = delete;
  TWebApplication& operator=(const TWebApplication&) = delete;

  // Becomes aRouter's page handler; the router's paths give the addresses.
  void attach(TWebApplicationRouter& aRouter);
  TWebPageClasses& pageClasses() { return fClasses; }
  TWebSessionStore& sessions() { return fSessions; }
  const TWebApplicationSettings& getSettings() const { return fSettings; }

  // Ends timed-out sessions every aInterval on a thread of its own (so that their pages and
  // data go without waiting for a request); stopped by stopSweeper or the destructor.
  void startSweeper(std::chrono::milliseconds aInterval = std::chrono::seconds(30));
  void stopSweeper();

  void handlePageRequest(const TWebPageRoute& aRoute, const TWebRequest& aRequest,
                         TWebResponse& aResponse);

  TNewSessionHandler OnNewSession;
  TBackButtonHandler OnBackButton;
  TPageGuard OnCheckPage;
  TRevisitHandler OnRevisitPage;
  TWebApplicationRouter::TExceptionHandler OnException;

private:
  // False (with a warning) for a POST of another site.
  bool fromOwnSite(const TWebRequest& aRequest) const;
  void startSession(const TWebRequest& aRequest, TWebResponse& aResponse);
  // The session logged on: a new token and page address.
  void renewAddress(const TWebSessionStore::TClaim& aClaim);
  void serveSession(const std::string& aToken, const std::string& aView,
                    const TWebRequest& aRequest, TWebResponse& aResponse);
  // A request to a session that is gone: a retired address leads to the start page; a
  // scripted request (aScripted: a script's submission or refresh) gets 410, any other the
  // notice to log on again, with the texts a form held.
  void answerNoSession(const std::string& aToken, const TWebRequest& aRequest,
                       TWebResponse& aResponse, bool aScripted);
  // A submission to the claimed session, entered: run, then the new view's address (as JSON
  // for a script's submission, aScripted, else a redirect).
  void serveSubmission(TWebSessionStore::TClaim& aClaim, const TWebFields& aFields, bool aScripted,
                       const TWebRequest& aRequest, TWebResponse& aResponse);
  // A GET of the view aView ("" the current one) of the claimed session, entered.
  void serveView(TWebSessionStore::TClaim& aClaim, const std::string& aView,
                 const TWebRequest& aRequest, TWebResponse& aResponse);
  // A GET of an earlier or later view than the current one (the back or forward button): true
  // when its page is shown again under its address; false when it cannot be, with the notice
  // for the current view. An earlier state of the active page that is loaded again
  // (aReload: the browser's reload, the page script's refresh) gets no notice: it is the
  // address the browser still showed while a submission of that page was on its way.
  bool revisitView(TWebSession& aSession, std::uint64_t aView, bool aReload);
  void serveFile(const std::string& aName, TWebResponse& aResponse) const;
  // The pages' icon made of the PNG pictures of the data folder, or "".
  std::string iconFromPictures() const;
  // Runs a submission; false when an unhandled exception ended it.
  bool submit(TWebSession& aSession, const TWebFields& aFields);
  void deliver(TWebSession& aSession, TWebResponse& aResponse);
  TWebPage* checkedPage(TWebSession& aSession, TWebPage* aPage);
  // Runs aWork; exceptions go to OnException. False when one was not handled.
  bool guarded(TWebSession* aSession, const std::function<void()>& aWork);
  void redirect(const TWebRequest& aRequest, TWebResponse& aResponse,
                const std::string& aLocation) const;
  std::string filesAddress() const;
  TWebNotice noticeOf(const std::string& aTitle, const std::string& aText,
                      const std::string& aLinkCaption = {},
                      const std::string& aLinkAddress = {}) const;
  std::string sessionAddress(const std::string& aToken) const;

  TWebApplicationSettings fSettings;
  TWebPageClasses fClasses;
  TWebSessionStore fSessions;
  const TWebApplicationRouter* fRouter = nullptr; // not owned; outlives the application
  TStoppableThread fSweeper;
};

// Headers every framework answer carries: no caching, no address in a referrer, no framing.
void setWebPageHeaders(TWebResponse& aResponse);
