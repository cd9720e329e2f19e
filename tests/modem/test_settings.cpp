// Settings of the service: [Modem] of the settings file, the command line over it, the
// database beside the settings file, and refused values.
#include "modemsettings.h"
#include "publicunit.h"
#include "lumora_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using lumora::modem::CommandLine;
using lumora::modem::ModemSettings;
using lumora::modem::ReadSettings;

// One folder serves all the tests and keeps its files between them. Qt Test runs the slots in
// declaration order, and the order matters: defaultsWithoutSettingsFile needs a folder without
// Option.ini, which refused later writes there.
class TestSettings : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Takes raw bytes, so a test can write GBK text unchanged. An existing file is truncated, and
    // the QFile closes on return, before the settings are read. A failing QVERIFY leaves only this
    // helper; the calling test goes on.
    void writeIni(const QString &name, const QByteArray &bytes)
    {
        QFile f(dir_.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    // Runs after every test and every data row, so an application folder set in one does not reach
    // the next.
    void cleanup()
    {
        lumora::SetAppFolder(QString());
    }

    void defaultsWithoutSettingsFile()
    {
        ModemSettings s;
        QString message;
        // A missing settings file is no error: the result is still Run, and iniPath names the
        // place where the file would be.
        QCOMPARE(ReadSettings({}, dir_.path(), s, message), CommandLine::Run);
        QCOMPARE(s.iniPath, dir_.filePath("Option.ini"));
        QCOMPARE(s.device, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(s.connection, QStringLiteral("at115200"));
        QCOMPARE(s.pollSeconds, 10);
        QCOMPARE(s.retries, 3);
        QVERIFY(!s.once);
        QCOMPARE(s.databasePath, dir_.filePath("DATA/db.mdb"));
        QCOMPARE(s.databasePassword, QStringLiteral(LUMORA_DB_PASSWORD_DEFAULT));
        // Only the end is compared: the default name closes with a colon and the device, and what
        // precedes them is left open.
        QVERIFY(s.name.endsWith(QStringLiteral(":/dev/ttyUSB0")));
    }

    // The file's values, then the command line over them; a settings file named elsewhere
    // brings its own folder's database, and its own [DB] password (GBK like every setting).
    void fileThenCommandLine()
    {
        QDir(dir_.path()).mkpath("site");
        // The password holds both a semicolon and an equals sign, so a reader that cut the value
        // at either would fail the check below. The escaped bytes of Name are GBK for the two
        // characters expected in s.name.
        writeIni("site/modem.ini",
                 "[DB]\r\nPassword=p;w=1\r\n[Modem]\r\nDevice=/dev/ttyACM0\r\nConnection=at19200\r\nPollInterval=5\r\n"
                 "Retries=2\r\nSMSC=+8613800100500\r\nTimeout=7\r\nLogFile=modem.log\r\nName=\xb5\xda\xd2\xbb\r\n");
        ModemSettings s;
        QString message;
        // --connection replaces the file's at19200, while keys without an option here keep the
        // file's values. The folder argument is /nowhere, so the paths checked below can only come
        // from the place of the --ini file.
        QCOMPARE(ReadSettings({"--ini", dir_.filePath("site/modem.ini"), "--connection", "at115200", "--once"},
                              "/nowhere", s, message),
                 CommandLine::Run);
        QCOMPARE(s.device, QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(s.connection, QStringLiteral("at115200"));
        QCOMPARE(s.pollSeconds, 5);
        QCOMPARE(s.retries, 2);
        QCOMPARE(s.timeoutSeconds, 7);
        QCOMPARE(s.smsc, QStringLiteral("+8613800100500"));
        // A relative LogFile is resolved against the settings file's folder.
        QCOMPARE(s.logFile, dir_.filePath("site/modem.log"));
        QCOMPARE(s.name, QStringLiteral("第一"));
        QVERIFY(s.once);
        QCOMPARE(s.databasePath, dir_.filePath("site/DATA/db.mdb"));
        QCOMPARE(s.databasePassword, QStringLiteral("p;w=1"));

        // The same s is filled a second time; its device must change from the file's /dev/ttyACM0
        // to the one on the command line.
        QCOMPARE(
            ReadSettings({"--ini", dir_.filePath("site/modem.ini"), "--device", "/dev/ttyS1"}, "/nowhere", s, message),
            CommandLine::Run);
        QCOMPARE(s.device, QStringLiteral("/dev/ttyS1"));
    }

    // Each row gives the arguments, the content of Option.ini and a fragment that the refusal must
    // contain, so the message has to name the offending key or option.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("says");
        QTest::newRow("poll not a number")
            << QStringList{} << QByteArray("[Modem]\nPollInterval=soon\n") << "PollInterval";
        QTest::newRow("no retries") << QStringList{} << QByteArray("[Modem]\nRetries=0\n") << "Retries";
        QTest::newRow("unknown option") << QStringList{"--fast"} << QByteArray() << "--fast";
        QTest::newRow("stray argument") << QStringList{"now"} << QByteArray() << "now";
        QTest::newRow("option without value") << QStringList{"--device"} << QByteArray() << "device";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, ini);
        QFETCH(QString, says);
        // Written for every row, even when empty, so that the bad value of an earlier row cannot
        // cause a later refusal.
        writeIni("Option.ini", ini);
        ModemSettings s;
        QString message;
        QCOMPARE(ReadSettings(arguments, dir_.path(), s, message), CommandLine::Invalid);
        // Either wording of the refusal passes, but the name of the culprit must be there too.
        QVERIFY2(message.contains(says)
                     && (message.contains(QStringLiteral("无效")) || message.contains(QStringLiteral("命令行有误"))),
                 qPrintable(message));
    }

    void helpNamesEveryOptionAndKey()
    {
        ModemSettings s;
        QString message;
        // The help text comes back in message, the same string that carries refusals.
        QCOMPARE(ReadSettings({"--help"}, dir_.path(), s, message), CommandLine::Help);
        // The search is case-sensitive, so --device in the text does not satisfy the key Device;
        // both must appear.
        for (const char *word : {"--ini", "--device", "--connection", "--model", "--once", "--help", "Device",
                                 "Connection", "PollInterval", "Retries", "SMSC", "Timeout", "LogFile", "Name"})
            QVERIFY2(message.contains(QLatin1String(word)), word);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
