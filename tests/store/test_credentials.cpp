// Secrets of outside services: in the credential store where one answers (the keyring run
// of this program, under tests/support/with-keyring.sh), in Option.ini where none does.
#include "../app/support/testdatabase.h"
#include "../app/support/testmain.h"

#include "credentials.h"
#include "publicunit.h"

#include <QtTest>

using namespace lumora;
using lumora::test::TestFolder;

namespace {
const QString kIni = QStringLiteral("Option.ini");

// The keyring run says so through the environment; the plain run has no session bus.
bool keyringRun()
{
    return qEnvironmentVariableIsSet("LUMORA_TEST_KEYRING");
}
} // namespace

class TestCredentials : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { SetCredentialStoreTimeout(5000); }

    void writeThenRead()
    {
        TestFolder folder;
        folder.writeBytes(kIni, "[SMS]\r\nUser=u1\r\nPwd=\r\n");
        const QString secret = QStringLiteral("p\"a'ss<&>密码 ");
        const bool inStore = WriteSecret(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"), secret);
        QCOMPARE(inStore, keyringRun());
        const QString inFile = ReadIniString(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"));
        QCOMPARE(inFile, inStore ? QString() : secret);  // whole, with its blank at the end
        QCOMPARE(ReadIniString(kIni, QStringLiteral("SMS"), QStringLiteral("User")), QStringLiteral("u1"));
        QCOMPARE(ReadSecret(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd")), secret);
        if (inStore)
            QVERIFY(!folder.readBytes(kIni).contains("p\"a'ss"));
    }

    // An older installation's password in Option.ini is still read; a value there wins over
    // an entry in the store (a store write always empties it, so it is the newer one).
    void settingsFileValueIsRead()
    {
        TestFolder folder;
        WriteSecret(kIni, QStringLiteral("tongbu"), QStringLiteral("SqlPwd"), QStringLiteral("stored"));
        WriteIniString(kIni, QStringLiteral("tongbu"), QStringLiteral("SqlPwd"), QStringLiteral("older"));
        QCOMPARE(ReadSecret(kIni, QStringLiteral("tongbu"), QStringLiteral("SqlPwd")), QStringLiteral("older"));
    }

    // Two installations (two program folders) keep their own secrets.
    void installationsKeepApart()
    {
        if (!keyringRun())
            QSKIP("needs the credential store");
        TestFolder a;
        WriteSecret(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"), QStringLiteral("first"));
        const QString entryA = SecretEntryName(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"));
        {
            TestFolder b;
            QCOMPARE(ReadSecret(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd")), QString());
            WriteSecret(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"), QStringLiteral("second"));
            QVERIFY(SecretEntryName(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd")) != entryA);
        }
        SetAppFolder(a.path());
        QCOMPARE(ReadSecret(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd")), QStringLiteral("first"));
    }

    // No credential store and a settings file that cannot be written: the failure is the
    // settings file's, not a silent loss.
    void refusedFallbackThrows()
    {
        if (keyringRun())
            QSKIP("the store takes the secret");
        TestFolder folder;
        QVERIFY(QDir(folder.path()).mkdir(kIni));  // a folder where the file should be
        QVERIFY_THROWS_EXCEPTION(FileError, WriteSecret(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"), QStringLiteral("x")));
    }
};

LUMORA_TEST_MAIN(TestCredentials)
#include "test_credentials.moc"
