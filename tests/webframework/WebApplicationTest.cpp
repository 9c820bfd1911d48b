/*
 * Drives the web application through its router with hand-built requests and checks the whole life
 * of a session. This covers the redirect from the start to a session address, rendering with
 * escaped text and no-store headers, and the events of submitted controls. It also covers numbered
 * page states with back and forward, the JSON answer for the page script, the page for an ended
 * session, and refusing posts from other sites. Further tests cover a new address after logon and
 * markup for browsers without script. Events are logged as strings through gEvents, which the
 * fixture points at its own list before each test. The last two tests drive the data grid and
 * navigator on a bare page.
 */
#include "webframework/WebApplication.h"

#include "tests/support/TestSupport.h"
#include "webframework/WebDataControls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Set in SetUp and cleared in TearDown, and record() dereferences it unchecked. Handlers may
// therefore only fire while a fixture test runs; the handlers that capture nothing reach the list
// through it.
std::vector<std::string>* gEvents = nullptr;

void record(const std::string& aEvent) {
  gEvents->push_back(aEvent);
}

// A page with a control of each kind that fires events; "Other" is a second page kind.
class TTestForm : public TWebPage {
public:
  // Each handler logs one string naming what ran and with which values, so a test can compare
  // fEvents with exactly the events it expects.
  explicit TTestForm(TWebSession& aSession) : TWebPage(aSession, "TestForm") {
    Title = "Test <Seite>";
    auto& area = add<TWebRegion>("area");
    name = &add<TWebEdit>("edtName", &area);
    name->OnSubmit = [this] { record("enter:" + name->Text); };
    password = &add<TWebPasswordEdit>("edtPassword", &area);
    auto& button = add<TWebButton>("btnGo", &area);
    button.Caption = "Los";
    button.OnClick = [this] { record("click:" + name->Text + "/" + password->Text); };
    auto& image = add<TWebImageButton>("imgGo");
    image.ImageFile = "go.png";
    image.OnClick = [] { record("image"); };
    auto& link = add<TWebLink>("lnkThrow");
    link.Caption = "throw";
    link.OnClick = [] { throw std::runtime_error("handler failed"); };
    auto& other = add<TWebLink>("lnkOther");
    other.Caption = "other";
    // Shows a second page from inside an event, so the next page state belongs to TOtherForm.
    other.OnClick = [this] { getSession().showPage(*getSession().createPage("TOtherForm")); };
    list = &add<TWebListBox>("lbItems");
    list->Items = {"a", "b"};
    // ItemIndex is -1 when the submitted index lies outside the two items, as a case below shows.
    list->OnChange = [this] { record("select:" + std::to_string(list->ItemIndex)); };
    hidden = &add<TWebRegion>("hiddenArea");
    hidden->Visible = false;
    auto& hiddenButton = add<TWebButton>("btnHidden", hidden);
    hiddenButton.OnClick = [] { record("hidden"); };
    label = &add<TWebLabel>("lblOut");
    // A logon as the application makes it: right, or wrong with its answer held back.
    auto& logOn = add<TWebButton>("btnLogOn");
    // A wrong name holds the answer an hour ahead, which the logon test finds again in the
    // response's HoldUntil.
    logOn.OnClick = [this] {
      if (name->Text == "right") {
        getSession().setLoggedOn(true);
      } else {
        getSession().holdAnswerUntil(std::chrono::steady_clock::now() + std::chrono::hours(1));
      }
      record("logon:" + name->Text);
    };
  }
  // Logs each render, so a test can tell a page that was shown from one that was only redirected
  // to.
  void onRender() override { record("render"); }
  TWebEdit* name;
  TWebEdit* password;
  TWebListBox* list;
  TWebRegion* hidden;
  TWebLabel* label;
};

class TOtherForm : public TWebPage {
public:
  explicit TOtherForm(TWebSession& aSession) : TWebPage(aSession, "OtherForm") {
    auto& button = add<TWebButton>("btnOther");
    button.OnClick = [] { record("other"); };
  }
};

class WebApplicationTest : public ::testing::Test {
protected:
  // OnNewSession shows TTestForm, so every new session starts on it. OnException logs the message
  // and reports it handled only while fHandleExceptions is true. That choice decides between a
  // redirect and a 500.
  void SetUp() override {
    gEvents = &fEvents;
    fApp.pageClasses().registerClass(
        "TTestForm", [](TWebSession& aSession) { return std::make_unique<TTestForm>(aSession); });
    fApp.pageClasses().registerClass(
        "TOtherForm", [](TWebSession& aSession) { return std::make_unique<TOtherForm>(aSession); });
    fApp.OnNewSession = [](TWebSession& aSession) {
      aSession.showPage(*aSession.createPage("TTestForm"));
    };
    fApp.OnException = [this](const std::exception& aException, bool& aHandled) {
      record(std::string("exception:") + aException.what());
      aHandled = fHandleExceptions;
    };
    fApp.attach(fRouter);
  }
  void TearDown() override { gEvents = nullptr; }

