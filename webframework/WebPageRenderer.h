#pragma once

#include "webframework/WebPage.h"

#include <string>
#include <vector>

// The markup of whole pages. Full pages (HTML 4.01 with CSS) link the framework's style sheet
// and script; reduced pages (HTML 3.2) carry neither and work by plain form submission.
struct TWebPageDelivery {
  bool HTML32 = false;
  std::string PageAddress;  // the address of this page state, where the form posts:
                            // "/EXEC/<token>/<view>"
  std::string FilesAddress; // "/EXEC/files"
  std::string Message;      // a message box to show, or ""
  std::string NewWindowURL; // an address to open in a new window, or ""
};

std::string renderWebPage(const TWebPage& aPage, const TWebPageDelivery& aDelivery);

// A page of the framework itself: a title, one paragraph, a link, and the texts a user typed
// into a page whose session had ended (shown for copying, never lost silently). Styled by the
// framework's style sheet when FilesAddress names the files.
struct TWebNotice {
  std::string Title;
  std::string Text;
  std::string LinkCaption;
  std::string LinkAddress;
  std::string FilesAddress;
  std::vector<std::string> KeptTexts;
};
std::string renderWebNotice(const TWebNotice& aNotice);
std::string renderWebNoticePage(const std::string& aTitle, const std::string& aText,
                                const std::string& aLinkCaption, const std::string& aLinkAddress,
                                const std::string& aFilesAddress = {});

// The field in which a page form names its controls with typed text worth keeping.
inline constexpr const char* SC_WEBFIELD_KEEP = "_keep";
// At most this many texts, of at most this many bytes together, are kept.
inline constexpr std::size_t IC_WEBKEPTTEXTS = 8;
inline constexpr std::size_t IC_WEBKEPTBYTES = std::size_t{64} * 1024;
// The non-blank texts of a submitted form that its _keep field names, within the limits.
std::vector<std::string> keptWebTexts(const TWebFields& aFields);

// The framework's own static files (script and style sheet): the content and its type, or
// null for another name.
const std::string* builtInWebFile(const std::string& aName, std::string& aContentType);

inline constexpr const char* SC_WEBFRAMEWORK_SCRIPT = "webframework.js";
inline constexpr const char* SC_WEBFRAMEWORK_STYLE = "webframework.css";
// The icon of the pages (served as files/<name> and as /favicon.ico).
inline constexpr const char* SC_WEBFRAMEWORK_ICON = "favicon.ico";
