/*
 * Keeps a registry that maps lower-cased type names and C++ attribute types to constructors of
 * attribute objects. Each entry holds the name, the type ID and the attribute class, and entries
 * stay in the order they were first registered. Instances are created by name in getInstance or by
 * C++ type in create, and each new instance gets the registered name and ID.
 * DefaultAttributeFactory builds one registry holding the twelve standard types on first use and
 * hands it out read-only. Other code uses the SQL-style format settings from
 * DefaultAttributeFormatSettings in the same way.
 */
#include "common/AttributeFactory.h"

#include "common/TextEncoding.h"

// The table holds the names in the order of the enum values, so a value is used directly as the
// index. Any value below zero or above AT_WIDECHAR gives "AT_UNDEFINED", the first entry.
std::string attributeTypeIDName(TAttributeType aType) {
  static const char* const SC_ATTRIBUTETYPENAMES[] = {
      "AT_UNDEFINED",  "AT_STRING",   "AT_INTEGER", "AT_INT64", "AT_DOUBLE",
      "AT_BOOLEAN",    "AT_DATETIME", "AT_BYTE",    "AT_BYTES", "AT_RECORD",
      "AT_WIDESTRING", "AT_CHAR",     "AT_WIDECHAR"};
  const int index = static_cast<int>(aType);
  return index >= 0 && index <= AT_WIDECHAR ? SC_ATTRIBUTETYPENAMES[index]
                                            : SC_ATTRIBUTETYPENAMES[0];
}

// Names are stored lower-cased, so "Int" and "int" are the same entry. Registering a name a second
// time replaces that entry in place, which keeps its position in getTypeList.
void TAttributeFactory::addTypeInfo(const std::string& aTypeName, TAttributeType aTypeID,
                                    const TAttributeClass& aTypeClass) {
  const std::string name = lowerAscii(aTypeName);
  for (TTypeEntry& entry : fTypeList) {
    if (entry.TypeName == name) {
      entry = {name, aTypeID, aTypeClass};
      return;
    }
  }
  fTypeList.push_back({name, aTypeID, aTypeClass});
}

// Registers twelve types. AT_UNDEFINED gets no name, so getInstance can never return an instance
// with that ID.
void TAttributeFactory::initTypes() {
  addTypeInfo("string", AT_STRING, attributeClassOf<TStringAttribute>("TStringAttribute"));
  addTypeInfo("wstring", AT_WIDESTRING,
              attributeClassOf<TWideStringAttribute>("TWideStringAttribute"));
  addTypeInfo("char", AT_CHAR, attributeClassOf<TCharAttribute>("TCharAttribute"));
  addTypeInfo("wchar", AT_WIDECHAR, attributeClassOf<TWideCharAttribute>("TWideCharAttribute"));
  addTypeInfo("int", AT_INTEGER, attributeClassOf<TIntegerAttribute>("TIntegerAttribute"));
  addTypeInfo("long", AT_INT64, attributeClassOf<TInt64Attribute>("TInt64Attribute"));
  addTypeInfo("double", AT_DOUBLE, attributeClassOf<TDoubleAttribute>("TDoubleAttribute"));
  addTypeInfo("bool", AT_BOOLEAN, attributeClassOf<TBooleanAttribute>("TBooleanAttribute"));
  addTypeInfo("datetime", AT_DATETIME, attributeClassOf<TDateTimeAttribute>("TDateTimeAttribute"));
  addTypeInfo("byte", AT_BYTE, attributeClassOf<TByteAttribute>("TByteAttribute"));
  addTypeInfo("bytes", AT_BYTES, attributeClassOf<TBytesAttribute>("TBytesAttribute"));
  addTypeInfo("struct", AT_RECORD, attributeClassOf<TRecordAttribute>("TRecordAttribute"));
}

// The lookup ignores ASCII case. The new attribute carries the lower-cased registered name, not
// the spelling the caller passed, and an unknown name gives nullptr.
std::unique_ptr<TAbstractAttribute>
TAttributeFactory::getInstance(const std::string& aTypeName) const {
  const std::string name = lowerAscii(aTypeName);
  for (const TTypeEntry& entry : fTypeList) {
    if (entry.TypeName == name) {
      return entry.Class.Create(entry.TypeName, entry.TypeID);
    }
  }
  return nullptr;
}

// The first entry whose class has this C++ type wins. The caller owns the released pointer and
// gets nullptr when the type is not registered.
TAbstractAttribute* TAttributeFactory::create(std::type_index aType) const {
  for (const TTypeEntry& entry : fTypeList) {
    if (entry.Class.Type == aType) {
      return entry.Class.Create(entry.TypeName, entry.TypeID).release();
    }
  }
  return nullptr;
}

// Each element has the form name=ID, for example "int=AT_INTEGER", in registration order.
std::vector<std::string> TAttributeFactory::getTypeList() const {
  std::vector<std::string> list;
  for (const TTypeEntry& entry : fTypeList) {
    list.push_back(entry.TypeName + "=" + attributeTypeIDName(entry.TypeID));
  }
  return list;
}

// The language runs the lambda only once, on the first call, even if the first calls are
// concurrent. Because the result is const, no types can be added to this instance later.
const TAttributeFactory& DefaultAttributeFactory() {
  static const TAttributeFactory SC_FACTORY = [] {
    TAttributeFactory f;
    f.initTypes();
    return f;
  }();
  return SC_FACTORY;
}

// Built once on first call, in the same way as the factory above.
const TFormatSettings& DefaultAttributeFormatSettings() {
  static const TFormatSettings SC_SETTINGS = [] {
    TFormatSettings s;
    initSQLFormatSettings(s);
    return s;
  }();
  return SC_SETTINGS;
}
