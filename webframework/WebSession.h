#pragma once

#include "platform/Locks.h"
#include "webframework/WebClientType.h"
#include "webframework/WebPage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The application's data of one session (one slot per session); freed with the session,
// after its pages.
// How many page states a session remembers for the browser's back and forward buttons.
inline constexpr std::size_t IC_WEBREMEMBEREDVIEWS = 100;

class TWebSessionData {
public:
  virtual ~TWebSessionData() = default;
};

class TWebSession;
using TWebPageFactory = std::function<std::unique_ptr<TWebPage>(TWebSession& aSession)>;

// The page kinds an application offers, by class name ("TMainForm"). Filled before the server
// starts, read by any number of threads afterwards.
class TWebPageClasses {
public:
  void registerClass(const std::string& aClassName, TWebPageFactory aFactory);
  const TWebPageFactory* find(const std::string& aClassName) const;

private:
  std::map<std::string, TWebPageFactory> fFactories;
};

// One browser's session: its token, its client type, its pages (at most one live page per
// class name), the page the browser sees next (the active page), notices for the next
// delivery, and the application's data slot.
// Threads: the framework lets one request of a session in at a time (enter/leave); page
// operations run only inside such a request, on its worker thread. The token is a secret:
// log lines name a session by its serial number. The store changes it (a logon) only inside
// a request of the session and under its own lock, where it also reads it for others.
class TWebSession {
public:
  TWebSession(std::string aToken, std::uint64_t aSerial);
  ~TWebSession(); // the pages first, then the data
  TWebSession(const TWebSession&) = delete;
  TWebSession& operator=(const TWebSession&) = delete;

  const std::string& getToken() const { return fToken; }
  std::uint64_t getSerial() const { return fSerial; }

  // Whether a user has logged on in this session, as the application says. Sessions not
  // logged on are the ones the store ends first when it needs room; a logged-on session ends
  // only by its time-out. When a request logs the session on, the framework gives it a new
  // token, so that an address known before the logon does not lead to it. Any thread.
  bool isLoggedOn() const { return fLoggedOn; }
  void setLoggedOn(bool aLoggedOn) { fLoggedOn = aLoggedOn; }

  // Holds back the answer to the current request until aTime (a failed logon's): the
  // connection waits in the server meanwhile, no worker thread does.
  void holdAnswerUntil(std::chrono::steady_clock::time_point aTime);
  std::chrono::steady_clock::time_point takeAnswerHold() { return std::exchange(fAnswerHold, {}); }

  TWebClientType getClientType() const { return fClientType; }
  void setClientType(TWebClientType aType) { fClientType = aType; }
  void setPageClasses(const TWebPageClasses* aClasses) { fClasses = aClasses; }
  // The address of the session's page ("/EXEC/<token>").
  const std::string& getPageAddress() const { return fPageAddress; }
  void setPageAddress(std::string aAddress) { fPageAddress = std::move(aAddress); }

  // Page states. Every answered submission makes a new view, a number of its own in the page
  // address ("/EXEC/<token>/<view>"), so that each state the browser shows has an address
  // and an entry in the browser's history. The session remembers which page its last
  // IC_WEBREMEMBEREDVIEWS views showed, so that the back and forward buttons can lead there.
  std::uint64_t getView() const { return fView; }
  std::string getViewAddress() const { return fPageAddress + "/" + std::to_string(fView); }
  // A new view after a submission; its page is noted when it is delivered.
  void newView();
  // The page delivered under the current view.
  void noteViewPage(const std::string& aPageName);
  // The page a remembered view showed, or "" for a view the session does not know.
  std::string viewPageName(std::uint64_t aView) const;
  // Makes a remembered view the current one again (the browser went back or forward to it).
  void returnToView(std::uint64_t aView);

  // The address of the client whose request the session handles now (set per request).
  const std::string& getClientAddress() const { return fClientAddress; }
  void setClientAddress(std::string aAddress) { fClientAddress = std::move(aAddress); }

  TWebSessionData* getData() const { return fData.get(); }
  void setData(std::unique_ptr<TWebSessionData> aData) { fData = std::move(aData); }

  // The live page of that class, or null.
  TWebPage* findPage(const std::string& aClassName) const;
  // A new page of that class, owned by the session; a live page of the class is released.
  // Null when the class is unknown; what its constructor raises passes on.
  TWebPage* createPage(const std::string& aClassName);
  // Makes the page the one the browser sees next.
  void showPage(TWebPage& aPage);
  void setActivePage(TWebPage& aPage) { showPage(aPage); }
  TWebPage* getActivePage() const { return fActivePage; }
  // Destroys the page once the current request has been answered.
  void releasePage(TWebPage& aPage);

  // A notice with one text on the next page delivered.
  void showMessage(const std::string& aText) { fMessage = aText; }
  // Opens the address in a new browser window with the next page delivered.
  void newWindow(const std::string& aURL) { fNewWindowURL = aURL; }
  std::string takeMessage() { return std::exchange(fMessage, {}); }
  std::string takeNewWindowURL() { return std::exchange(fNewWindowURL, {}); }
  // Destroys the released pages (the end of a request).
  void destroyReleasedPages();

  // Waits up to aWait until no other request of the session is in; false on time-out.
  bool enter(std::chrono::milliseconds aWait) EXCLUDES(fCSRequest);
  void leave() EXCLUDES(fCSRequest);

private:
  friend class TWebSessionStore;

  std::string fToken;
  const std::uint64_t fSerial;
  std::atomic<bool> fLoggedOn{false};
  std::chrono::steady_clock::time_point fAnswerHold{};
  TWebClientType fClientType = ctUnknown;
  const TWebPageClasses* fClasses = nullptr; // not owned; outlives the session
  std::string fPageAddress;
  std::string fClientAddress;
  std::unique_ptr<TWebSessionData> fData;
  std::map<std::string, std::unique_ptr<TWebPage>> fPages;
  std::vector<std::unique_ptr<TWebPage>> fReleased;
  TWebPage* fActivePage = nullptr; // one of fPages, or null
  std::string fMessage;
  std::string fNewWindowURL;
  std::uint64_t fView = 1;
  std::uint64_t fLastView = 1;
  std::vector<std::pair<std::uint64_t, std::string>> fViews; // oldest first

  TCriticalSection fCSRequest; // leaf
  TConditionVariable fRequestLeft;
  bool fInRequest GUARDED_BY(fCSRequest) = false;
};

// The session of the request the calling thread handles, or null.
TWebSession* currentWebSession();

// Makes aSession the current one of this thread for one scope.
class TWebCurrentSessionScope {
public:
  explicit TWebCurrentSessionScope(TWebSession* aSession);
  ~TWebCurrentSessionScope();
  TWebCurrentSessionScope(const TWebCurrentSessionScope&) = delete;
  TWebCurrentSessionScope& operator=(const TWebCurrentSessionScope&) = delete;

private:
  TWebSession* fPrevious;
};
