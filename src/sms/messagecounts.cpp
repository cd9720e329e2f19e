#include "messagecounts.h"

#include "gbk.h"
#include "messagelength.h"

#include <algorithm>

namespace lumora {

MessageCounts CountMessage(const QString &text, int numberCount)
{
    MessageCounts c;
    const QByteArray gbk = toGbk(text);
    c.length = CountGbkMessageLength(gbk);
    // A GBK trail byte is never 0x3F, so every "?" beyond those typed stands for a
    // character GBK lacks.
    c.unencodable = std::max(0, int(gbk.count('?')) - int(text.count(QLatin1Char('?'))));
    c.characters = int(text.size());
    for (const QChar ch : text)
        c.characters -= ch.isLowSurrogate();
    c.perNumber = EstimatedCharge(c.length, 1);
    c.total = EstimatedCharge(c.length, numberCount);
    return c;
}

QString MessageCountsText(const MessageCounts &c, int numberCount)
{
    QString s = QStringLiteral("字数: %1    计费长度: %2    每个号码 %3 条    %4 个号码共 %5 条")
                    .arg(c.characters)
                    .arg(c.length)
                    .arg(c.perNumber)
                    .arg(numberCount)
                    .arg(c.total);
    if (c.unencodable > 0)
        s += QStringLiteral("    有 %1 个字符无法保存,会变成\"?\"").arg(c.unencodable);
    return s;
}

} // namespace lumora