  // Every request carries the user agent in fAgent and the machine's own host name and port, and
  // arrives at a fixed local address. The fields become the form of a POST and the query of any
  // other method.
  TWebResponse request(const std::string& aMethod, const std::string& aPath,
                       const TWebFields& aFields = {}, const TWebFields& aHeaders = {}) {
    TWebRequest request;
    request.Method = aMethod;
    request.ProtocolVersion = "HTTP/1.1";
    request.Path = aPath;
    request.Headers = aHeaders;
    request.Headers.push_back({"User-Agent", fAgent});
    request.Headers.push_back({"Host", "gw:8989"});
    request.LocalAddr = "10.0.0.5";
    request.LocalPort = 8989;
    (aMethod == "POST" ? request.FormFields : request.QueryFields) = aFields;
    TWebResponse response;
    fRouter.handleRequest(request, response);
    return response;
  }
  // A new session; returns its page address "/EXEC/<token>" (the start leads to its first
  // page state, "/EXEC/<token>/1").
  std::string start() {
    const TWebResponse response = request("GET", "/");
    EXPECT_EQ(response.Status, 303);
    const std::string location = response.getHeader("Location");
    // The redirect must end in /1, and cutting those two characters leaves the session address
    // that tests append views to.
    EXPECT_EQ(location.substr(location.size() - 2), "/1");
    return location.substr(0, location.size() - 2);
  }
  // The token of a page address "/EXEC/<token>[/<view>]".
  static std::string tokenOf(const std::string& aAddress) {
    // For /EXEC/abc/1 the first slash after position 1 is at 5, so the token starts at 6 and runs
    // to the slash at 9: abc. Without a view, find gives npos and substr takes the rest.
    const std::size_t start = aAddress.find('/', 1) + 1;
    return aAddress.substr(start, aAddress.find('/', start) - start);
  }
  TWebSession& session(const std::string& aAddress) {
    // The claim is kept in fClaim, so the session stays claimed until a test releases it. The
    // tests release it before sending that session further requests.
    fClaim = fApp.sessions().claim(tokenOf(aAddress));
    EXPECT_TRUE(fClaim);
    return *fClaim;
  }
  TTestForm& form(const std::string& aAddress) {
    return dynamic_cast<TTestForm&>(*session(aAddress).findPage("TTestForm"));
  }

  std::vector<std::string> fEvents;
  bool fHandleExceptions = true;
  std::string fAgent = "Mozilla/5.0";
  TWebApplicationRouter fRouter;
  // The machine is "gw"; a proxy in front of it is https://sms.example.com.
  TWebApplication fApp{[] {
    TWebApplicationSettings settings;
    settings.OwnSites = {{"gw"}, {{"https", "sms.example.com", 443}}};
    return settings;
  }()};
  TWebSessionStore::TClaim fClaim;
};

TEST_F(WebApplicationTest, ASessionLivesInItsAddressAndItsPageIsEscapedAndNeverCached) {
  const std::string address = start();
  ASSERT_EQ(address.rfind("/EXEC/", 0), 0u);
  // 6 characters for /EXEC/ and 32 for the token.
  EXPECT_EQ(address.size(), 6u + 32u);
  form(address).label->Caption = "<b>x</b>";
  fClaim.release();
  const TWebResponse page = request("GET", address);
  EXPECT_EQ(page.Status, 200);
  EXPECT_EQ(page.getHeader("Cache-Control"), "no-store");
  EXPECT_EQ(page.getHeader("Referrer-Policy"), "strict-origin");
  EXPECT_NE(page.Body.find("<title>Test &lt;Seite&gt;</title>"), std::string::npos);
  EXPECT_NE(page.Body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.Body.find("<b>x</b>"), std::string::npos);
  // The form posts to the address of this page state, the first view of the session.
  EXPECT_NE(page.Body.find("action=\"" + address + "/1\""), std::string::npos);
  // A control in the hidden region is not rendered at all, not even its name.
  EXPECT_EQ(page.Body.find("btnHidden"), std::string::npos);
  // Only one render: the redirect from the start rendered nothing.
  EXPECT_EQ(fEvents, std::vector<std::string>{"render"});
}

