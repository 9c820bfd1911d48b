/*
 * Produces the HTML of framework pages and of standalone notice pages. It also holds two built-in
 * static files, the client script and the style sheet, which builtInWebFile hands out by name.
 * renderWebPage writes a single form with id "webform". The form holds hidden fields for the page
 * name, event and parameter, followed by each top-level control's markup; the script listens on
 * that form and on the data-event, data-change and data-submit attributes. There are two variants:
 * HTML 3.2 without script or style, and HTML 4.01 with both. The form also lists the controls
 * whose typed text is worth keeping, and keptWebTexts reads that list back from a submission so a
 * notice page can offer the text again.
 */
#include "webframework/WebPageRenderer.h"

#include "webframework/WebHTML.h"

namespace {

// Submits the page form for links, list selections, check boxes and the Enter key in text
// boxes that have a submit handler; closes the message box; opens a requested new window.
// A submission goes out with fetch where the browser has it: the answer names the address of
// the page state that follows, and another page gets an entry of its own in the browser's
// history while the same page replaces its entry, so that the back button leads to the page
// before. A session that ended meanwhile (410) gets the form as a plain submission, so that
// the page that says so can show what was typed.
const std::string SC_SCRIPT = R"JS((function () {
  'use strict';
  var sending = false;
  function pageForm() { return document.getElementById('webform'); }
  function submitterFields(submitter) {
    var fields = [];
    if (submitter && submitter.name) {
      if (submitter.type === 'image') {
        fields.push([submitter.name + '.x', '0'], [submitter.name + '.y', '0']);
      } else {
        fields.push([submitter.name, submitter.value || '']);
      }
    }
    return fields;
  }
  function plainSubmit(form, submitter) {
    submitterFields(submitter).forEach(function (field) {
      var input = document.createElement('input');
      input.type = 'hidden';
      input.name = field[0];
      input.value = field[1];
      form.appendChild(input);
    });
    HTMLFormElement.prototype.submit.call(form);
  }
  function formData(form, submitter) {
    var data;
    try {
      data = submitter ? new FormData(form, submitter) : new FormData(form);
    } catch (e) {
      data = new FormData(form);
      submitterFields(submitter).forEach(function (field) { data.append(field[0], field[1]); });
    }
    return new URLSearchParams(data);
  }
  function send(form, submitter) {
    if (sending) { return; }
    sending = true;
    if (!window.fetch || !window.URLSearchParams || !window.FormData) {
      plainSubmit(form, submitter);
      return;
    }
    fetch(form.action, {
      method: 'POST', body: formData(form, submitter), headers: { 'X-Web-Submit': '1' },
      credentials: 'same-origin', cache: 'no-store', redirect: 'follow'
    }).then(function (response) {
      if (response.status === 410) { return { plain: true }; }
      var type = response.headers.get('Content-Type') || '';
      return response.ok && type.indexOf('application/json') === 0 ? response.json() : null;
    }).then(function (answer) {
      if (answer && answer.plain) {
        plainSubmit(form, submitter);
      } else if (answer && answer.location) {
        if (answer.page === form.elements._page.value) {
          window.location.replace(answer.location);
        } else {
          window.location.assign(answer.location);
        }
      } else {
        window.location.replace(form.action);
      }
    }, function () {
      window.location.replace(form.action);
    });
  }
  function submitEvent(name, param) {
    var form = pageForm();
    if (!form) { return; }
    form.elements._event.value = name;
    form.elements._param.value = param || '';
    send(form, null);
  }
  function closeMessage() {
    var box = document.getElementById('webmessage');
    if (box) { box.parentNode.removeChild(box); }
  }
  document.addEventListener('submit', function (e) {
    if (e.target && e.target.id === 'webform') {
      e.preventDefault();
      send(e.target, e.submitter);
    }
  });
  document.addEventListener('click', function (e) {
    var target = e.target && e.target.closest ? e.target.closest('[data-event]') : null;
    if (target) {
      e.preventDefault();
      submitEvent(target.getAttribute('data-event'), target.getAttribute('data-param'));
      return;
    }
    if (e.target && e.target.id === 'webmessageok') { closeMessage(); }
  });
  document.addEventListener('change', function (e) {
    var target = e.target;
    if (target && target.getAttribute && target.getAttribute('data-change')) {
      submitEvent(target.getAttribute('name'), '');
    }
  });
  document.addEventListener('keydown', function (e) {
    var target = e.target;
    if (e.key === 'Escape' && document.getElementById('webmessage')) {
      closeMessage();
      return;
    }
    if (e.key !== 'Enter' || !target || target.tagName !== 'INPUT') { return; }
    if (target.type === 'submit' || target.type === 'image' || target.type === 'checkbox') {
      return;
    }
    e.preventDefault();
    if (target.getAttribute('data-submit')) { submitEvent(target.getAttribute('name'), ''); }
  });
  window.addEventListener('pageshow', function () { sending = false; });
  document.addEventListener('DOMContentLoaded', function () {
    var address = document.body.getAttribute('data-address');
    if (address && window.history && window.history.replaceState &&
        window.location.pathname !== address) {
      window.history.replaceState(null, '', address);
    }
    var opened = document.body.getAttribute('data-newwindow');
    if (opened) { window.open(opened, '_blank', 'noopener,noreferrer'); }
    var focus = document.getElementById('webmessageok') ||
      document.querySelector('.wc-questionbox input[name$="$no"]');
    if (focus) { focus.focus(); }
  });
})();
)JS";

