#pragma once
// The simulated modem (modemsim) run for a test, and the messages it received, decoded by
// libgammu's own PDU reader.
#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

namespace lumora::modemtest {

struct ReceivedPart {
    QString number;
    QString smsc;
    QString text;
    bool ucs2 = false;
    int reference = -1, parts = 1, part = 1;  // of the concatenation header; -1 without one
};

class SimulatedModem {
public:
    // `folder` holds the device link and the record; `arguments` set the fault, if any.
    explicit SimulatedModem(const QString &folder, const QStringList &arguments = {});
    ~SimulatedModem();
    QString device() const
    {
        return link_;
    }
    std::vector<ReceivedPart> received() const;
    // Whole messages as received, each part's text joined in part order, keyed by number.
    QStringList messagesTo(const QString &number) const;

private:
    QString link_, record_;
    QProcess process_;
};

}  // namespace lumora::modemtest
