#pragma once
// Texts for the tests: UTF-8 literals, and a text repeated to a length.
#include <QString>

namespace lumora::modemtest {

inline QString u(const char *text)
{
    return QString::fromUtf8(text);
}

inline QString repeat(const QString &s, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

}  // namespace lumora::modemtest