// Served as the framework's style file through builtInWebFile. The message box and notice markup
// below use the wc-messagebox and wc-notice classes. The media rule narrows their margins on
// screens up to 600 pixels wide.
const std::string SC_STYLE =
    R"CSS(body { font-family: Verdana, Arial, sans-serif; font-size: 13px; margin: 0; }
.wc-region { box-sizing: border-box; }
.wc-label { white-space: pre-wrap; }
.wc-link { color: #1a4f8b; cursor: pointer; }
.wc-link.wc-disabled { color: #5f5f5f; cursor: default; }
.wc-imagebutton { vertical-align: middle; }
.wc-scroll { overflow-y: scroll; }
.wc-color-red { color: #c00000; }
.wc-color-green { color: #006b00; }
.wc-color-white { color: #ffffff; }
a:focus-visible, input:focus-visible, select:focus-visible, textarea:focus-visible,
button:focus-visible { outline: 3px solid #f57900; outline-offset: 1px; }
.wc-tree ul { list-style: square; margin: 2px 0 2px 18px; padding: 0; }
.wc-calendar { border-collapse: collapse; }
.wc-calendar th, .wc-calendar td { text-align: center; padding: 2px 4px; }
.wc-calendar a { text-decoration: none; color: #1a4f8b; }
.wc-calendar-selected { background: #3465a4; }
.wc-calendar-selected a { color: #fff; font-weight: bold; }
.wc-grid { border-collapse: collapse; }
.wc-grid caption { font-weight: bold; text-align: left; padding: 4px 0; }
.wc-grid th, .wc-grid td { border: 1px solid #bbb; padding: 2px 6px; text-align: left; }
.wc-grid th { background: #dde4ee; }
.wc-grid tr.wc-grid-current td { background: #fcf3c4; }
.wc-grid-pager .wc-disabled { color: #5f5f5f; }
.wc-navigator input { margin-right: 2px; }
.wc-question { border: 1px solid #c4a000; background: #fffbe0; padding: 6px; margin: 4px 0; }
.wc-messagebox { position: fixed; left: 0; top: 0; right: 0; bottom: 0;
  background: rgba(0, 0, 0, 0.35); z-index: 100; }
.wc-messagebox-window { position: relative; margin: 120px auto 0 auto; width: 420px;
  max-width: calc(100% - 32px); box-sizing: border-box;
  background: #fff; border: 1px solid #555; padding: 16px; box-shadow: 0 4px 16px #333; }
.wc-messagebox-window p { margin: 0 0 14px 0; overflow-wrap: anywhere; }
.wc-messagebox-window input, .wc-messagebox-window button { min-width: 72px; padding: 4px 12px;
  margin-right: 8px; }
.wc-notice { background: #eeeeec; color: #2e3436; }
.wc-notice-bar { background: #204a87; color: #fff; padding: 14px 18px; font-size: 20px;
  font-weight: bold; }
.wc-notice-body { margin: 18px; padding: 16px; background: #fff; border: 1px solid #babdb6;
  max-width: 640px; }
.wc-notice-body h1 { font-size: 16px; margin: 0 0 10px 0; }
.wc-notice-body a { color: #1a4f8b; font-weight: bold; }
.wc-notice-body textarea { width: 100%; box-sizing: border-box; }
@media (max-width: 600px) {
  .wc-messagebox-window { margin-top: 60px; }
  .wc-notice-body { margin: 10px; }
}
)CSS";

// The HTML 3.2 box is a plain table with nothing to close. In the full box, the OK button has id
// webmessageok; the script focuses it on load, and clicking it or pressing Escape removes the
// whole box.
void renderMessageBox(std::string& aOut, const std::string& aText, bool aHTML32) {
  if (aHTML32) {
    aOut += "<table border=\"1\" cellpadding=\"6\" id=\"webmessage\"><tr><td><b>";
    aOut += htmlEscape(aText);
    aOut += "</b></td></tr></table>\n";
    return;
  }
  aOut += "<div id=\"webmessage\" class=\"wc-messagebox\" role=\"alertdialog\" "
          "aria-modal=\"true\" aria-labelledby=\"webmessagetext\">"
          "<div class=\"wc-messagebox-window\"><p id=\"webmessagetext\">";
  aOut += htmlEscape(aText);
  aOut += "</p><button type=\"button\" id=\"webmessageok\">OK</button></div></div>\n";
}

// The value is attribute-escaped, but aName is written as given, so it must already be a plain
// field name.
std::string hidden(const char* aName, const std::string& aValue) {
  return std::string("<input type=\"hidden\" name=\"") + aName + "\" value=\"" +
         htmlAttribute(aValue) + "\">";
}

// The head lines every full page shares: character set, the viewport of small screens, the
// framework's style sheet and the icon.
void renderFullHead(std::string& aOut, const std::string& aTitle,
                    const std::string& aFilesAddress) {
  // The head is left open: callers add their own links or scripts and close it themselves.
  aOut += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
          "\"http://www.w3.org/TR/html4/strict.dtd\">\n<html lang=\"de\"><head>"
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  aOut += htmlEscape(aTitle);
  aOut += "</title>\n";
  // Without a files address, neither the icon nor the framework style sheet is linked.
  if (!aFilesAddress.empty()) {
    aOut += "<link rel=\"icon\" type=\"image/x-icon\" href=\"" +
            htmlAttribute(aFilesAddress + "/" + SC_WEBFRAMEWORK_ICON) + "\">\n";
    aOut += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" +
            htmlAttribute(aFilesAddress + "/" + SC_WEBFRAMEWORK_STYLE) + "\">\n";
  }
}

// The names of the shown controls whose typed text is worth keeping (TWebControl::
// keepsTypedText), in the order of the page.
void collectKeptFields(const TWebPage& aPage, const std::vector<TWebControl*>& aControls,
                       std::string& aNames) {
  // An invisible control is skipped together with everything inside it, matching
  // TWebPage::isShown. A disabled region is not kept itself, but its visible children are still
  // examined.
  for (const TWebControl* control : aControls) {
    if (!control->Visible) {
      continue;
    }
    if (control->keepsTypedText() && control->Enabled) {
      // Names are joined with commas; controls a and b give "a,b", which keptWebTexts splits
      // again.
      aNames += (aNames.empty() ? "" : ",") + control->getName();
    }
    if (const auto* region = dynamic_cast<const TWebRegion*>(control)) {
      collectKeptFields(aPage, region->getChildren(), aNames);
    }
  }
}

} // namespace

std::string renderWebPage(const TWebPage& aPage, const TWebPageDelivery& aDelivery) {
  // The context owns the output buffer that the controls also write into while rendering.
  TWebRenderContext context(aDelivery.HTML32, aDelivery.PageAddress, aDelivery.FilesAddress);
  std::string& out = context.out();
  // The HTML 3.2 variant has no style sheets or scripts. Its message box sits before the form
  // because there is no overlay to lift it over the page.
  if (aDelivery.HTML32) {
    out += "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n<html><head>"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n<title>";
    out += htmlEscape(aPage.Title);
    out += "</title></head>\n<body bgcolor=\"#ffffff\">\n";
    if (!aDelivery.Message.empty()) {
      renderMessageBox(out, aDelivery.Message, true);
    }
  } else {
    renderFullHead(out, aPage.Title, aDelivery.FilesAddress);
    for (const std::string& sheet : aPage.StyleSheets) {
      out += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" +
             htmlAttribute(context.fileAddress(sheet)) + "\">\n";
    }
    // The framework's script is always loaded first, followed by the page's own scripts in their
    // given order.
    std::vector<std::string> scripts{SC_WEBFRAMEWORK_SCRIPT};
    scripts.insert(scripts.end(), aPage.Scripts.begin(), aPage.Scripts.end());
    for (const std::string& script : scripts) {
      out += "<script type=\"text/javascript\" src=\"" +
             htmlAttribute(context.fileAddress(script)) + "\"></script>\n";
    }
    out += "</head>\n<body";
    context.attribute("class", aPage.CssClass, true);
    // After load, the script compares data-address with the browser's path. If they differ, it
    // replaces the history entry with data-address, so a reload targets the page address. A
    // data-newwindow address is opened once in a new tab without an opener.
    context.attribute("data-address", aDelivery.PageAddress, true);
    context.attribute("data-newwindow", aDelivery.NewWindowURL, true);
    out += ">\n";
  }
  // The script intercepts this form's submit and sends it with fetch and an X-Web-Submit header.
  // While a send is in flight, further submissions are dropped until the page is shown again
  // (pageshow).
  out += "<form id=\"webform\" method=\"post\" accept-charset=\"UTF-8\" action=\"" +
         htmlAttribute(aDelivery.PageAddress) + "\">\n";
  out += hidden(SC_WEBFIELD_PAGE, aPage.getName());
  // Both fields start empty. The script fills the event and parameter fields before sending
  // whenever a link, a list change or Enter in a text box triggers a submission.
  out += hidden(SC_WEBFIELD_EVENT, "");
  out += hidden(SC_WEBFIELD_PARAM, "");
  std::string kept;
  collectKeptFields(aPage, aPage.getTopControls(), kept);
  // The keep field is written only when some shown, enabled control keeps typed text. Without it,
  // keptWebTexts finds no field and returns nothing.
  if (!kept.empty()) {
    out += hidden(SC_WEBFIELD_KEEP, kept);
  }
  out += "\n";
  for (const TWebControl* control : aPage.getTopControls()) {
    control->render(context);
    out += "\n";
  }
  out += "</form>\n";
  // In the full variant the box comes after the form; its fixed-position overlay covers the page
  // wherever it sits in the markup.
  if (!aDelivery.HTML32 && !aDelivery.Message.empty()) {
    renderMessageBox(out, aDelivery.Message, false);
  }
  // HTML 3.2 has no script to open the new window, so the address is offered as a link with target
  // _blank instead.
  if (aDelivery.HTML32 && !aDelivery.NewWindowURL.empty()) {
    out += "<p><a href=\"" + htmlAttribute(aDelivery.NewWindowURL) + "\" target=\"_blank\">" +
           htmlEscape(aDelivery.NewWindowURL) + "</a></p>\n";
  }
  out += "</body></html>\n";
  // The built text is moved out of the context's buffer rather than copied; the context is not
  // used afterwards.
  return std::move(out);
}

// A notice page has no form and no script. The title appears both in the bar and as the heading,
// followed by the text, an optional link, and any texts keptWebTexts recovered from a submission.
std::string renderWebNotice(const TWebNotice& aNotice) {
  std::string out;
  renderFullHead(out, aNotice.Title, aNotice.FilesAddress);
  out += "</head>\n<body class=\"wc-notice\">\n<div class=\"wc-notice-bar\">";
  out += htmlEscape(aNotice.Title);
  out += "</div>\n<div class=\"wc-notice-body\">\n<h1>";
  out += htmlEscape(aNotice.Title);
  out += "</h1>\n<p>";
  out += htmlEscape(aNotice.Text);
  out += "</p>\n";
  if (!aNotice.LinkAddress.empty()) {
    out += "<p><a id=\"weblink\" href=\"" + htmlAttribute(aNotice.LinkAddress) + "\">" +
           htmlEscape(aNotice.LinkCaption) + "</a></p>\n";
  }
  // Each kept text gets a read-only text area, numbered from 1 (webkept1, webkept2, ...) and
  // labelled by the paragraph above, so it can be selected and copied.
  if (!aNotice.KeptTexts.empty()) {
    out += "<p id=\"webkepttitle\">Ihr zuletzt eingegebener Text ging nicht verloren; Sie können "
           "ihn hier kopieren:</p>\n";
    int number = 0;
    for (const std::string& text : aNotice.KeptTexts) {
      out += "<p><textarea class=\"webkept\" rows=\"4\" readonly aria-labelledby=\"webkepttitle\"";
      out += " id=\"webkept" + std::to_string(++number) + "\">\n";
      out += htmlEscape(text);
      out += "</textarea></p>\n";
    }
  }
  out += "</div>\n</body></html>\n";
  return out;
}

// Builds a notice with no kept texts.
std::string renderWebNoticePage(const std::string& aTitle, const std::string& aText,
                                const std::string& aLinkCaption, const std::string& aLinkAddress,
                                const std::string& aFilesAddress) {
  TWebNotice notice;
  notice.Title = aTitle;
  notice.Text = aText;
  notice.LinkCaption = aLinkCaption;
  notice.LinkAddress = aLinkAddress;
  notice.FilesAddress = aFilesAddress;
  return renderWebNotice(notice);
}

// Splits the comma-separated names in the keep field and collects the values of those fields, in
// list order.
std::vector<std::string> keptWebTexts(const TWebFields& aFields) {
  std::vector<std::string> texts;
  const TWebField* names = findWebField(aFields, SC_WEBFIELD_KEEP);
  if (names == nullptr) {
    return texts;
  }
  std::size_t start = 0;
  std::size_t total = 0;
  // Stops after IC_WEBKEPTTEXTS texts. start may equal the size, so a trailing comma still yields
  // one last, empty name, which is then skipped.
  while (start <= names->Value.size() && texts.size() < IC_WEBKEPTTEXTS) {
    const std::size_t comma = names->Value.find(',', start);
    // When no comma is left, comma - start exceeds the remaining length and substr takes the rest:
    // "a,b" gives "a", then "b".
    const std::string name = names->Value.substr(start, comma - start);
    // Empty names and names starting with '_' are ignored, so the list cannot pull back the
    // framework's own fields.
    const TWebField* field =
        name.empty() || name.front() == '_' ? nullptr : findWebField(aFields, name);
    // Blank values are skipped. A value that would push the total past IC_WEBKEPTBYTES is also
    // skipped, but later, shorter ones may still fit: were the limit 100, values of 60, 50 and 30
    // bytes would keep the first and the third.
    if (field != nullptr && field->Value.find_first_not_of(" \t\r\n") != std::string::npos &&
        total + field->Value.size() <= IC_WEBKEPTBYTES) {
      texts.push_back(field->Value);
      total += field->Value.size();
    }
    if (comma == std::string::npos) {
      break;
    }
    start = comma + 1;
  }
  return texts;
}

// Returns a pointer to a static string that lives for the whole program. aContentType is set only
// on a match; for any other name the result is null and aContentType is left untouched.
const std::string* builtInWebFile(const std::string& aName, std::string& aContentType) {
  if (aName == SC_WEBFRAMEWORK_SCRIPT) {
    aContentType = "text/javascript; charset=utf-8";
    return &SC_SCRIPT;
  }
  if (aName == SC_WEBFRAMEWORK_STYLE) {
    aContentType = "text/css; charset=utf-8";
    return &SC_STYLE;
  }
  return nullptr;
}
