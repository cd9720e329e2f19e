#pragma once
// GatewaySimulator: an SMS gateway for trying and testing the gateway channel without an
// account. It speaks the gateway's SOAP contract (namespace "GYsmsSDK") over HTTP:
//   Of_HaveNum(as_userName, as_password)            -> the balance, or -1 for a bad login
//   Of_SendSms(as_userName, as_password, as_mobile, as_content, al_sendid)
//                                                   -> "OK<charged>" or a refusal in Chinese
//   Of_ModifyPassword(as_userName, as_oldpassword, as_NewPassword) -> 1, or -1
// A send charges (length / 67 + 1) messages per number, the length counted as the program
// counts it. Other modes answer every request with a SOAP fault, with garbage, with an HTTP
// error, never, late (the normal answer, after lateMs: the request has been carried out), or
// with a redirect to another address.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class QSslConfiguration;
class QTcpServer;
class QTcpSocket;

namespace lumora::sim {

class GatewaySimulator : public QObject {
    Q_OBJECT
public:
    enum class Mode { Normal, Fault, Garbage, HttpError, Never, Late, Redirect };
    struct Account {
        QString password;
        qint64 balance = 0;
    };

    explicit GatewaySimulator(QObject *parent = nullptr);
    ~GatewaySimulator() override;

    // Answers over TLS with this certificate and key (call before listen): url() is https.
    void useTls(const QSslConfiguration &configuration);
    // Loopback and a free port unless told otherwise. False (with errorString()) on failure.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    QString errorString() const;
    quint16 port() const;
    // The endpoint to put into Option.ini [SMS] GatewayUrl.
    QString url() const;

    // Accounts: name -> password and balance. A file holds one account a line,
    // "name password balance" separated by blanks; '#' starts a comment. False when the file
    // cannot be read or a line is malformed.
    QMap<QString, Account> accounts;
    bool loadAccounts(const QString &fileName, QString *error = nullptr);

    Mode mode = Mode::Normal;
    // The mode applies to Of_SendSms only; the other operations answer normally.
    bool modeForSendsOnly = false;
    // When not empty, Of_SendSms answers this text instead of its own (for odd replies).
    QString sendReply;
    // Mode::Late: how long the answer is held back.
    int lateMs = 0;
    // Mode::Redirect: the address a "307 Temporary Redirect" sends the caller to.
    QString redirectTo;

    // Every request as it arrived: request line, headers and body.
    QList<QByteArray> requests;

    static bool parseMode(const QString &text, Mode &mode);

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    QByteArray answer(const QByteArray &head, const QByteArray &body);
    QByteArray soapAnswer(const QByteArray &head, const QByteArray &body);

    void watch(QTcpServer *server);

    QTcpServer *server_;
    bool tls_ = false;
    QMap<QTcpSocket *, QByteArray> pending_;
};

} // namespace lumora::sim