TEST_F(WebApplicationTest, SubmissionsRunTheEventOfTheControlThatFired) {
  const std::string address = start();
  struct TCase {
    TWebFields fields;
    std::string event;
  };
  // A button fires by its own field, an edit or a list by _event, and an image by its .x and .y
  // coordinates. Index 7 lies outside the list's two items and reads as -1.
  const TCase cases[] = {
      {{{"_page", "TestForm"}, {"edtName", "anna"}, {"btnGo", "Los"}}, "click:anna/"},
      {{{"_page", "TestForm"}, {"edtName", "bert"}, {"_event", "edtName"}}, "enter:bert"},
      {{{"_page", "TestForm"}, {"imgGo.x", "3"}, {"imgGo.y", "4"}}, "image"},
      {{{"_page", "TestForm"}, {"lbItems", "1"}, {"_event", "lbItems"}}, "select:1"},
      {{{"_page", "TestForm"}, {"lbItems", "7"}, {"_event", "lbItems"}}, "select:-1"},
      // A control the page does not show takes neither values nor events.
      {{{"_page", "TestForm"}, {"btnHidden", "x"}}, ""},
      {{{"_page", "TestForm"}, {"_event", "btnHidden"}}, ""},
      {{{"_page", "TestForm"}, {"_event", "nosuchcontrol"}}, ""},
  };
  // view follows the page state. The start showed 1, and each submission must redirect to the next
  // number, so after the eight cases it is 9.
  int view = 1;
  for (const TCase& c : cases) {
    fEvents.clear();
    const TWebResponse answer = request("POST", address, c.fields);
    EXPECT_EQ(answer.Status, 303);
    // Every submission leads to a page state of its own.
    EXPECT_EQ(answer.getHeader("Location"), address + "/" + std::to_string(++view));
    EXPECT_EQ(fEvents,
              c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event})
        << c.event;
  }
  // Nothing runs from a GET: an address with an event in it (a link or an image of another
  // site) shows the page as it stands.
  fEvents.clear();
  // The GET names page state 9 and carries _event in its query; the page is only rendered.
  const TWebResponse shown = request("GET", address + "/" + std::to_string(view),
                                     {{"_page", "TestForm"}, {"_event", "btnGo"}});
  EXPECT_EQ(shown.Status, 200);
  EXPECT_EQ(fEvents, std::vector<std::string>{"render"});
}

TEST_F(WebApplicationTest, APasswordNeverGoesBackToTheBrowser) {
  const std::string address = start();
  // The password is stored on the page; the GET after it must not carry it back.
  request("POST", address, {{"_page", "TestForm"}, {"edtPassword", "geheim"}});
  const TWebResponse page = request("GET", address);
  EXPECT_EQ(page.Body.find("geheim"), std::string::npos);
  // What comes back unchanged keeps the text; something typed replaces it.
  const std::string shown = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  ASSERT_NE(page.Body.find(shown), std::string::npos);
  fEvents.clear();
  // Eight bullets sent back leave the stored password, so the first click logs geheim; a newly
  // typed text replaces it.
  request("POST", address, {{"_page", "TestForm"}, {"edtPassword", shown}, {"btnGo", ""}});
  request("POST", address, {{"_page", "TestForm"}, {"edtPassword", "neu"}, {"btnGo", ""}});
  EXPECT_EQ(fEvents, (std::vector<std::string>{"click:/geheim", "click:/neu"}));
}

TEST_F(WebApplicationTest, ASubmittedPageThatIsNotTheActiveOneGoesToTheBackButtonHook) {
  const std::string address = start();
  std::vector<std::string> asked;
  // The hook gets the page name without the T of its class. It finds or creates that class, makes
  // it active and asks for the post's events to run.
  fApp.OnBackButton = [&](TWebSession& aSession, const std::string& aPageName, bool& aHandled,
                          bool& aExecute) {
    asked.push_back(aPageName);
    TWebPage* page = aSession.findPage("T" + aPageName);
    if (page == nullptr) {
      page = aSession.createPage("T" + aPageName);
    }
    aHandled = page != nullptr;
    aExecute = true;
    if (page != nullptr) {
      aSession.setActivePage(*page);
    }
  };
  // TestForm is the active page, so a post naming OtherForm goes to the hook, which activates
  // OtherForm and lets btnOther's click run.
  request("POST", address, {{"_page", "OtherForm"}, {"btnOther", "x"}});
  EXPECT_EQ(asked, std::vector<std::string>{"OtherForm"});
  EXPECT_EQ(fEvents, std::vector<std::string>{"other"});
  EXPECT_EQ(session(address).getActivePage()->getName(), "OtherForm");
  fClaim.release();

  fEvents.clear();
  request("POST", address, {{"_page", "NoSuchForm"}, {"btnGo", "x"}}); // not handled: dropped
  EXPECT_TRUE(fEvents.empty());
  // A post the hook did not handle leaves the active page as it was.
  EXPECT_EQ(session(address).getActivePage()->getName(), "OtherForm");
}

