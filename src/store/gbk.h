#pragma once
// Text in files is GBK (code page 936), as the Windows program wrote it.
#include <QByteArray>
#include <QString>

namespace lumora {

// GBK bytes of `text`; a character GBK cannot hold becomes "?", as Windows does.
QByteArray toGbk(const QString &text);
// Text of GBK bytes; never fails (bytes that are no GBK character map as Windows maps them).
QString fromGbk(const QByteArray &bytes);

} // namespace lumora
