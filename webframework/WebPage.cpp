/*
 * Keeps a page's controls and their nesting, and works out which of them a form submission
 * concerns. adopt records each control in three places: it is owned in fControls, listed in
 * fTopControls or its region, and linked to its region in fParents. isShown walks those links
 * upward. Both applySubmitted and findEventControl go through isShown, so only what the browser
 * actually showed is considered.
 */
#include "webframework/WebPage.h"

#include <stdexcept>
#include <string_view>

TWebPage::TWebPage(TWebSession& aSession, std::string aName)
    : fSession(aSession), fName(std::move(aName)) {}

TWebPage::~TWebPage() = default;

void TWebPage::adopt(std::unique_ptr<TWebControl> aControl, TWebRegion* aParent) {
  const std::string& name = aControl->getName();
  // The checks come before anything is recorded, so a refused control is simply destroyed with
  // aControl. Names starting with '_' are held back from page controls, as keptWebTexts also
  // ignores them.
  if (name.empty() || name.front() == '_' || findControl(name) != nullptr) {
    throw std::logic_error("control name \"" + name + "\" is empty, reserved or used twice");
  }
  if (aParent != nullptr) {
    // addChild runs before the page stores the control, so if it throws the page is left as it
    // was.
    aParent->addChild(*aControl);
  } else {
    fTopControls.push_back(aControl.get());
  }
  fParents.emplace_back(aControl.get(), aParent);
  fControls.push_back(std::move(aControl));
}

TWebControl* TWebPage::findControl(const std::string& aName) const {
  for (const auto& control : fControls) {
    if (control->getName() == aName) {
      return control.get();
    }
  }
  return nullptr;
}

bool TWebPage::isShown(const TWebControl& aControl) const {
  const TWebControl* current = &aControl;
  // Each level does a linear search of fParents. A control with no recorded region ends the walk,
  // so "shown" means the control and every region above it are visible. Enabled is not checked
  // here.
  while (current != nullptr) {
    if (!current->Visible) {
      return false;
    }
    const TWebControl* parent = nullptr;
    for (const auto& [child, region] : fParents) {
      if (child == current) {
        parent = region;
        break;
      }
    }
    current = parent;
  }
  return true;
}

void TWebPage::applySubmitted(const TWebFields& aFields) {
  for (const auto& control : fControls) {
    if (control->Enabled && isShown(*control)) {
      control->applySubmitted(aFields);
    }
  }
}

TWebControl* TWebPage::findEventControl(const TWebFields& aFields, const std::string& aEvent,
                                        std::string& aParam) const {
  const auto usable = [this](const TWebControl* aControl) {
    return aControl != nullptr && aControl->Enabled && isShown(*aControl);
  };
  // An explicit event name takes precedence over everything else, and aParam is left as the caller
  // had it.
  if (!aEvent.empty()) {
    TWebControl* control = findControl(aEvent);
    return usable(control) ? control : nullptr;
  }
  const std::string_view buttonPrefix = SC_WEBFIELD_EVENTBUTTON;
  for (const TWebField& field : aFields) {
    // The first button field decides the result. If its control is not usable, null is returned
    // without trying the submitting controls below. After the prefix, "grid$3" gives control
    // "grid" and parameter "3"; "ok" gives an empty parameter.
    if (field.Name.rfind(buttonPrefix, 0) == 0) {
      // An event button of the markup without script: "_event$<control>[$<parameter>]".
      const std::string named = field.Name.substr(buttonPrefix.size());
      const std::size_t separator = named.find('$');
      TWebControl* control = findControl(named.substr(0, separator));
      aParam = separator == std::string::npos ? std::string() : named.substr(separator + 1);
      return usable(control) ? control : nullptr;
    }
  }
  // When several controls claim the submission, the first in creation order wins.
  for (const auto& control : fControls) {
    std::string param;
    if (usable(control.get()) && control->submittedBy(aFields, param)) {
      aParam = param;
      return control.get();
    }
  }
  return nullptr;
}
