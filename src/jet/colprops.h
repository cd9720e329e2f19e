// Column properties Access keeps in the LvProp blob of a table's MSysObjects row
// (Required, AllowZeroLength, DefaultValue), and the rules they put on new and changed rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet.h"

namespace jet {

// One property of an object or column as the blob stores it.
struct Property {
    std::string name;
    Type type = Type::Text;  // type code of the value (Bool: one byte; Text/Memo: UTF-16LE)
    std::string value;       // raw bytes
    bool ddl = false;        // created through data definition (Required, DefaultValue, ...)
};

// The properties of one column (or, with an empty name, of the object itself).
struct PropertySet {
    std::string name;
    std::vector<Property> properties;
};

// Parses a Jet 4 blob ("MR2"). Throws Error(Corrupt) on a malformed one; other formats
// (the Jet 3 "KKD" blob) give no properties.
std::vector<PropertySet> parsePropertyBlob(const std::string& blob);
// The blob of the given sets (the first with an empty name is the object's own).
std::string encodePropertyBlob(const std::vector<PropertySet>& sets);

// Shorthands for property values.
Property boolProperty(const std::string& name, bool value);
Property textProperty(const std::string& name, const std::string& utf8);

// What the properties of one column ask of the values written to it.
struct ColumnRule {
    bool required = false;         // NULL refused
    bool noZeroLength = false;     // '' refused (AllowZeroLength = No; text and memo only)
    bool hasDefault = false;
    std::string defaultText;       // the DefaultValue expression as Access wrote it
};

// The rules of a table's columns (by position in def.columns) from its LvProp blob.
std::vector<ColumnRule> columnRules(const TableDef& def, const std::string& blob);

// Evaluates a DefaultValue for a column: numbers, quoted texts, True/False/Yes/No/On/Off,
// Null, date literals (#m/d/yyyy#, #yyyy-mm-dd#, with or without a time), Date(), Now(), Time()
// and GenGUID() (with or without a leading '='), converted to the
// column's type. Error(Unsupported) naming the column for any other expression.
Value evaluateDefault(const TableDef& def, const Column& c, const std::string& expression);

// Refuses values that break a rule: Error(Constraint) with Jet's message.
void checkColumnRules(const TableDef& def, const std::vector<ColumnRule>& rules, const std::vector<Value>& values);

}  // namespace jet