TEST_F(WebApplicationTest, BackAndForwardLeadToTheViewsTheSessionShowed) {
  const std::string address = start();
  // A GET as the browser makes it: it follows a redirect.
  const auto body = [&](const std::string& aPath) {
    TWebResponse answer = request("GET", aPath);
    // Follows one redirect only, which is enough for every address this test loads.
    if (answer.Status == 303) {
      answer = request("GET", answer.getHeader("Location"));
    }
    return answer.Body;
  };
  const std::string earlierState = "frühere Stände einer Seite lassen sich";
  const std::string notAgain = "Diese Ansicht lässt sich nicht wieder aufrufen";
  EXPECT_NE(body(address).find("edtName"), std::string::npos); // view 1: the test page
  EXPECT_EQ(request("POST", address + "/1", {{"_page", "TestForm"}, {"_event", "lnkOther"}})
                .getHeader("Location"),
            address + "/2");
  EXPECT_NE(body(address + "/2").find("btnOther"), std::string::npos);

  // Back to view 1: without the application's consent the page stays, with a notice.
  const TWebResponse refused = request("GET", address + "/1");
  // Refused, view 1 redirects to the present view 2, and that page carries the notAgain notice.
  EXPECT_EQ(refused.getHeader("Location"), address + "/2");
  std::string page = body(address + "/2");
  EXPECT_NE(page.find("btnOther"), std::string::npos);
  EXPECT_NE(page.find(notAgain), std::string::npos);
  std::vector<std::string> revisits;
  // The hook gets the name of the page the view showed, shows that page again (found or made anew)
  // and returns true to allow the view.
  fApp.OnRevisitPage = [&](TWebSession& aSession, const std::string& aPageName, std::string&) {
    revisits.push_back(aPageName);
    TWebPage* shown = aSession.findPage("T" + aPageName);
    aSession.showPage(shown != nullptr ? *shown : *aSession.createPage("T" + aPageName));
    return true;
  };
  const TWebResponse back = request("GET", address + "/1");
  EXPECT_EQ(back.Status, 200);
  EXPECT_NE(back.Body.find("edtName"), std::string::npos);
  // The view keeps its number: its form posts to /1 again.
  EXPECT_NE(back.Body.find("action=\"" + address + "/1\""), std::string::npos);
  EXPECT_EQ(back.Body.find(notAgain), std::string::npos);
  // Forward again.
  EXPECT_NE(body(address + "/2").find("btnOther"), std::string::npos);
  // The hook was asked once for each view that was returned to.
  EXPECT_EQ(revisits, (std::vector<std::string>{"TestForm", "OtherForm"}));

  // An earlier state of the page shown cannot come back: the page as it is, with a notice.
  EXPECT_EQ(request("POST", address + "/2", {{"_page", "OtherForm"}, {"btnOther", "x"}})
                .getHeader("Location"),
            address + "/3");
  page = body(address + "/2");
  EXPECT_NE(page.find("btnOther"), std::string::npos);
  EXPECT_NE(page.find(earlierState), std::string::npos);
  EXPECT_EQ(body(address + "/3").find(earlierState), std::string::npos) << "said once";
  // Loaded again (the address the browser still showed while the submission went), the page
  // is shown as it is now, without the notice; a step back still gets it.
  const TWebFields reloads[] = {{{"Cache-Control", "max-age=0"}},
                                {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}},
                                {{"Pragma", "no-cache"}},
                                {{"X-Web-Refresh", "1"}}};
  // Each header set marks a reload, which leads to the present view 3 without the notice; a plain
  // GET of view 2 still gets it.
  for (const TWebFields& reload : reloads) {
    const TWebResponse reloaded = request("GET", address + "/2", {}, reload);
    EXPECT_EQ(reloaded.getHeader("Location"), address + "/3") << reload.front().Value;
    page = body(address + "/3");
    EXPECT_NE(page.find("btnOther"), std::string::npos) << reload.front().Value;
    EXPECT_EQ(page.find(earlierState), std::string::npos) << reload.front().Value;
  }
  EXPECT_NE(body(address + "/2").find(earlierState), std::string::npos) << "a step back";
  // A view the session never showed leads to the present one.
  for (const char* unknown : {"99", "x", "-1", "2x"}) {
    // Out of range, not a number, negative or with trailing text, none of these is a view the
    // session showed.
    const TWebResponse answer = request("GET", address + "/" + unknown);
    EXPECT_EQ(answer.Status, 303) << unknown;
    EXPECT_EQ(answer.getHeader("Location"), address + "/3") << unknown;
  }
}

