/*
 * Reads the parameters of HTTP commands. Any query field makes the query the only source;
 * otherwise the body is parsed as form fields, with names and values lower-cased.
 * readSMSCommandParams parses the body once and fills every field. normaliseReceiver strips one
 * leading international prefix.
 */
#include "server/HTTPParams.h"

#include "common/TextEncoding.h"
#include "common/TextTools.h"

std::string getHTTPParam(const TWebFields& aQueryFields, std::string_view aBody,
                         std::string_view aParamName) {
  // A query with any field hides the body completely: "?x=1" with the body "smsusr=anna" yields ""
  // for smsusr.
  if (!aQueryFields.empty()) {
    const TWebField* field = findWebField(aQueryFields, aParamName);
    return field != nullptr ? field->Value : std::string();
  }
  TWebFields bodyFields = parseWebFormFields(aBody);
  for (TWebField& field : bodyFields) {
    // Values are lower-cased too, so a body password "Secret" arrives as "secret".
    field.Name = lowerAscii(field.Name);
    field.Value = lowerAscii(field.Value);
  }
  const TWebField* field = findWebField(bodyFields, lowerAscii(std::string(aParamName)));
  return field != nullptr ? field->Value : std::string();
}

TSMSCommandParams readSMSCommandParams(const TWebFields& aQueryFields, std::string_view aBody) {
  TWebFields bodyFields;
  // The body is parsed once, and only when the query has no field. getHTTPParam parses it again on
  // every call.
  if (aQueryFields.empty()) {
    bodyFields = parseWebFormFields(aBody);
    for (TWebField& field : bodyFields) {
      field.Name = lowerAscii(std::move(field.Name));
      field.Value = lowerAscii(std::move(field.Value));
    }
  }
  const TWebFields& fields = aQueryFields.empty() ? bodyFields : aQueryFields;
  const auto value = [&](std::string_view aName) {
    const TWebField* field = findWebField(fields, aName);
    return field != nullptr ? field->Value : std::string();
  };
  TSMSCommandParams params;
  params.User = value("smsusr");
  params.Password = value("smspwd");
  params.PasswordCoded = value("smspwdcoded");
  params.Receiver = value("receiver");
  params.Message = value("message");
  params.Coding = value("coding");
  params.Type = value("type");
  params.Format = value("format");
  params.ClientRef = value("clientref");
  params.Wait = value("wait");
  params.Validity = value("validity");
  params.Id = value("id");
  params.Modem = value("modem");
  params.Flash = value("flash");
  params.Transactional = value("transactional");
  return params;
}

std::string normaliseReceiver(const std::string& aReceiver) {
  // Only one character is dropped, and the "00" check is skipped then: "+4917" gives "4917", but
  // "+004917" gives "004917".
  if (!aReceiver.empty() && (aReceiver[0] == '+' || aReceiver[0] == ' ')) {
    return aReceiver.substr(1);
  }
  // "004917" gives "4917", and a lone "0" stays as it is.
  if (aReceiver.size() >= 2 && aReceiver.compare(0, 2, "00") == 0) {
    return aReceiver.substr(2);
  }
  return aReceiver;
}
