// Settings file and saved message in GBK, with Windows INI semantics; the general error
// report's text.
#include "../app/support/filemodes.h"
#include "../app/support/testdatabase.h"
#include "../app/support/testmain.h"

#include "gbk.h"
#include "publicunit.h"
#include "ui/dialogs.h"
#include "ui/recordingdialogs.h"

#include "ui/frmbase.h"

#include <QDir>
#include <QFile>
#include <QPushButton>

#include <unistd.h>

using namespace lumora;
using lumora::test::TestFolder;

namespace {

// A window whose handlers fail: one through a connected slot, one in an event handler.
class Failing : public QWidget {
    Q_OBJECT
public:
    // The window is the parent, so Qt deletes the button with it. The initializer runs before the
    // constructor body, which needs a valid pointer to connect.
    QPushButton *button = new QPushButton("go", this);
    // Connected through ConnectHandler rather than plain connect, because the slot throws and the
    // failure has to end as an error report instead of travelling back into Qt.
    Failing() { ui::ConnectHandler(button, &QPushButton::clicked, this, &Failing::ButtonClick); }
public slots:
    void ButtonClick() { throw std::runtime_error("slot failed"); }
protected:
    // This path does not go through ConnectHandler: Qt calls the override directly, so the
    // exception has to be caught around event delivery.
    void keyPressEvent(QKeyEvent *) override { throw std::runtime_error("key failed"); }
};

// A bare name, resolved against the current program folder. Tests that call SetAppFolder therefore
// redirect every later read and write of it.
const QString kIni = QStringLiteral("Option.ini");

// A file as an operator might have edited it: CR LF, odd case, blanks around names and
// values, comments (one before any section, one that looks like a key of [SMS]), a value
// in quotes, Chinese text in GBK, and a line that is no key.
QByteArray handMadeIni()
{
    // The write tests build their expected bytes from this same text by replacing single lines, so
    // a changed line here must also be changed in their replace() calls, or the replacement
    // silently finds nothing.
    return toGbk(QStringLiteral("; 设置\r\n"
                                "[sms]\r\n"
                                ";Sendsms=1\r\n"
                                "  SendSMS = 2 \r\n"
                                "User=张三\r\n"
                                "Pwd=\"a b\"\r\n"
                                "not a key line\r\n"
                                "\r\n"
                                "[ImPort]\r\n"
                                "cNo=2\r\n"
                                "[SMS]\r\n"
                                "qftext=second section of the same name is ignored\r\n"));
}

} // namespace

