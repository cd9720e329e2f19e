#include "encode.h"

#include <cstring>

namespace lumora::modem {

QByteArray ToGammuText(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(2 * text.size() + 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xff));
    }
    bytes.append(2, '\0');
    return bytes;
}

QString FromGammuText(const unsigned char *text)
{
    QString out;
    for (size_t i = 0; text[i] || text[i + 1]; i += 2)
        out.append(QChar(char16_t(text[i] << 8 | text[i + 1])));
    return out;
}

std::unique_ptr<GSM_MultiSMSMessage> EncodeText(const QString &text, int concatId)
{
    QByteArray buffer = ToGammuText(text);
    GSM_MultiPartSMSInfo info;
    GSM_ClearMultiPartSMSInfo(&info);
    info.EntriesNum = 1;
    info.UnicodeCoding = FALSE;  // the "auto" entry chooses UCS-2 where GSM 7-bit cannot hold the text
    info.Entries[0].ID = SMS_ConcatenatedAutoTextLong;
    info.Entries[0].Buffer = reinterpret_cast<unsigned char *>(buffer.data());
    auto parts = std::make_unique<GSM_MultiSMSMessage>();
    std::memset(parts.get(), 0, sizeof(GSM_MultiSMSMessage));
    const GSM_Error error = GSM_EncodeMultiPartSMS(nullptr, &info, parts.get());
    if (error != ERR_NONE || parts->Number < 1)
        throw EncodeError(error == ERR_MOREMEMORY ? "the text needs too many parts"
                                                  : std::string("cannot encode the text: ") + GSM_ErrorString(error));
    // The encoder stops at its most parts without a word: the parts must hold the whole text.
    QString joined;
    for (int i = 0; i < parts->Number; ++i)
        joined += FromGammuText(parts->SMS[i].Text);
    if (joined != text)
        throw EncodeError("the text needs too many parts");
    for (int i = 0; i < parts->Number; ++i) {
        GSM_UDHHeader &udh = parts->SMS[i].UDH;
        // 8-bit concatenation: length, element 00, its length 03, reference, count, number.
        if (udh.Type == UDH_ConcatenatedMessages && udh.Length >= 6) {
            udh.ID8bit = concatId;
            udh.Text[3] = static_cast<unsigned char>(concatId);
        }
    }
    return parts;
}

}  // namespace lumora::modem
