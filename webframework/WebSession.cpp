/*
 * Implements the page registry and the state of one session: factories by class name, pages the
 * session owns with deferred destruction, the remembered views, the one-request-at-a-time gate and
 * each thread's current session. A page a request replaces or releases moves to fReleased and is
 * destroyed only by destroyReleasedPages, so a page may be released while its own code runs. enter
 * and leave must be paired around each request.
 */
#include "webframework/WebSession.h"

#include <algorithm>

namespace {
// Per thread, so each worker sees only the session of the request it handles;
// TWebCurrentSessionScope sets and restores it.
thread_local TWebSession* tCurrentSession = nullptr;
} // namespace

void TWebPageClasses::registerClass(const std::string& aClassName, TWebPageFactory aFactory) {
  // Registering a name twice replaces the first factory.
  fFactories[aClassName] = std::move(aFactory);
}

const TWebPageFactory* TWebPageClasses::find(const std::string& aClassName) const {
  const auto found = fFactories.find(aClassName);
  return found == fFactories.end() ? nullptr : &found->second;
}

TWebSession::TWebSession(std::string aToken, std::uint64_t aSerial)
    : fToken(std::move(aToken)), fSerial(aSerial) {}

TWebSession::~TWebSession() {
  // The active page is cleared before the pages it points into are freed, and the pages go before
  // fData.
  fActivePage = nullptr;
  fPages.clear();
  fReleased.clear();
  fData.reset();
}

TWebPage* TWebSession::findPage(const std::string& aClassName) const {
  const auto found = fPages.find(aClassName);
  return found == fPages.end() ? nullptr : found->second.get();
}

TWebPage* TWebSession::createPage(const std::string& aClassName) {
  const TWebPageFactory* factory = fClasses == nullptr ? nullptr : fClasses->find(aClassName);
  if (factory == nullptr) {
    return nullptr;
  }
  // The factory runs before the old page is released, so a factory that throws or returns null
  // leaves the live page of the class in place.
  std::unique_ptr<TWebPage> page = (*factory)(*this);
  if (!page) {
    return nullptr;
  }
  if (TWebPage* old = findPage(aClassName)) {
    releasePage(*old);
  }
  TWebPage* result = page.get();
  fPages[aClassName] = std::move(page);
  return result;
}

void TWebSession::showPage(TWebPage& aPage) {
  fActivePage = &aPage;
}

void TWebSession::releasePage(TWebPage& aPage) {
  for (auto it = fPages.begin(); it != fPages.end(); ++it) {
    if (it->second.get() == &aPage) {
      // Moved, not destroyed, so aPage stays valid until destroyReleasedPages; a page this session
      // does not hold is left alone but still stops being active.
      fReleased.push_back(std::move(it->second));
      fPages.erase(it);
      break;
    }
  }
  if (fActivePage == &aPage) {
    fActivePage = nullptr;
  }
}

void TWebSession::holdAnswerUntil(std::chrono::steady_clock::time_point aTime) {
  // Several holds in one request keep the latest time.
  fAnswerHold = std::max(fAnswerHold, aTime);
}

void TWebSession::destroyReleasedPages() {
  // A page's destructor may release further pages.
  while (!fReleased.empty()) {
    // Swapping gives pages released by these destructors a fresh fReleased, which the loop empties
    // in its next round.
    std::vector<std::unique_ptr<TWebPage>> released;
    released.swap(fReleased);
    released.clear();
  }
}

void TWebSession::newView() {
  // fLastView starts at 1, so the first new view is 2.
  fView = ++fLastView;
}

void TWebSession::noteViewPage(const std::string& aPageName) {
  for (auto& view : fViews) {
    if (view.first == fView) {
      view.second = aPageName;
      return;
    }
  }
  fViews.emplace_back(fView, aPageName);
  // Bounded to IC_WEBREMEMBEREDVIEWS: the 101st entry drops the oldest one.
  if (fViews.size() > IC_WEBREMEMBEREDVIEWS) {
    fViews.erase(fViews.begin());
  }
}

std::string TWebSession::viewPageName(std::uint64_t aView) const {
  for (const auto& view : fViews) {
    if (view.first == aView) {
      return view.second;
    }
  }
  return {};
}

void TWebSession::returnToView(std::uint64_t aView) {
  // An unknown or forgotten view leaves the current view as it is.
  if (!viewPageName(aView).empty()) {
    fView = aView;
  }
}

bool TWebSession::enter(std::chrono::milliseconds aWait) {
  const auto deadline = std::chrono::steady_clock::now() + aWait;
  TUniqueLock lock(fCSRequest);
  while (fInRequest) {
    // fInRequest is tested again after a timed-out wait, so a leave right at the deadline still
    // lets the caller in; early wake-ups just loop.
    if (!fRequestLeft.waitUntil(lock, deadline) && fInRequest) {
      return false;
    }
  }
  fInRequest = true;
  return true;
}

void TWebSession::leave() {
  {
    TScopedLock lock(fCSRequest);
    fInRequest = false;
  }
  // Notified after the lock is dropped; one waiter suffices, since only one request may be in.
  fRequestLeft.notifyOne();
}

TWebSession* currentWebSession() {
  return tCurrentSession;
}

TWebCurrentSessionScope::TWebCurrentSessionScope(TWebSession* aSession)
    : fPrevious(tCurrentSession) {
  tCurrentSession = aSession;
}

TWebCurrentSessionScope::~TWebCurrentSessionScope() {
  tCurrentSession = fPrevious;
}
