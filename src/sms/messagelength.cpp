#include "messagelength.h"

#include "gbk.h"

namespace lumora {

int CountMessageLength(const QString &text)
{
    return CountGbkMessageLength(toGbk(text));
}

int CountGbkMessageLength(const QByteArray &gbk)
{
    int printable = 0, high = 0;
    for (const char ch : gbk) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 127)
            ++high;
        else if (b >= 33)
            ++printable;
    }
    return printable + high / 2;
}

QString TrimBlanks(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

int EstimatedCharge(int messageLength, int numberCount)
{
    // Length 66 to 10 numbers gives 10; length 67 gives 20.
    return (messageLength / 67 + 1) * numberCount;
}

} // namespace lumora
