#include "gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <stdexcept>

namespace lumora {
namespace {

// Qt's ICU back end names code page 936 "GBK" (ICU's windows-936).
constexpr const char *kGbk = "GBK";

void requireValid(const QStringConverter &c)
{
    if (!c.isValid())
        throw std::runtime_error("GBK text conversion is not available (Qt built without ICU)");
}

} // namespace

QByteArray toGbk(const QString &text)
{
    QStringEncoder enc(kGbk);
    requireValid(enc);
    // ICU substitutes "?" (0x3F) for characters outside GBK, the same byte Windows uses.
    return enc.encode(text);
}

QString fromGbk(const QByteArray &bytes)
{
    QStringDecoder dec(kGbk);
    requireValid(dec);
    return dec.decode(bytes);
}

} // namespace lumora
