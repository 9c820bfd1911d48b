#include "webframework/WebControls.h"

#include "tests/support/TestSupport.h"
#include "webframework/WebApplication.h"
#include "webframework/WebIcon.h"
#include "webframework/WebPageRenderer.h"

#include <gtest/gtest.h>

namespace {

bool contains(const std::string& aText, const std::string& aPart) {
  return aText.find(aPart) != std::string::npos;
}

std::string rendered(const TWebControl& aControl, bool aHTML32) {
  TWebRenderContext context(aHTML32, "/EXEC/t/1", "/EXEC/files");
  aControl.render(context);
  return context.out();
}

TEST(WebControlsTest, PaletteColoursKeepTheirContrastInBothMarkups) {
  TWebSession session("t", 1);
  TWebPage page(session, "TestForm");
  auto& label = page.add<TWebLabel>("lblOut");
  label.Caption = "Fehler";
  struct TCase {
    std::string Color;
    std::string Full;    // in the full markup
    std::string Reduced; // in HTML 3.2
  } cases[] = {
      // Palette names are drawn by the style sheet, in a shade for the background.
      {"red", "class=\"wc-label wc-color-red\"", "<font color=\"#c00000\">"},
      {"green", "class=\"wc-label wc-color-green\"", "<font color=\"#006b00\">"},
      // Anything else goes as it is.
      {"#123456", "style=\"color:#123456;\"", "<font color=\"#123456\">"},
  };
  for (const TCase& c : cases) {
    label.Font.Color = c.Color;
    EXPECT_TRUE(contains(rendered(label, false), c.Full)) << c.Color << rendered(label, false);
    EXPECT_TRUE(contains(rendered(label, true), c.Reduced)) << c.Color << rendered(label, true);
    EXPECT_EQ(contains(rendered(label, false), "style="), c.Color.front() == '#') << c.Color;
  }
}

TEST(WebControlsTest, LabelsNameTheirControlsForScreenReaders) {
  TWebSession session("t", 1);
  TWebPage page(session, "TestForm");
  auto& label = page.add<TWebLabel>("lblName");
  label.Caption = "Name:";
  label.ForControl = "edtName";
  auto& list = page.add<TWebListBox>("lbItems");
  list.AccessibleName = "Einträge <alle>";
  EXPECT_EQ(rendered(label, false),
            "<label id=\"lblName\" class=\"wc-label\" for=\"edtName\">Name:</label>");
  EXPECT_TRUE(contains(rendered(label, true), "<label id=\"lblName\" for=\"edtName\">"));
  EXPECT_TRUE(contains(rendered(list, false), "aria-label=\"Einträge &lt;alle&gt;\""));
}

TEST(WebControlsTest, AQuestionRunsItsHandlerOnlyOnYesAndOnlyOnce) {
  TWebSession session("t", 1);
  TWebPage page(session, "TestForm");
  auto& question = page.add<TWebQuestionBox>("qstConfirm");
  EXPECT_EQ(rendered(question, false), "");
  int deleted = 0;
  question.ask("Wirklich <löschen>?", [&] { ++deleted; });
  const std::string box = rendered(question, false);
  EXPECT_TRUE(contains(box, "role=\"alertdialog\""));
  EXPECT_TRUE(contains(box, "Wirklich &lt;löschen&gt;?"));
  EXPECT_TRUE(contains(box, "name=\"qstConfirm$yes\" value=\"Ja\""));
  EXPECT_TRUE(contains(box, "name=\"qstConfirm$no\" value=\"Nein\""));
  EXPECT_TRUE(contains(rendered(question, true), "<table border=\"1\""));

  std::string answer;
  ASSERT_TRUE(question.submittedBy({{"qstConfirm$no", "Nein"}}, answer));
  question.fireEvent(answer);
  EXPECT_FALSE(question.isAsking());
  EXPECT_EQ(deleted, 0);
  question.ask("Wirklich?", [&] { ++deleted; });
  ASSERT_TRUE(question.submittedBy({{"qstConfirm$yes", "Ja"}}, answer));
  question.fireEvent(answer);
  question.fireEvent(answer); // a second click of a page sent twice
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(question.submittedBy({{"btnOther", "x"}}, answer));
}

TEST(WebControlsTest, FullPagesFitSmallScreensAndNameTheirTextsWorthKeeping) {
  TWebSession session("t", 1);
  TWebPage page(session, "TestForm");
  page.Title = "Seite";
  page.Scripts = {"page.js"};
  page.add<TWebEdit>("edtName");
  page.add<TWebPasswordEdit>("edtPassword");
  page.add<TWebMemo>("mmoText");
  auto& hidden = page.add<TWebRegion>("rgnHidden");
  hidden.Visible = false;
  page.add<TWebEdit>("edtHidden", &hidden);
  TWebPageDelivery delivery;
  delivery.PageAddress = "/EXEC/t/7";
  delivery.FilesAddress = "/EXEC/files";
  const std::string full = renderWebPage(page, delivery);
  EXPECT_TRUE(contains(full, "<meta name=\"viewport\" content=\"width=device-width, "
                             "initial-scale=1\">"));
  EXPECT_TRUE(contains(full, "<link rel=\"icon\" type=\"image/x-icon\" "
                             "href=\"/EXEC/files/favicon.ico\">"));
  EXPECT_TRUE(contains(full, "src=\"/EXEC/files/webframework.js\"></script>\n<script "
                             "type=\"text/javascript\" src=\"/EXEC/files/page.js\""));
  EXPECT_TRUE(contains(full, "data-address=\"/EXEC/t/7\""));
  EXPECT_TRUE(contains(full, "name=\"_keep\" value=\"edtName,mmoText\""));
  EXPECT_TRUE(contains(full, "autocomplete=\"off\""));

  delivery.HTML32 = true;
  const std::string reduced = renderWebPage(page, delivery);
  EXPECT_FALSE(contains(reduced, "<script"));
  EXPECT_FALSE(contains(reduced, "viewport"));
}

TEST(WebControlsTest, KeptTextsAreTheNamedNonBlankFieldsWithinTheLimits) {
  EXPECT_TRUE(keptWebTexts({{"edtName", "x"}}).empty()) << "no _keep, nothing kept";
  EXPECT_EQ(keptWebTexts({{"_keep", "a,b,c,_event"},
                          {"a", "eins"},
                          {"b", "  \r\n"},
                          {"c", "drei"},
                          {"_event", "x"}}),
            (std::vector<std::string>{"eins", "drei"}));
  TWebFields many{{"_keep", "f0,f1,f2,f3,f4,f5,f6,f7,f8,f9"}};
  for (int i = 0; i < 10; ++i) {
    many.push_back({"f" + std::to_string(i), "Text " + std::to_string(i)});
  }
  EXPECT_EQ(keptWebTexts(many).size(), IC_WEBKEPTTEXTS);
  const std::string large(IC_WEBKEPTBYTES - 10, 'x');
  const auto kept =
      keptWebTexts({{"_keep", "a,b,c"}, {"a", large}, {"b", "mehr als zehn Bytes"}, {"c", "ok"}});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].size(), large.size());
  EXPECT_EQ(kept[1], "ok");
}

