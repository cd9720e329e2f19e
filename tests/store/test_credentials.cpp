// Secrets of outside services: in the credential store where one answers (the keyring run
// of this program, under tests/support/with-keyring.sh), in Option.ini where none does, and
// never silently empty or silently in clear text when the store is there but fails.
#include "../app/support/testdatabase.h"
#include "../app/support/testmain.h"
#include "keyring.h"

#include "credentials.h"
#include "publicunit.h"
#include "ui/recordingdialogs.h"

#include <QCursor>
#include <QGuiApplication>
#include <QtTest>

using namespace lumora;
using lumora::test::TestFolder;
using Kind = ui::RecordingDialogs::Kind;
namespace keyring = lumora::test::keyring;

namespace {
const QString kIni = QStringLiteral("Option.ini");
const QString kNoStoreNote = QStringLiteral("本机没有可用的密码保管服务，密码以明文保存在 Option.ini 中。");
const QString kLocked = QStringLiteral("密码保管服务(钥匙环)已锁定，没有解锁。");
const QString kSilent = QStringLiteral("密码保管服务没有响应。");
const QString kAskClear = QStringLiteral("\n是否把密码以明文保存在 Option.ini 中?");

bool keyringRun()
{
    return keyring::Available();
}

SecretRead readPwd()
{
    return ReadSecret(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"));
}

SecretWrite writePwd(const QString &value)
{
    return WriteSecret(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"), value);
}

// The entry name earlier versions gave (SMS, Pwd) of Option.ini in `folder`.
QString oldEntryName(const QString &folder)
{
    return QDir::cleanPath(folder + kIni) + QStringLiteral("/SMS/Pwd");
}

// A link to `target` inside `holder`, made the program folder.
void reachThroughLink(const TestFolder &holder, const TestFolder &target)
{
    const QString link = holder.path() + QStringLiteral("program");
    QVERIFY(QFile::link(QDir::cleanPath(target.path()), link));
    SetAppFolder(link + QLatin1Char('/'));
}

// Polls, while a request waits, whether the event loop runs and the wait cursor shows.
struct WaitWatch {
    QTimer timer;
    int ticks = 0;
    bool waitCursor = false;
    WaitWatch()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++ticks;
            const QCursor *c = QGuiApplication::overrideCursor();
            waitCursor = waitCursor || (c && c->shape() == Qt::WaitCursor);
        });
        timer.start(20);
    }
};
} // namespace