// Tests that touch files each make their own TestFolder, so no settings pass from one to the next.
// Slots ending in _data supply the rows for the slot of the same name without that ending.
class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // The file has "[sms]" and "  SendSMS = 2 "; asking for SMS and sendsms must still match
        // and return "2" without the blanks.
        QTest::newRow("section and key in other case, blanks trimmed") << "SMS" << "sendsms" << "2";
        QTest::newRow("GBK value") << "Sms" << "User" << QStringLiteral("张三");
        QTest::newRow("quotes dropped") << "SMS" << "Pwd" << "a b";
        QTest::newRow("later section") << "import" << "CNO" << "2";
        // The lookup stays in the first section that matches. qftext stands only under the second
        // [SMS], so the result is empty although the key exists in the file.
        QTest::newRow("key only in a repeated section") << "SMS" << "qftext" << "";
        QTest::newRow("missing key") << "SMS" << "DeviceType" << "";
        QTest::newRow("missing section") << "tongbu" << "Table" << "";
        // If comment lines were parsed as keys, ";Sendsms=1" would match this name and give "1".
        QTest::newRow("comment is no key") << "SMS" << ";Sendsms" << "";
    }
    void read()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        TestFolder folder;
        folder.writeBytes(kIni, handMadeIni());
        QCOMPARE(ReadIniString(kIni, section, key), expected);
    }

    void readMissingOrUnreadableFileGivesEmpty()
    {
        TestFolder folder;
        // A missing file and one that cannot be opened give the same empty string as a missing
        // key, so callers cannot tell these cases apart.
        QCOMPARE(ReadIniString(kIni, "SMS", "Sendsms"), QString());
        QDir(folder.path()).mkdir(kIni);  // a folder where the file should be
        QCOMPARE(ReadIniString(kIni, "SMS", "Sendsms"), QString());
    }

    // Windows trims blanks and tabs, nothing else: the full-width space (GBK A1A1) stays.
    void trimsOnlyBlanksAndTabs_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // QString::trimmed() would fail here: it counts U+3000 as white space and would return
        // just "a".
        QTest::newRow("full-width space ends a value") << QByteArray("[SMS]\r\nUser=a\xA1\xA1\r\n") << "User"
                                                       << QStringLiteral("a　");
        // Also covers blanks inside the section brackets and a file with bare LF line ends.
        QTest::newRow("blanks and tabs around it") << QByteArray("[ SMS\t]\n\t User \t= \ta\xA1\xA1 \t\n") << "User"
                                                   << QStringLiteral("a　");
        // The literal is split because a hex escape takes every hex digit after it: "\xA1a" would
        // be read as one escape, not as the byte A1 and the letter a.
        QTest::newRow("full-width space begins a value") << QByteArray("[SMS]\r\nUser=\xA1\xA1" "a\r\n") << "User"
                                                         << QStringLiteral("　a");
        // The full-width space is part of the name, so this section is not SMS and the lookup
        // finds nothing.
        QTest::newRow("in a section name") << QByteArray("[SMS\xA1\xA1]\r\nUser=a\r\n") << "User" << "";
        QTest::newRow("in a key name") << QByteArray("[SMS]\r\n\xA1\xA1User=a\r\n") << "User" << "";
        QTest::newRow("comment in the section") << QByteArray("[SMS]\r\n;Sendsms=1\r\n") << "Sendsms" << "";
    }
    void trimsOnlyBlanksAndTabs()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        TestFolder folder;
        folder.writeBytes(kIni, file);
        QCOMPARE(ReadIniString(kIni, "SMS", key), expected);
    }

    void fullWidthSpaceSurvivesWriteAndRead()
    {
        TestFolder folder;
        WriteIniString(kIni, "SMS", "User", QStringLiteral("a　"));
        // Compared as bytes, so that a loss while writing cannot be hidden by a matching loss
        // while reading.
        QCOMPARE(folder.readBytes(kIni), QByteArray("[SMS]\r\nUser=a\xA1\xA1\r\n"));
        QCOMPARE(ReadIniString(kIni, "SMS", "User"), QStringLiteral("a　"));
    }

    void writeReplacesValueAndKeepsEveryOtherLine()
    {
        TestFolder folder;
        folder.writeBytes(kIni, handMadeIni());
        WriteIniString(kIni, "SMS", "sendsms", "3");
        QByteArray expected = handMadeIni();
        // The replaced line keeps the file's spelling, SendSMS, not the caller's sendsms, but
        // loses the blanks around name and value.
        expected.replace("  SendSMS = 2 \r\n", "SendSMS=3\r\n");
        QCOMPARE(folder.readBytes(kIni), expected);
    }

    void writeAddsKeyAtEndOfItsSection()
    {
        TestFolder folder;
        folder.writeBytes(kIni, handMadeIni());
        WriteIniString(kIni, "sms", "DeviceType", QStringLiteral("通过"));
        QByteArray expected = handMadeIni();
        // The new key goes after the last non-blank line of the first [sms] section. The blank
        // line before [ImPort] stays behind it, and the later [SMS] is left alone.
        expected.replace("not a key line\r\n", "not a key line\r\n" + toGbk(QStringLiteral("DeviceType=通过\r\n")));
        QCOMPARE(folder.readBytes(kIni), expected);
        QCOMPARE(ReadIniString(kIni, "SMS", "devicetype"), QStringLiteral("通过"));
    }

    void writeAtEndOfFile_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QByteArray>("after");
        // The file's own line break is used, LF here and CR LF in the next row. The unfinished
        // last line is closed first; otherwise the result would run together as "User=a[tongbu]".
        QTest::newRow("new section, LF file without final break")
            << QByteArray("[SMS]\nUser=a") << "tongbu" << QByteArray("[SMS]\nUser=a\n[tongbu]\nTable=t\n");
        QTest::newRow("new key, CR LF file without final break")
            << QByteArray("[SMS]\r\nUser=a") << "sms" << QByteArray("[SMS]\r\nUser=a\r\nTable=t\r\n");
        QTest::newRow("new key before trailing blank lines")
            << QByteArray("[SMS]\r\nUser=a\r\n\r\n") << "SMS" << QByteArray("[SMS]\r\nUser=a\r\nTable=t\r\n\r\n");
    }
    void writeAtEndOfFile()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QByteArray, after);
        TestFolder folder;
        folder.writeBytes(kIni, before);
        WriteIniString(kIni, section, "Table", "t");
        QCOMPARE(folder.readBytes(kIni), after);
    }

    void firstWriteCreatesFileInGbk()
    {
        TestFolder folder;
        // "€" is in code page 936 (0x80); "😀" is not and becomes "?".
        WriteIniString(kIni, "SMS", "User", QStringLiteral("王五€😀"));
        // 王 is CD F5, 五 is CE E5 and € the single byte 80. The emoji takes two UTF-16 units but
        // yields one question mark, not two.
        QCOMPARE(folder.readBytes(kIni), QByteArray("[SMS]\r\nUser=\xCD\xF5\xCE\xE5\x80?\r\n"));
        QCOMPARE(ReadIniString(kIni, "SMS", "User"), QStringLiteral("王五€?"));
    }

    void writeValueIsNotQuoted()
    {
        TestFolder folder;
        WriteIniString(kIni, "SMS", "Pwd", " p;w=d ");
        // The semicolon, the equals sign and the outer blanks go into the file as given, with no
        // quotes added to protect them.
        QCOMPARE(folder.readBytes(kIni), QByteArray("[SMS]\r\nPwd= p;w=d \r\n"));
    }

    // Every refusal is made by the file system itself and holds for root too
    // (test::FileModesApply): the write raises an error naming the full path, and an
    // existing Option.ini keeps every byte.
    void refusedWriteNamesFullPathAndKeepsFile_data()
    {
        // The test body picks its steps by this text: "missing" skips the setup, "folder" makes a
        // directory, and an ending of "file" adds the comparison of the bytes. A new row has to
        // fit these branches.
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("folder missing") << "missing";
        QTest::newRow("a folder in the file's place") << "folder";
        // Writing in place would be possible here, but could leave the file cut short.
        QTest::newRow("read-only folder, writable file") << "readonly folder";
        // On POSIX a rename needs write permission on the folder only, so replacing the file would
        // get past its read-only mode unless the file itself is tried as well.
        QTest::newRow("read-only file") << "readonly file";
        // Taking it for an empty file would write back the new key alone.
        QTest::newRow("file that cannot be read") << "unreadable file";
    }
    void refusedWriteNamesFullPathAndKeepsFile()
    {
        QFETCH(QString, obstacle);
        TestFolder folder;
        // Ends in a slash because it is joined directly with the file name. For "missing" the
        // folder gone/ is never created.
        const QString base = folder.path() + (obstacle == "missing" ? "gone/" : "sub/");
        const QByteArray before = handMadeIni();
        if (obstacle != "missing")
            QDir().mkpath(base);
        if (obstacle == "folder") {
            QDir(base).mkdir(kIni);
        } else if (obstacle != "missing") {
            // The file is closed at the end of this block, so its bytes are on disk before the
            // modes below are taken away.
            QFile f(base + kIni);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
        }
        const auto rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (obstacle == "readonly folder")
            QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (obstacle == "readonly file")
            QFile::setPermissions(base + kIni, QFileDevice::ReadOwner);
        if (obstacle == "unreadable file")
            QFile::setPermissions(base + kIni, QFileDevice::WriteOwner);
        // Points the program folder at the prepared one, so that the bare name kIni now means base
        // + kIni.
        SetAppFolder(base);
        QString error;
        {
            // Lives only around the write. The block ends before the modes are put back and the
            // results are checked.
            test::FileModesApply modes;
            if (!modes.active())
                QSKIP("running as root without the means to let file modes apply");
            // If nothing is thrown, error stays empty and the path check below fails, so a write
            // that wrongly succeeds is noticed too.
            try {
                WriteIniString(kIni, "SMS", "qftext", "ok");
            } catch (const FileError &e) {
                error = QString::fromUtf8(e.what());
            }
        }
        // Comes before the first check, because a failing QVERIFY leaves the function at once and
        // would leave a locked folder behind. It also makes the unreadable file readable for the
        // comparison. Where a path does not exist the call just returns false.
        QFile::setPermissions(base, rw | QFileDevice::ExeOwner);
        QFile::setPermissions(base + kIni, rw | QFileDevice::ExeOwner);
        QVERIFY2(error.contains(base + kIni), qPrintable("expected an error naming the full path, got: \"" + error + "\""));
        if (obstacle.endsWith("file")) {
            QFile f(base + kIni);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
        if (obstacle != "missing")  // no half-written file left beside it
            QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{kIni});
    }

    // The new content is a new file renamed over the old one: never written into the old
    // file, whose other links keep the old bytes. Its mode stays.
    void writeReplacesFileWhole()
    {
        TestFolder folder;
        folder.writeBytes(kIni, handMadeIni());
        // Mode 0640 differs from the usual modes of a new file, 0644 or 0600, so a mode that was
        // not carried over would show.
        QFile::setPermissions(folder.file(kIni), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        // A hard link is a second name for the same file. Writing in place would show through
        // old-link; a rename leaves the old content there.
        QCOMPARE(::link(QFile::encodeName(folder.file(kIni)).constData(),
                        QFile::encodeName(folder.file("old-link")).constData()),
                 0);
        WriteIniString(kIni, "SMS", "qftext", "ok");
        QCOMPARE(folder.readBytes("old-link"), handMadeIni());
        QCOMPARE(ReadIniString(kIni, "SMS", "qftext"), QString("ok"));
        // permissions() reports the User flags for the current user besides the Owner flags set
        // above, so both must be expected.
        QCOMPARE(QFile::permissions(folder.file(kIni)),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                     | QFileDevice::ReadGroup);
        // entryList sorts by name ignoring case: "old-link" comes before "Option.ini" because l
        // sorts before p.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"old-link", kIni}));
    }

    // Both files exist and may be written, but not through a new file beside them.
    void savedMessageRefusedInReadOnlyFolder()
    {
        TestFolder folder;
        folder.writeBytes(kIni, "[SMS]\r\n");
        folder.writeBytes("smstext.txt", "old text");
        // Without write permission on the folder no file can be created or renamed in it, though
        // both existing files stay writable.
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QString error;
        {
            test::FileModesApply modes;
            if (!modes.active())
                QSKIP("running as root without the means to let file modes apply");
            try {
                SaveSmsText("new");
            } catch (const FileError &e) {
                error = QString::fromUtf8(e.what());
            }
        }
        // The folder is made writable again before the checks, since a failing one returns at once
        // and the folder could not be emptied.
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY2(error.contains(folder.file(kIni)), qPrintable(error));  // the flag is written first
        QCOMPARE(folder.readBytes(kIni), QByteArray("[SMS]\r\n"));
        QCOMPARE(folder.readBytes("smstext.txt"), QByteArray("old text"));
    }

    void savedMessageRoundTrip()
    {
        TestFolder folder;
        const QString message = QStringLiteral("第一行\n第二行 with 中文\n\n最后一行没有换行");
        SaveSmsText(message);
        QCOMPARE(ReadIniString(kIni, "SMS", "qftext"), QStringLiteral("ok"));
        // Each LF becomes CR LF, including the empty line, and no break is added after the last
        // line.
        QCOMPARE(folder.readBytes("smstext.txt"),
                 toGbk(QStringLiteral("第一行\r\n第二行 with 中文\r\n\r\n最后一行没有换行")));
        // A starting value that differs from the message shows that LoadSmsText really sets its
        // argument.
        QString loaded = "untouched";
        QVERIFY(LoadSmsText(loaded));
        QCOMPARE(loaded, message);
    }

    void savedMessageLoadNormalisesLineBreaks()
    {
        TestFolder folder;
        WriteIniString(kIni, "SMS", "qftext", "yes");  // any non-empty value counts
        // Has a lone CR, a lone LF and a CR LF pair. Each counts as one break, so the pair must
        // not turn into an empty line.
        folder.writeBytes("smstext.txt", "a\rb\nc\r\nd");
        QString loaded;
        QVERIFY(LoadSmsText(loaded));
        QCOMPARE(loaded, QString("a\nb\nc\nd"));
    }

    void savedMessageNotLoaded_data()
    {
        // Loading needs both the flag in Option.ini and the text file. Each row leaves one of them
        // out.
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("file");
        QTest::newRow("qftext absent, file present") << false << true;
        QTest::newRow("qftext set, file missing") << true << false;
    }
    void savedMessageNotLoaded()
    {
        QFETCH(bool, flag);
        QFETCH(bool, file);
        TestFolder folder;
        if (flag)
            WriteIniString(kIni, "SMS", "qftext", "ok");
        if (file)
            folder.writeBytes("smstext.txt", "saved");
        QString text = "editor";
        QVERIFY(!LoadSmsText(text));
        // When nothing is loaded the argument must stay as it was, so text already in the editor
        // is not wiped.
        QCOMPARE(text, QString("editor"));
    }

    void emptyMessageSavesEmptyFile()
    {
        TestFolder folder;
        folder.writeBytes("smstext.txt", "old text");
        SaveSmsText(QString());
        QCOMPARE(folder.readBytes("smstext.txt"), QByteArray());
        QString text = "editor";
        // A saved empty message is still a saved message: loading succeeds and clears the text,
        // unlike the case where nothing was saved.
        QVERIFY(LoadSmsText(text));
        QCOMPARE(text, QString());
    }

    void databasePasswordSetting()
    {
        TestFolder folder;
        // Without an Option.ini the built-in default applies, and it has to agree with the one the
        // test support uses.
        QCOMPARE(DatabasePassword(), QString::fromStdString(lumora::test::defaultDatabasePassword()));
        // The semicolon has to come back as part of the value; it starts a comment only at the
        // beginning of a line.
        WriteIniString(kIni, "DB", "Password", "other;pw");
        QCOMPARE(DatabasePassword(), QString("other;pw"));
    }

    void errorReportFullStop_data()
    {
        // A full stop is added when the last character sorts above it. "/" (0x2F) is above "."
        // (0x2E) and gets one; "-" (0x2D) and "!" (0x21) are below and do not. An empty message
        // has no last character and stays empty.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "File not found" << "File not found.";
        QTest::newRow("Chinese character") << QStringLiteral("找不到文件") << QStringLiteral("找不到文件.");
        QTest::newRow("slash sorts above") << "path a/" << "path a/.";
        QTest::newRow("full stop") << "done." << "done.";
        QTest::newRow("exclamation sorts below") << QStringLiteral("密码错误!") << QStringLiteral("密码错误!");
        QTest::newRow("hyphen sorts below") << "a -" << "a -";
        QTest::newRow("empty") << "" << "";
    }
    void errorReportFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ui::ErrorReportText(message), shown);
    }

    void guardReportsFailureAndGoesOn()
    {
        ui::RecordingDialogs boxes;
        // Guard returns false when the callable threw and true when it ran through, so a caller
        // can stop after a failure that was already reported.
        QVERIFY(!ui::Guard([] { throw FileError(QStringLiteral("无法写入文件：/x/Option.ini")); }));
        QVERIFY(ui::Guard([] {}));
        // One box for two calls: the successful one shows nothing.
        QCOMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown[0].kind, ui::RecordingDialogs::Kind::ErrorReport);
        QCOMPARE(boxes.shown[0].text, QStringLiteral("无法写入文件：/x/Option.ini."));
        QCOMPARE(boxes.shown[0].caption, QStringLiteral("Lumora-群发短信软件"));
    }

    void uncaughtFailuresReachErrorReport()
    {
        ui::RecordingDialogs boxes;
        Failing w;
        w.show();
        QTest::mouseClick(w.button, Qt::LeftButton);
        QTest::keyClick(&w, Qt::Key_A);
        QTest::mouseClick(w.button, Qt::LeftButton);  // the program went on
        // The second "slot failed." shows that the connection still works after both earlier
        // failures. The order is that of the events, and each text gains its full stop.
        QCOMPARE(boxes.texts(ui::RecordingDialogs::Kind::ErrorReport),
                 (QStringList{"slot failed.", "key failed.", "slot failed."}));
    }
};

// The .moc include has to follow, because Failing and TestSettings declare Q_OBJECT in a .cpp file
// and their generated code needs both full class definitions.
LUMORA_TEST_MAIN(TestSettings)
#include "test_settings.moc"