TEST(WebIconTest, AnIconFileHoldsItsPicturesBehindTheirDirectory) {
  EXPECT_EQ(webIconFromPNGs({}), "");
  EXPECT_EQ(webIconFromPNGs({{16, ""}, {300, "PNG"}}), "") << "nothing usable";
  const std::string icon = webIconFromPNGs({{16, "AB"}, {256, "CDE"}});
  const std::string expected = std::string("\0\0\1\0\2\0", 6) +
                               // 16 x 16, no palette, 1 plane, 32 bits, 2 bytes at offset 38
                               std::string("\x10\x10\0\0\1\0\x20\0\2\0\0\0\x26\0\0\0", 16) +
                               // 256 x 256 is written as 0 x 0; 3 bytes at offset 40
                               std::string("\0\0\0\0\1\0\x20\0\3\0\0\0\x28\0\0\0", 16) + "ABCDE";
  EXPECT_EQ(icon, expected);
}

TEST(WebIconTest, TheIconIsServedAtTheRootAndAmongTheFiles) {
  testsupport::TTempDir dir;
  testsupport::writeFile(dir.file("favicon-16.png"), "P16");
  testsupport::writeFile(dir.file("favicon-32.png"), "P32");
  TWebApplicationSettings settings;
  settings.FilesFolder = dir.path();
  TWebApplication application(settings);
  TWebApplicationRouter router;
  application.attach(router);
  for (const char* path : {"/favicon.ico", "/EXEC/files/favicon.ico"}) {
    TWebRequest request;
    request.Method = "GET";
    request.Path = path;
    TWebResponse response;
    router.handleRequest(request, response);
    EXPECT_EQ(response.Status, 200) << path;
    EXPECT_EQ(response.ContentType, "image/x-icon") << path;
    EXPECT_EQ(response.Body, webIconFromPNGs({{16, "P16"}, {32, "P32"}})) << path;
  }
  // A folder without the pictures has no icon.
  TWebApplication bare;
  TWebApplicationRouter bareRouter;
  bare.attach(bareRouter);
  TWebRequest request;
  request.Method = "GET";
  request.Path = "/favicon.ico";
  TWebResponse response;
  bareRouter.handleRequest(request, response);
  EXPECT_EQ(response.Status, 404);
}

} // namespace
