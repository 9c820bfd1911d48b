/*
 * Implements URL decoding into UTF-8, splitting form text into fields, case-insensitive lookup,
 * header replacement, Secure marking of cookies and collecting a streamed body into Body. Every
 * getter goes through findWebField, so a repeated name yields its first value and an absent name
 * yields an empty string.
 */
#include "webframework/WebRequest.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"

#include <algorithm>

namespace {

std::string valueOf(const TWebFields& aFields, std::string_view aName) {
  const TWebField* field = findWebField(aFields, aName);
  return field == nullptr ? std::string() : field->Value;
}

} // namespace

std::string webUrlDecode(std::string_view aText, bool aPlusIsBlank) {
  std::string bytes;
  bytes.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char c = aText[i];
    if (c == '+' && aPlusIsBlank) {
      bytes += ' ';
    } else if (c == '%' && i + 2 < aText.size() && hexDigitValue(aText[i + 1]) >= 0 &&
               hexDigitValue(aText[i + 2]) >= 0) {
      // The test i + 2 < size needs both digits to be present, so "%4" at the end or "%zz" fall
      // through and are copied unchanged; "%41" gives 4 * 16 + 1 = 65, the letter A.
      bytes += static_cast<char>(hexDigitValue(aText[i + 1]) * 16 + hexDigitValue(aText[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Round-tripping through code points makes the result UTF-8 even when decoded %XX bytes were
  // not.
  return codePointsToUtf8(utf8ToCodePoints(bytes));
}

TWebFields parseWebFormFields(std::string_view aText) {
  TWebFields fields;
  std::size_t start = 0;
  // The <= test lets an empty text, or one ending in "&", run one last empty pair, which is
  // skipped; "a=1&&b" yields a and b.
  while (start <= aText.size()) {
    std::size_t end = aText.find('&', start);
    if (end == std::string_view::npos) {
      end = aText.size();
    }
    const std::string_view pair = aText.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      TWebField field;
      // A pair without "=" keeps its whole text as the name, because substr(0, npos) takes
      // everything.
      field.Name = webUrlDecode(pair.substr(0, equals));
      if (equals != std::string_view::npos) {
        field.Value = webUrlDecode(pair.substr(equals + 1));
      }
      fields.push_back(std::move(field));
    }
    start = end + 1;
  }
  return fields;
}

const TWebField* findWebField(const TWebFields& aFields, std::string_view aName) {
  for (const TWebField& field : aFields) {
    if (equalsIgnoreCase(field.Name, aName)) {
      return &field;
    }
  }
  return nullptr;
}

std::string TWebRequest::getHeader(std::string_view aName) const {
  return valueOf(Headers, aName);
}

bool TWebRequest::hasHeader(std::string_view aName) const {
  return findWebField(Headers, aName) != nullptr;
}

std::string TWebRequest::getQueryParam(std::string_view aName) const {
  return valueOf(QueryFields, aName);
}

std::string TWebRequest::getFormParam(std::string_view aName) const {
  return valueOf(FormFields, aName);
}

void TWebResponse::setHeader(const std::string& aName, const std::string& aValue) {
  // Removing first and then appending leaves exactly one header of that name, placed last, spelled
  // as the caller gave it.
  std::erase_if(Headers,
                [&](const TWebField& field) { return equalsIgnoreCase(field.Name, aName); });
  Headers.push_back({aName, aValue});
}

std::string TWebResponse::getHeader(std::string_view aName) const {
  return valueOf(Headers, aName);
}

namespace {

// Whether a Set-Cookie value names the attribute Secure (attributes follow the first ";").
bool hasSecureAttribute(std::string_view aCookie) {
  std::size_t at = aCookie.find(';');
  while (at != std::string_view::npos) {
    const std::size_t next = aCookie.find(';', at + 1);
    // For "id=1; Path=/; Secure" the attributes " Path=/" and " Secure" are trimmed and compared.
    // The part before the first ";" is never tested, so a cookie named Secure does not count.
    std::string_view attribute = aCookie.substr(
        at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    while (!attribute.empty() && (attribute.front() == ' ' || attribute.front() == '\t')) {
      attribute.remove_prefix(1);
    }
    while (!attribute.empty() && (attribute.back() == ' ' || attribute.back() == '\t')) {
      attribute.remove_suffix(1);
    }
    if (equalsIgnoreCase(attribute, "secure")) {
      return true;
    }
    at = next;
  }
  return false;
}

} // namespace

void markWebCookiesSecure(TWebResponse& aResponse) {
  for (TWebField& header : aResponse.Headers) {
    if (equalsIgnoreCase(header.Name, "Set-Cookie") && !hasSecureAttribute(header.Value)) {
      header.Value += "; Secure";
    }
  }
}

bool collectWebResponseBody(TWebResponse& aResponse) {
  if (!aResponse.BodyWriter) {
    return true;
  }
  std::string body;
  // The sink appends every piece and never refuses, so the writer's own result alone decides
  // whether the body is whole.
  const bool whole = aResponse.BodyWriter([&](std::string_view aPiece) {
    body.append(aPiece);
    return true;
  });
  // Clearing the writer keeps it from running a second time, since the collected Body now stands
  // in for it.
  aResponse.BodyWriter = nullptr;
  aResponse.Body = std::move(body);
  return whole;
}