TEST_F(WebApplicationTest, TheScriptLearnsWhereToGoAndThatASessionHasEnded) {
  const std::string address = start();
  const TWebFields script = {{"X-Web-Submit", "1"}};
  TWebResponse answer =
      request("POST", address + "/1", {{"_page", "TestForm"}, {"edtName", "x"}}, script);
  // With X-Web-Submit the answer is not a 303: the script gets the next page state and the page
  // name as JSON.
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.ContentType, "application/json; charset=utf-8");
  EXPECT_EQ(answer.Body, "{\"location\":\"" + address + "/2\",\"page\":\"TestForm\"}");
  answer = request("POST", address + "/2", {{"_page", "TestForm"}, {"_event", "lnkOther"}}, script);
  EXPECT_EQ(answer.Body, "{\"location\":\"" + address + "/3\",\"page\":\"OtherForm\"}");
  EXPECT_EQ(answer.getHeader("Cache-Control"), "no-store");

  // An ended session: nothing was done, and the script sends the form plainly.
  answer = request("POST", "/EXEC/0123456789abcdef0123456789abcdef/1",
                   {{"_page", "TestForm"}, {"btnGo", "x"}}, script);
  // An unknown token answers 410, after which the script sends the form as a plain post.
  EXPECT_EQ(answer.Status, 410);
  // At most the earlier render was logged; no event of this post ran.
  EXPECT_TRUE(fEvents.empty() || fEvents == std::vector<std::string>{"render"});
}

TEST_F(WebApplicationTest, APageRefreshedByItsScriptIsDeliveredAndAnEndedOneSaysSo) {
  const std::string address = start();
  const TWebFields refresh = {{"X-Web-Refresh", "1"}};
  // A refresh is answered with the page itself, 200, not with a redirect to it.
  TWebResponse answer = request("GET", address + "/1", {}, refresh);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_NE(answer.Body.find("id=\"edtName\""), std::string::npos);
  // A refresh that names an event runs nothing: it is a GET.
  answer = request("GET", address + "/1", {{"_page", "TestForm"}, {"_event", "imgGo"}}, refresh);
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(std::find(fEvents.begin(), fEvents.end(), "image"), fEvents.end());
  // The script learns that the session has ended and loads the page for the notice.
  answer = request("GET", "/EXEC/0123456789abcdef0123456789abcdef/1", {}, refresh);
  EXPECT_EQ(answer.Status, 410);
}

