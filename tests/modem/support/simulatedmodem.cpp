#include "simulatedmodem.h"

#include "encode.h"

#include <gammu.h>

#include <QFile>
#include <QMap>
#include <QtTest>

#include <cstring>

namespace lumora::modemtest {

SimulatedModem::SimulatedModem(const QString &folder, const QStringList &arguments)
    : link_(folder + QStringLiteral("modem")), record_(folder + QStringLiteral("received.txt"))
{
    process_.start(QStringLiteral(LUMORA_MODEMSIM),
                   QStringList{QStringLiteral("--link"), link_, QStringLiteral("--record"), record_} + arguments);
    if (!process_.waitForReadyRead(10000) || !process_.readLine().startsWith("ready"))
        qFatal("the simulated modem did not start");
}

SimulatedModem::~SimulatedModem()
{
    process_.terminate();
    if (!process_.waitForFinished(5000))
        process_.kill();
    process_.waitForFinished();
}

std::vector<ReceivedPart> SimulatedModem::received() const
{
    std::vector<ReceivedPart> out;
    QFile f(record_);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QByteArray pdu = QByteArray::fromHex(f.readLine().trimmed());
        if (pdu.isEmpty())
            continue;
        GSM_SMSMessage sms;
        std::memset(&sms, 0, sizeof sms);
        size_t end = 0;
        if (GSM_DecodePDUFrame(nullptr, &sms, reinterpret_cast<const unsigned char *>(pdu.constData()),
                               size_t(pdu.size()), &end, TRUE)
            != ERR_NONE)
            qFatal("the modem received a PDU libgammu cannot read");
        ReceivedPart part;
        part.number = modem::FromGammuText(sms.Number);
        part.smsc = modem::FromGammuText(sms.SMSC.Number);
        part.text = modem::FromGammuText(sms.Text);
        part.ucs2 = sms.Coding == SMS_Coding_Unicode_No_Compression;
        if (sms.UDH.Type == UDH_ConcatenatedMessages) {
            part.reference = sms.UDH.ID8bit;
            part.parts = sms.UDH.AllParts;
            part.part = sms.UDH.PartNumber;
        }
        out.push_back(part);
    }
    return out;
}

QStringList SimulatedModem::messagesTo(const QString &number) const
{
    QStringList whole;
    QMap<int, QMap<int, QString>> pending;  // reference -> part -> text
    for (const ReceivedPart &p : received()) {
        if (p.number != number)
            continue;
        if (p.reference < 0) {
            whole << p.text;
            continue;
        }
        pending[p.reference][p.part] = p.text;
        if (pending[p.reference].size() == p.parts) {
            whole << QStringList(pending[p.reference].values()).join(QString());
            pending.remove(p.reference);
        }
    }
    return whole;
}

}  // namespace lumora::modemtest
