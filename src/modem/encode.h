#pragma once
// A message's parts as libgammu's multipart encoder lays them out: GSM 7-bit when every
// character has a place in the GSM alphabet, else UCS-2, concatenated parts with one
// reference number for the whole message.
#include <gammu.h>

#include <QString>

#include <memory>
#include <stdexcept>

namespace lumora::modem {

class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parts of `text`. `concatId` (1..255) is the reference shared by the parts of a long
// message, fixed by the caller so that parts sent again later join the ones sent before.
// Throws EncodeError when the text needs more parts than one message may have.
std::unique_ptr<GSM_MultiSMSMessage> EncodeText(const QString &text, int concatId);

// libgammu's text form (UTF-16 big-endian, two zero bytes at the end) and back.
QByteArray ToGammuText(const QString &text);
QString FromGammuText(const unsigned char *text);

}  // namespace lumora::modem
