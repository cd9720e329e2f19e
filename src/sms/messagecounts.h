#pragma once
// The counts shown under the message editor while the operator types: what the
// confirmation will show, before it is asked for.
#include <QString>

namespace lumora {

struct MessageCounts {
    int characters = 0;   // characters typed (a character outside the BMP counts once)
    int length = 0;       // CountMessageLength
    int perNumber = 0;    // charged messages per number
    int total = 0;        // charged messages for the whole send list
    int unencodable = 0;  // characters GBK cannot hold (stored and sent as "?")
};

MessageCounts CountMessage(const QString &text, int numberCount);
// One line for the label under the editor.
QString MessageCountsText(const MessageCounts &counts, int numberCount);

} // namespace lumora
