#pragma once
// How the system counts a message and tells a blank entry.
#include <QString>

namespace lumora {

// Counted characters of `text` in GBK: each byte 33..126 counts 1, bytes of 127 and above
// count half (rounded down at the end), blanks and control bytes count nothing. A Chinese
// character counts 1, as does an ASCII letter.
int CountMessageLength(const QString &text);
// The same count over text already in GBK.
int CountGbkMessageLength(const QByteArray &gbk);

// `text` without the blanks and control characters (U+0000..U+0020) at either end.
QString TrimBlanks(const QString &text);
inline bool IsBlank(const QString &text) { return TrimBlanks(text).isEmpty(); }

// The messages the gateway is expected to charge: (length / 67 + 1) per number.
int EstimatedCharge(int messageLength, int numberCount);

} // namespace lumora