TEST_F(WebApplicationTest, AFormSentToAnEndedSessionShowsWhatWasTyped) {
  const std::string address = start();
  // The page names its text boxes worth keeping: not the password, not a hidden one.
  const TWebResponse page = request("GET", address);
  // The page lists its text boxes in _keep: edtName here, but not the password and nothing in the
  // hidden region.
  EXPECT_NE(page.Body.find("name=\"_keep\" value=\"edtName\""), std::string::npos);

  // The _keep list names a field the page has, one it lacks and _page, while the password is sent
  // outside the list.
  const TWebResponse ended = request("POST", "/EXEC/0123456789abcdef0123456789abcdef/4",
                                     {{"_page", "TestForm"},
                                      {"_keep", "edtName,mmoText,_page,nosuchfield"},
                                      {"edtName", "<b>Entwurf</b>"},
                                      {"mmoText", "Zeile eins\r\nZeile zwei"},
                                      {"edtPassword", "geheim"}});
  EXPECT_EQ(ended.Status, 200);
  EXPECT_NE(ended.Body.find("Sitzung abgelaufen"), std::string::npos);
  EXPECT_NE(ended.Body.find("name=\"viewport\""), std::string::npos);
  EXPECT_NE(ended.Body.find("/EXEC/files/webframework.css"), std::string::npos);
  // The ended page links back to the start at / and echoes the kept text escaped, with its line
  // breaks intact, and leaves out the password.
  EXPECT_NE(ended.Body.find("href=\"/\">Neu anmelden</a>"), std::string::npos);
  EXPECT_NE(ended.Body.find("&lt;b&gt;Entwurf&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(ended.Body.find("Zeile eins\r\nZeile zwei"), std::string::npos);
  EXPECT_EQ(ended.Body.find("geheim"), std::string::npos);
  EXPECT_EQ(ended.Body.find("<b>Entwurf"), std::string::npos);
}

TEST_F(WebApplicationTest, ThePageGuardReplacesAPageBeforeItsEventsRun) {
  const std::string address = start();
  // The guard runs before the submitted page's events and swaps TestForm for a TOtherForm, found
  // or created, so btnGo's click never runs. Other pages pass through unchanged.
  fApp.OnCheckPage = [](TWebSession& aSession, TWebPage* aPage) -> TWebPage* {
    if (aPage != nullptr && aPage->getName() == "TestForm") {
      TWebPage* other = aSession.findPage("TOtherForm");
      return other != nullptr ? other : aSession.createPage("TOtherForm");
    }
    return aPage;
  };
  request("POST", address, {{"_page", "TestForm"}, {"btnGo", "x"}});
  EXPECT_TRUE(fEvents.empty());
  const TWebResponse page = request("GET", address);
  // The swapped-in page is the one shown afterwards.
  EXPECT_NE(page.Body.find("btnOther"), std::string::npos);
}

TEST_F(WebApplicationTest, HandlerExceptionsGoToTheExceptionHook) {
  const std::string address = start();
  // Handled, the failure still gives the usual redirect; unhandled, the same request ends in 500.
  EXPECT_EQ(request("POST", address, {{"_page", "TestForm"}, {"_event", "lnkThrow"}}).Status, 303);
  EXPECT_EQ(fEvents, std::vector<std::string>{"exception:handler failed"});
  fHandleExceptions = false;
  EXPECT_EQ(request("POST", address, {{"_page", "TestForm"}, {"_event", "lnkThrow"}}).Status, 500);
}

TEST_F(WebApplicationTest, UnknownTokensGetTheTimedOutPageAndFilesStayInTheirFolder) {
  const TWebResponse expired = request("GET", "/EXEC/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(expired.Status, 200);
  EXPECT_NE(expired.Body.find("Sitzung abgelaufen"), std::string::npos);
  EXPECT_NE(expired.Body.find("href=\"/\""), std::string::npos);
  // Showing the timeout page opens no session.
  EXPECT_EQ(fApp.sessions().count(), 0u);

  EXPECT_EQ(request("GET", "/EXEC/files/webframework.js").Status, 200);
  // An encoded slash, a plain dot-dot and a dot file all get 404, so only plain names in the files
  // folder are served.
  EXPECT_EQ(request("GET", "/EXEC/files/..%2Fsecret").Status, 404);
  EXPECT_EQ(request("GET", "/EXEC/files/../secret").Status, 404);
  EXPECT_EQ(request("GET", "/EXEC/files/.hidden").Status, 404);
}

TEST_F(WebApplicationTest, OtherMethodsChangeNothing) {
  const std::string address = start();
  fEvents.clear();
  struct TCase {
    const char* Method;
    std::string Path;
    int Status;
    const char* Allow;
  } cases[] = {
      {"HEAD", "/", 405, "GET, POST"},
      {"DELETE", "/", 405, "GET, POST"},
      {"PUT", "/EXEC", 405, "GET, POST"},
      {"HEAD", address, 405, "GET, POST"},
      {"OPTIONS", address, 405, "GET, POST"},
      {"PATCH", address, 405, "GET, POST"},
      {"HEAD", "/EXEC/files/webframework.js", 200, ""},
      {"POST", "/EXEC/files/webframework.js", 405, "GET, HEAD"},
      {"PROPFIND", address, 501, ""},
      {"FOO", "/", 501, ""},
      {"BREW", "/EXEC/files/webframework.js", 501, ""},
  };
  // Page addresses accept GET and POST, and the files folder accepts GET and HEAD. Other known
  // methods get 405 with the accepted ones in Allow, while unknown methods get 501 with no Allow.
  // The btnGo field goes into the query or the form of each.
  for (const TCase& c : cases) {
    const TWebResponse response = request(c.Method, c.Path, {{"btnGo", "1"}});
    EXPECT_EQ(response.Status, c.Status) << c.Method << " " << c.Path;
    EXPECT_EQ(response.getHeader("Allow"), c.Allow) << c.Method << " " << c.Path;
  }
  EXPECT_EQ(fApp.sessions().count(), 1u); // no new session
  EXPECT_TRUE(fEvents.empty());           // no event, not even a page rendered
}

// A form of another site, posted by the browser of someone logged on here, does nothing.
TEST_F(WebApplicationTest, APostOfAnotherSiteIsRefused) {
  const std::string address = start();
  struct TCase {
    const char* Name;
    TWebFields Headers;
    int Status;
  };
  // Origin is checked before Referer, so a foreign Origin is refused whatever the Referer says. A
  // post naming no site passes, but null, another port, another scheme or another host is refused.
  // Own sites are the name in the settings, the address the request arrived at and the proxy
  // origin; a Host header naming another site does not make it one.
  const TCase cases[] = {
      {"our own page", {{"Origin", "http://gw:8989"}}, 303},
      {"our own page, named by its referrer", {{"Referer", "http://gw:8989/EXEC/x"}}, 303},
      {"a browser that names no site", {}, 303},
      {"another site", {{"Origin", "https://evil.example"}}, 403},
      {"another port", {{"Origin", "http://gw:8990"}}, 403},
      {"a sandboxed or data: page", {{"Origin", "null"}}, 403},
      {"another site, named by its referrer", {{"Referer", "http://evil.example/form.html"}}, 403},
      {"another site, our own referrer",
       {{"Origin", "http://evil.example"}, {"Referer", "http://gw:8989/EXEC/x"}},
       403},
      {"the address it arrived at", {{"Origin", "http://10.0.0.5:8989"}}, 303},
      {"the proxy in front of the gateway", {{"Origin", "https://sms.example.com"}}, 303},
      {"https for the plain port", {{"Origin", "https://gw:8989"}}, 403},
      {"another site that wrote its name into Host",
       {{"Host", "evil.example:8989"}, {"Origin", "http://evil.example:8989"}},
       403},
  };
  for (const TCase& c : cases) {
    fEvents.clear();
    const TWebResponse answer = request(
        "POST", address, {{"_page", "TestForm"}, {"edtName", "x"}, {"btnGo", "Los"}}, c.Headers);
    EXPECT_EQ(answer.Status, c.Status) << c.Name;
    // A refused post runs no event and says why in German.
    if (c.Status == 403) {
      EXPECT_TRUE(fEvents.empty()) << c.Name;
      EXPECT_NE(answer.Body.find("Die Anfrage kam nicht von einer Seite dieses Servers"),
                std::string::npos)
          << c.Name;
    } else {
      EXPECT_EQ(fEvents, std::vector<std::string>{"click:x/"}) << c.Name;
    }
  }
  // A new session is not opened for another site either.
  EXPECT_EQ(request("POST", "/", {}, {{"Origin", "null"}}).Status, 403);
  // A post refused at the start address opens no session either, so the store still holds only the
  // one made by start().
  EXPECT_EQ(fApp.sessions().count(), 1u);
}

// The address a session had before its logon leads to a new session's start, not to the
// logged-on session; a failed logon's answer is held back.
TEST_F(WebApplicationTest, ALogonGivesTheSessionANewAddress) {
  const std::string before = start();
  // A page address is the session's, then the page state: "/EXEC/<token>/<view>".
  auto sessionPart = [](const std::string& aAddress) {
    return aAddress.substr(0, aAddress.rfind('/'));
  };
  TWebResponse answer =
      request("POST", before, {{"_page", "TestForm"}, {"edtName", "wrong"}, {"btnLogOn", "x"}});
  EXPECT_EQ(answer.Status, 303);
  EXPECT_EQ(sessionPart(answer.getHeader("Location")), before);
  // The hour the logon handler held the answer is passed on in HoldUntil; more than 59 minutes
  // left shows it came through.
  EXPECT_GT(answer.HoldUntil, std::chrono::steady_clock::now() + std::chrono::minutes(59));

  answer =
      request("POST", before, {{"_page", "TestForm"}, {"edtName", "right"}, {"btnLogOn", "x"}});
  EXPECT_EQ(answer.Status, 303);
  EXPECT_EQ(answer.HoldUntil, std::chrono::steady_clock::time_point{});
  const std::string after = answer.getHeader("Location");
  ASSERT_EQ(after.rfind("/EXEC/", 0), 0u);
  // A successful logon moves the session to a new token of the same length, with no hold.
  EXPECT_NE(sessionPart(after), before);
  EXPECT_EQ(sessionPart(after).size(), before.size());
  EXPECT_EQ(request("GET", after).Status, 200);
  EXPECT_TRUE(session(after).isLoggedOn());
  fClaim.release();

  // The old address, whatever is sent to it, starts anew.
  for (const char* method : {"GET", "POST"}) {
    fEvents.clear();
    // The old token no longer names a session. GET and POST alike go back to /, no event runs and
    // no session is added.
    answer = request(method, before, {{"_page", "TestForm"}, {"btnGo", "Los"}});
    EXPECT_EQ(answer.Status, 303) << method;
    EXPECT_EQ(answer.getHeader("Location"), "/") << method;
    EXPECT_TRUE(fEvents.empty()) << method;
  }
  EXPECT_EQ(fApp.sessions().count(), 1u);
  // Logged on again (after a logout), the session moves once more.
  session(after).setLoggedOn(false);
  fClaim.release();
  answer = request("POST", after, {{"_page", "TestForm"}, {"edtName", "right"}, {"btnLogOn", "x"}});
  EXPECT_NE(sessionPart(answer.getHeader("Location")), sessionPart(after));
}

TEST_F(WebApplicationTest, TheReducedMarkupWorksWithoutScript) {
  // A text browser's user agent selects the reduced markup.
  fAgent = "Lynx/2.9";
  const std::string address = start();
  const TWebResponse page = request("GET", address);
  EXPECT_NE(page.Body.find("HTML 3.2 Final"), std::string::npos);
  EXPECT_EQ(page.Body.find("<script"), std::string::npos);
  EXPECT_EQ(page.Body.find("data-event"), std::string::npos);
  // A link that runs an event is a submit button: nothing runs from a GET.
  EXPECT_EQ(page.Body.find("_event=lnkThrow"), std::string::npos);
  EXPECT_NE(page.Body.find(
                "<input type=\"submit\" id=\"lnkThrow\" name=\"_event$lnkThrow\" value=\"throw\">"),
            std::string::npos);
  // A list that acts on its selection has a button for it.
  EXPECT_NE(page.Body.find("name=\"lbItems$select\" value=\"Auswählen\""), std::string::npos);
  fEvents.clear();
  // Without script the list's select button sends the choice: ItemIndex 1 is applied and OnChange
  // runs.
  request("POST", address + "/1",
          {{"_page", "TestForm"}, {"lbItems", "1"}, {"lbItems$select", "Auswählen"}});
  EXPECT_EQ(fEvents, std::vector<std::string>{"select:1"});
  fEvents.clear();
  // An empty _event is ignored. The submit named _event$lnkThrow runs the link, whose failure
  // reaches the exception hook, which handles it.
  request("POST", address + "/2",
          {{"_page", "TestForm"}, {"_event", ""}, {"_event$lnkThrow", "x"}});
  EXPECT_EQ(fEvents, std::vector<std::string>{"exception:handler failed"});
}

TEST(WebDataControlsTest, TheNavigatorAsksBeforeDeletingAndTheGridShowsAWindow) {
  TWebSession session("t", 1);
  TWebPage page(session, "ListForm");
  TWebMemoryDataSet data({"ID", "Text"});
  std::vector<std::vector<std::string>> rows;
  rows.reserve(25);
  // 25 rows whose text looks like markup, so that rendering shows the grid escapes it.
  for (int i = 0; i < 25; ++i) {
    rows.push_back({std::to_string(i), "<t" + std::to_string(i) + ">"});
  }
  data.setRows(rows);
  auto& grid = page.add<TWebDataGrid>("grdMessages");
  grid.DataSet = &data;
  grid.Columns = {{"ID", "ID"}, {"Text", "Text"}};
  grid.RowLimit = 10;
  auto& navigator = page.add<TWebDataNavigator>("dbnavMessages");
  navigator.DataSet = &data;

  std::string param;
  // The navigator recognises its image button by the .x field under its name and gives back, in
  // param, the action to fire.
  ASSERT_TRUE(navigator.submittedBy({{"dbnavMessages$last.x", "1"}}, param));
  navigator.fireEvent(param);
  // The last row is 24, counted from 0. With RowLimit 10 the grid's window starts at 20, and Next
  // is disabled.
  EXPECT_EQ(data.getRecNo(), 24);
  EXPECT_EQ(grid.firstShownRecord(), 20);
  EXPECT_FALSE(navigator.isButtonEnabled(nbNext));

  // Delete and post ask first. "no" drops the question and leaves the data alone, while "yes"
  // carries the action out.
  navigator.fireEvent("delete");
  EXPECT_EQ(navigator.pendingQuestion(), "Are you sure you want to delete this record?");
  EXPECT_EQ(data.recordCount(), 25);
  navigator.fireEvent("no");
  EXPECT_EQ(data.recordCount(), 25);
  navigator.fireEvent("delete");
  navigator.fireEvent("yes");
  EXPECT_EQ(data.recordCount(), 24);

  // After the delete the current row is the new last one, 23, so the edit changes its Text.
  navigator.fireEvent("edit");
  grid.applySubmitted({{"grdMessages$Text", "neu"}});
  navigator.fireEvent("post");
  EXPECT_EQ(navigator.pendingQuestion(), "Are you sure you want to update this record?");
  navigator.fireEvent("yes");
  EXPECT_EQ(data.fieldText(23, 1), "neu");

  TWebRenderContext context(false, "/EXEC/t", "/EXEC/files");
  grid.render(context);
  EXPECT_NE(context.out().find("&lt;t20&gt;"), std::string::npos);
  EXPECT_EQ(context.out().find("&lt;t19&gt;"), std::string::npos);
  // The window shows rows 20 to 23, counted from 1 as 21 to 24; row 19 lies before it.
  EXPECT_NE(context.out().find("Datensätze 21 bis 24 von 24"), std::string::npos);

  // The pager moves a window at a time.
  ASSERT_TRUE(grid.fireEvent("page:prior"));
  // The window at 20 moves back 10 to 10, then to 0, and stays at 0 on the third step.
  EXPECT_EQ(data.getRecNo(), 10);
  grid.fireEvent("page:prior");
  grid.fireEvent("page:prior");
  EXPECT_EQ(data.getRecNo(), 0);
}

// A data set whose post refuses the value typed.
class TRefusingDataSet : public TWebMemoryDataSet {
public:
  using TWebMemoryDataSet::TWebMemoryDataSet;
  // Every post throws, the way a column refuses a value that does not fit.
  void post() override { throw EWebDataSetError("Der Wert passt nicht in die Spalte \"ID\"."); }
};

TEST(WebDataControlsTest, ARefusedActionShowsItsTextInTheMessageBox) {
  TWebSession session("t", 1);
  TWebPage page(session, "ListForm");
  TRefusingDataSet data({"ID"});
  data.setRows({{"1"}});
  auto& navigator = page.add<TWebDataNavigator>("dbnavMessages");
  navigator.DataSet = &data;
  navigator.fireEvent("edit");
  navigator.fireEvent("post");
  navigator.fireEvent("yes");
  // The refusal's text goes to the session message, and the data set is left in edit state.
  EXPECT_EQ(session.takeMessage(), "Der Wert passt nicht in die Spalte \"ID\".");
  EXPECT_EQ(data.getState(), dsEdit);
}

} // namespace
