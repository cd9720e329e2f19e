// Values as text and back: the export format of the `jet` command (dates
// "YYYY-MM-DD HH:MM:SS", booleans 1/0, binary as lower-case hex, numbers in their shortest
// exact decimal form) and the date arithmetic of the file format.
#pragma once

#include <cstdint>
#include <string>

#include "jet.h"

namespace jet {

struct CivilTime {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

// Days since 1899-12-30 (the integer part counts days, the fraction is the time of day even
// for negative values) <-> calendar time, to the second.
CivilTime civilFromDays(double days);
double daysFromCivil(const CivilTime& t);
// "YYYY-MM-DD[ HH:MM[:SS]]" (also with 'T'); false when the text is no such date.
bool parseDateTime(const std::string& text, double& days);

std::string formatDateTime(double days);
std::string formatDouble(double d);  // shortest text that reads back exactly
std::string formatFloat(float f);
std::string formatMoney(int64_t scaled);  // "12.5", "-0.0001"
std::string formatGuid(const std::string& bytes16);  // "{0FC49B7B-E656-...}"
bool parseGuid(const std::string& text, std::string& bytes16);
std::string hexLower(const std::string& bytes);

// A value of a column as export text (Null -> empty).
std::string formatValue(const Column& c, const Value& v);

}  // namespace jet
