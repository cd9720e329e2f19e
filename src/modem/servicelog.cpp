#include "servicelog.h"

#include <QDateTime>

namespace lumora::modem {

ServiceLog::ServiceLog(const QString &file)
{
    if (file.isEmpty()) {
        out_ = stderr;
        return;
    }
    out_ = std::fopen(file.toLocal8Bit().constData(), "ae");
    own_ = out_ != nullptr;
}

ServiceLog::~ServiceLog()
{
    if (own_)
        std::fclose(out_);
}

void ServiceLog::line(const QString &text)
{
    if (!out_)
        return;
    const QByteArray bytes =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + text + QLatin1Char('\n'))
            .toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
    std::fflush(out_);
}

QString Preview(const QString &text)
{
    constexpr int kShown = 6;
    QString shown = text.simplified();
    int end = 0;
    for (int n = 0; end < shown.size() && n < kShown; ++n)
        end += shown[end].isHighSurrogate() && end + 1 < shown.size() ? 2 : 1;
    return end < shown.size() ? shown.left(end) + QStringLiteral("…") : shown;
}

}  // namespace lumora::modem