class TestCredentials : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { SetCredentialStoreTimeout(5000); }

    void writeThenRead()
    {
        TestFolder folder;
        ui::RecordingDialogs boxes;
        folder.writeBytes(kIni, "[SMS]\r\nUser=u1\r\nPwd=\r\n");
        const QString secret = QStringLiteral("p\"a'ss<&>密码 ");
        const bool inStore = writePwd(secret) == SecretWrite::InStore;
        QCOMPARE(inStore, keyringRun());
        const QString inFile = ReadIniString(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"));
        QCOMPARE(inFile, inStore ? QString() : secret);  // whole, with its blank at the end
        QCOMPARE(ReadIniString(kIni, QStringLiteral("SMS"), QStringLiteral("User")), QStringLiteral("u1"));
        QCOMPARE(readPwd().outcome, SecretRead::Found);
        QCOMPARE(readPwd().value, secret);
        if (inStore)
            QVERIFY(!folder.readBytes(kIni).contains("p\"a'ss"));
        // Without a store the operator is told at every write of a secret in clear text,
        // not once per run; an empty value is no secret.
        writePwd(QStringLiteral("again"));
        writePwd(QString());
        const QStringList notes = inStore ? QStringList() : QStringList{kNoStoreNote, kNoStoreNote};
        QCOMPARE(boxes.texts(), notes);
    }

    // Nothing saved anywhere reads as NotSaved, not as an empty password.
    void nothingSaved()
    {
        TestFolder folder;
        QCOMPARE(readPwd().outcome, SecretRead::NotSaved);
    }

    // An older installation's password in Option.ini is still read; a value there wins over
    // an entry in the store (a store write always empties it, so it is the newer one).
    void settingsFileValueIsRead()
    {
        TestFolder folder;
        ui::RecordingDialogs boxes;
        WriteSecret(kIni, QStringLiteral("tongbu"), QStringLiteral("SqlPwd"), QStringLiteral("stored"));
        WriteIniString(kIni, QStringLiteral("tongbu"), QStringLiteral("SqlPwd"), QStringLiteral("older"));
        QCOMPARE(ReadSecret(kIni, QStringLiteral("tongbu"), QStringLiteral("SqlPwd")).value, QStringLiteral("older"));
    }

    // Two installations (two program folders) keep their own secrets.
    void installationsKeepApart()
    {
        if (!keyringRun())
            QSKIP("needs the credential store");
        TestFolder a;
        writePwd(QStringLiteral("first"));
        const QString entryA = SecretEntryName(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"));
        {
            TestFolder b;
            QCOMPARE(readPwd().outcome, SecretRead::NotSaved);
            writePwd(QStringLiteral("second"));
            QVERIFY(SecretEntryName(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd")) != entryA);
        }
        SetAppFolder(a.path());
        QCOMPARE(readPwd().value, QStringLiteral("first"));
    }

    // The program folder moved elsewhere, or reached through a link: the entry is still found.
    void movedFolderKeepsSecret_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("moved") << false;
        QTest::newRow("through a link") << true;
    }
    void movedFolderKeepsSecret()
    {
        if (!keyringRun())
            QSKIP("needs the credential store");
        QFETCH(bool, throughLink);
        TestFolder before;
        writePwd(QStringLiteral("kept"));
        const QByteArray settings = before.readBytes(kIni);
        TestFolder after;  // now the program folder
        if (throughLink)
            reachThroughLink(after, before);
        else
            after.writeBytes(kIni, settings);
        QCOMPARE(readPwd().outcome, SecretRead::Found);
        QCOMPARE(readPwd().value, QStringLiteral("kept"));
    }

    // An entry under the name earlier versions gave (the settings file's full path, as the
    // program was reached, or with links resolved) is read and moved to the present name.
    void oldEntryMovedOnce_data()
    {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("same path") << false;
        QTest::newRow("written at the real path, read through a link") << true;
    }
    void oldEntryMovedOnce()
    {
        if (!keyringRun())
            QSKIP("needs the credential store");
        QFETCH(bool, throughLink);
        TestFolder real;
        const QString oldName = oldEntryName(QFileInfo(real.path()).canonicalFilePath() + QLatin1Char('/'));
        QVERIFY(keyring::PutEntry(oldName, QStringLiteral("from before")));
        TestFolder holder;
        if (throughLink)
            reachThroughLink(holder, real);
        else
            SetAppFolder(real.path());
        QCOMPARE(readPwd().value, QStringLiteral("from before"));
        QCOMPARE(keyring::Entries(oldName), 0);
        QVERIFY(!ReadIniString(kIni, QStringLiteral("Credentials"), QStringLiteral("StoreId")).isEmpty());
        QCOMPARE(keyring::Entries(SecretEntryName(kIni, QStringLiteral("SMS"), QStringLiteral("Pwd"))), 1);
        QCOMPARE(readPwd().value, QStringLiteral("from before"));
        QVERIFY(!real.readBytes(kIni).contains("from before"));
    }

    // No credential store and a settings file that cannot be written: the failure is the
    // settings file's, not a silent loss.
    void refusedFallbackThrows()
    {
        if (keyringRun())
            QSKIP("the store takes the secret");
        TestFolder folder;
        QVERIFY(QDir(folder.path()).mkdir(kIni));  // a folder where the file should be
        QVERIFY_THROWS_EXCEPTION(FileError, writePwd(QStringLiteral("x")));
    }

    // A locked keyring whose unlock prompt is declined (here: no display to show it on):
    // the read says so; a write asks before putting the secret into Option.ini.
    void lockedStore_data()
    {
        QTest::addColumn<bool>("clearTextAllowed");
        QTest::newRow("operator declines clear text") << false;
        QTest::newRow("operator accepts clear text") << true;
    }
    void lockedStore()
    {
        if (!keyringRun())
            QSKIP("needs the credential store");
        QFETCH(bool, clearTextAllowed);
        TestFolder folder;
        ui::RecordingDialogs boxes;
        QCOMPARE(writePwd(QStringLiteral("held")), SecretWrite::InStore);
        QVERIFY(keyring::Lock());
        const SecretRead read = readPwd();
        QCOMPARE(read.outcome, SecretRead::Unreadable);
        QCOMPARE(read.problem, kLocked);
        boxes.answers.push_back(clearTextAllowed);
        QCOMPARE(writePwd(QStringLiteral("new")), clearTextAllowed ? SecretWrite::InSettingsFile : SecretWrite::NotWritten);
        QCOMPARE(boxes.texts(Kind::Question), QStringList{kLocked + kAskClear});
        QCOMPARE(folder.readBytes(kIni).contains("new"), clearTextAllowed);
        QVERIFY(keyring::Unlock());
        QCOMPARE(readPwd().value, clearTextAllowed ? QStringLiteral("new") : QStringLiteral("held"));
    }

    // A store that takes requests and answers none: each request gives up after the time-out
    // with the window responsive; once the store is back (started anew by the bus, locked)
    // it is met afresh. Then a stand-in store whose unlock prompt is answered after longer
    // than the time-out: the prompt is waited for.
    void silentThenRestartedStore()
    {
        if (!keyringRun())
            QSKIP("needs the credential store");
        TestFolder folder;
        ui::RecordingDialogs boxes;
        QCOMPARE(writePwd(QStringLiteral("before")), SecretWrite::InStore);
        QVERIFY(keyring::Stop());
        SetCredentialStoreTimeout(300);
        {
            test::StandInStore silent;
            QVERIFY(silent.start());
            WaitWatch watch;
            const SecretRead read = readPwd();
            QCOMPARE(read.outcome, SecretRead::Unreadable);
            QCOMPARE(read.problem, kSilent);
            QVERIFY(watch.ticks >= 2);  // the event loop ran while it waited
            QVERIFY(watch.waitCursor);
            QCOMPARE(writePwd(QStringLiteral("x")), SecretWrite::NotWritten);  // asked, declined
            QCOMPARE(boxes.texts(Kind::Question), QStringList{kSilent + kAskClear});
        }
        SetCredentialStoreTimeout(1000);
        {
            test::StandInStore slowPrompt;
            slowPrompt.silent = false;
            slowPrompt.promptMs = 2500;
            slowPrompt.secret = "answered";
            QVERIFY(slowPrompt.start());
            WaitWatch watch;
            const SecretRead read = readPwd();
            QCOMPARE(read.value, QStringLiteral("answered"));
            QCOMPARE(slowPrompt.prompts, 1);
            QVERIFY(watch.waitCursor);
            QVERIFY(watch.ticks >= 10);
            QVERIFY(!QGuiApplication::overrideCursor());
        }
        SetCredentialStoreTimeout(5000);
        // The bus starts the keyring again, locked as after a restart.
        QCOMPARE(readPwd().outcome, SecretRead::Unreadable);
        QVERIFY(keyring::Unlock());
        QCOMPARE(readPwd().value, QStringLiteral("before"));
    }
};

LUMORA_TEST_MAIN(TestCredentials)
#include "test_credentials.moc"
