// The login dialog and the password change against a real database.
#include "support/operator.h"
#include "support/testdatabase.h"
#include "support/testmain.h"

#include "chpwd.h"
#include "dmunit.h"
#include "login.h"
#include "maindb.h"
#include "passwordhash.h"
#include "publicunit.h"
#include "ui/recordingdialogs.h"

#include "connection.h"

#include <optional>

using namespace lumora;
using lumora::test::TestFolder;
using Kind = ui::RecordingDialogs::Kind;

namespace {

// "admin" carries a hash, "plain" a clear-text password from a database made elsewhere,
// "dup" is two users of one name.
test::DatabaseContent users()
{
    // Four rows under three names. Tests rely on the count, on "plain" being the clear-text row,
    // and on the order of the two "dup" rows, "one" before "two".
    test::DatabaseContent c;
    c.users = {{"admin", hashPassword("Secret-1")},
               {"plain", "Plain-pw"},
               {"dup", hashPassword("one")},
               {"dup", hashPassword("two")}};
    return c;
}

// A fresh folder, database and open main connection for one test, with no main window: the tests
// create the dialogs themselves. The boxes are recorded in `boxes`, where the tests read their
// texts. Members are destroyed in reverse order, so the folder goes last.
struct Session {
    TestFolder folder;
    ui::RecordingDialogs boxes;
    std::unique_ptr<Tdm> data;

    explicit Session(const test::DatabaseContent &content = users())
    {
        // The terminated flag is global. It is cleared here and again in the destructor so that a
        // test that ends the program doesn't affect the next one.
        ui::ResetTerminated();
        // Has to come before OpenMainConnection: the database, and on server runs its settings,
        // must exist before they are opened.
        test::makeDatabase(folder.path(), content);
        data = std::make_unique<Tdm>();
        OpenMainConnection(*data->MainConn);
    }
    ~Session()
    {
        // Drops the connection while the folder with the database is still there.
        data.reset();
        ui::ResetTerminated();
    }
    // Stored Password of the n-th row of `name`.
    std::string stored(const std::string &name, int n = 0) const
    {
        // The count goes down just on rows of that name, because && skips n-- for the others.
        // stored("dup", 1) passes the first "dup" with n at 1, leaving 0, and returns the second.
        // An unknown name gives an empty string.
        for (const auto &[user, password] : test::readUsers(folder.path()))
            if (user == name && n-- == 0)
                return password;
        return {};
    }
};

// A login attempt in a fresh dialog; returns the dialog's name for the main window.
struct Attempt {
    // Declared before the dialog, which is handed its address and so must not outlive it.
    QString loginUserName;
    TfrmLogin dlg{&loginUserName};

    Attempt(const QString &user, const QString &password)
    {
        // Shown without exec(), so the constructor runs on to the click, and the test can inspect
        // the dialog afterwards, open or closed.
        dlg.show();
        test::fillLogin(dlg, user, password);
        QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    }
    // Asks for both signs of success: the result the dialog reports and the fact that it closed.
    bool succeeded() const { return dlg.loginResult == "OK" && !dlg.isVisible(); }
};

// Also checks that the chosen name reached the caller's string. The dialog is gone on return, so
// tests that look at a refused dialog use Attempt directly.
bool logsIn(const QString &user, const QString &password)
{
    Attempt a(user, password);
    return a.succeeded() && a.loginUserName == user;
}

// One press of "确定(&O)" in a fresh change-password dialog (the new password typed twice
// unless `again` says otherwise); the boxes it showed, and whether the dialog closed.
struct Change {
    QStringList shown;
    bool closed = false;

    Change(Session &s, const QString &user, const QString &current, const QString &password,
           const std::optional<QString> &again = std::nullopt)
    {
        // Boxes from earlier steps of the same session are left out. In the narrow-column test the
        // login has already shown a report, and without this mark `shown` would contain it as
        // well.
        const int before = s.boxes.shown.size();
        TfrmchPwd dlg;
        dlg.userName = user;
        dlg.show();
        dlg.Edit1->setText(current);
        dlg.Edit2->setText(password);
        // An absent `again` repeats the new password; an empty string that is passed counts as
        // typed, so a mismatch with an empty repeat can be tested.
        dlg.Edit3->setText(again.value_or(password));
        QTest::mouseClick(dlg.Button1, Qt::LeftButton);
        shown = s.boxes.texts().mid(before);
        closed = !dlg.isVisible();
    }
};

// Usertb.Password of `chars` characters holding one clear-text user from a database made
// elsewhere.
test::DatabaseContent clearTextUser(uint16_t chars)
{
    // Sizes used here are 50, where a hash fits, and 40, where none does.
    test::DatabaseContent c;
    c.users = {{"plain", "Plain-pw"}};
    c.passwordChars = chars;
    return c;
}

// The same salt and parameters given to the reference argon2 tool
// (argon2 lumora-salt-16by -id -t 2 -m 16 -p 1 -l 16), so the stored form is the standard
// function and not only whatever this program computes.
const char *const kCompactSecret1 = "$a1$bHVtb3JhLXNhbHQtMTZieQ$SUXb6HCD0lxIIZbNTpvF+Q";
// libsodium's crypto_pwhash_str text of "Secret-1", as earlier versions stored it.
const char *const kLongSecret1 =
    "$argon2id$v=19$m=65536,t=2,p=1$5e7UFwC4UrhMwaFMcJifnA$YQZ5IhXEF34sd3iAGGLIpJAxDwWmv0JDkbyDQJG68lw";

} // namespace

// Slots that need a database make their own Session, so they can run in any order or alone. Since
// Session goes through makeDatabase and readUsers, the same slots also serve for the runs with the
// main database on a server.
class TestLogin : public QObject {
    Q_OBJECT

private slots:
    // Both "dup" rows are listed, hence four entries and not three. The empty text shows that the
    // operator has to pick a user.
    void userListShowsEveryUserAndNoneChosen()
    {
        Session s;
        QString name;
        TfrmLogin dlg(&name);
        dlg.show();
        QCOMPARE(dlg.DBLookupComboBox1->count(), 4);
        QCOMPARE(dlg.DBLookupComboBox1->text(), QString());
    }

    void loginSucceeds_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("hashed") << "admin" << "Secret-1";
        // The list can't tell the two "dup" users apart, so the password decides: a login must try
        // each row of the name, not stop at the first.
        QTest::newRow("first of two of one name") << "dup" << "one";
        QTest::newRow("second of two of one name") << "dup" << "two";
    }
    void loginSucceeds()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        Session s;
        QVERIFY(logsIn(user, password));
        QVERIFY(s.boxes.shown.isEmpty());
        QVERIFY(!ui::ApplicationTerminated());
    }

    void clearTextPasswordIsHashedAtFirstLogin()
    {
        Session s;
        // The first login matches the clear text and replaces it with a hash; the second has to
        // succeed against that hash. The last check, with a trailing space, makes sure that typed
        // passwords aren't trimmed.
        QVERIFY(logsIn("plain", "Plain-pw"));
        const std::string stored = s.stored("plain");
        QVERIFY(isHashed(stored));
        QVERIFY(verifyPassword(stored, "Plain-pw"));
        QVERIFY(logsIn("plain", "Plain-pw"));
        QVERIFY(!logsIn("plain", "Plain-pw "));
    }

    // Near misses on both stored forms: comparison is exact in case and length, and a password
    // that belongs to another user doesn't count.
    void loginRefused_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong") << "admin" << "nope";
        QTest::newRow("case differs") << "admin" << "secret-1";
        QTest::newRow("empty") << "admin" << "";
        QTest::newRow("clear text, prefix only") << "plain" << "Plain";
        QTest::newRow("another user's password") << "admin" << "Plain-pw";
    }
    void loginRefused()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        Session s;
        Attempt a(user, password);
        QCOMPARE(s.boxes.texts(), QStringList{"密码错误!"});
        QCOMPARE(s.boxes.shown[0].kind, Kind::Information);
        // A refusal leaves the dialog open with the user and the typed password in place, so the
        // operator can correct them. The program ends once the dialog is closed without a login.
        QVERIFY(a.dlg.isVisible());
        QCOMPARE(a.dlg.DBLookupComboBox1->text(), user);
        QCOMPARE(a.dlg.edtPwd->text(), password);
        QVERIFY(!ui::ApplicationTerminated());
        QCOMPARE(s.stored("plain"), std::string("Plain-pw"));  // nothing rewritten
        a.dlg.close();
        QVERIFY(ui::ApplicationTerminated());
    }

    void noUserChosen()
    {
        Session s;
        // No entry matches the null name, so fillLogin sets index -1 and doesn't emit activated,
        // which is the state of a dialog where nobody was picked. The message must be about the
        // user, not the password.
        Attempt a(QString(), "Secret-1");
        QCOMPARE(s.boxes.texts(), QStringList{"请选择一个用户名."});
        QVERIFY(a.dlg.isVisible());
    }

    void enterInPasswordLogsIn()
    {
        Session s;
        QString name;
        TfrmLogin dlg(&name);
        dlg.show();
        test::fillLogin(dlg, "admin", "Secret-1");
        // Sent to the password field, where the operator's cursor is after typing; no button is
        // clicked.
        QTest::keyClick(dlg.edtPwd, Qt::Key_Return);
        QCOMPARE(dlg.loginResult, QString("OK"));
        QCOMPARE(name, QString("admin"));
    }

    void closingWithoutLoginEndsProgram_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("退出 button") << "button";
        QTest::newRow("title bar") << "close";
        QTest::newRow("Escape") << "escape";
    }
    // The three ways out must have the same effect: dialog closed, program marked as terminated,
    // and the caller's name left empty.
    void closingWithoutLoginEndsProgram()
    {
        QFETCH(QString, how);
        Session s;
        QString name;
        TfrmLogin dlg(&name);
        dlg.show();
        if (how == "button")
            QTest::mouseClick(dlg.Button2, Qt::LeftButton);
        else if (how == "close")
            dlg.close();
        else
            QTest::keyClick(&dlg, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
        QVERIFY(ui::ApplicationTerminated());
        QCOMPARE(name, QString());
    }

    void passwordChange_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("new1");
        QTest::addColumn<QString>("new2");
        QTest::addColumn<QString>("message");
        // The first two rows give a correct current password, so the mismatch of the new ones is
        // the sole reason to refuse. The last row shows that an empty new password is accepted.
        QTest::newRow("new passwords differ") << "admin" << "Secret-1" << "abc" << "abd" << "两个新密码不一致.";
        QTest::newRow("new passwords differ in case") << "admin" << "Secret-1" << "abc" << "ABC" << "两个新密码不一致.";
        QTest::newRow("current wrong") << "admin" << "secret-1" << "abc" << "abc" << "原密码不对.";
        QTest::newRow("changed") << "admin" << "Secret-1" << "新密码1" << "新密码1" << "密码更改成功.";
        QTest::newRow("changed from clear text") << "plain" << "Plain-pw" << "x" << "x" << "密码更改成功.";
        QTest::newRow("changed to empty") << "admin" << "Secret-1" << "" << "" << "密码更改成功.";
    }
    void passwordChange()
    {
        QFETCH(QString, user);
        QFETCH(QString, current);
        QFETCH(QString, new1);
        QFETCH(QString, new2);
        QFETCH(QString, message);
        Session s;
        const std::string before = s.stored(user.toStdString());
        const Change c(s, user, current, new1, new2);
        QCOMPARE(c.shown, QStringList{message});
        // The expected message also tells which outcome to check. A refusal must leave the dialog
        // open and the stored value identical; a success must close it and store a hash.
        const bool changed = message == "密码更改成功.";
        QCOMPARE(c.closed, changed);
        const std::string after = s.stored(user.toStdString());
        if (!changed) {
            QCOMPARE(after, before);
            return;
        }
        QVERIFY(isHashed(after));
        // Checked through the login dialog and not just by comparing hashes, so the change and the
        // login have to agree on the stored form.
        QVERIFY(logsIn(user, new1));
        QVERIFY(!logsIn(user, current));
    }

    // Calls verifyPassword directly, without a database. The damaged forms must fail even with the
    // right password, so decoding has to be strict about length and content.
    void storedForms_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("matches");
        const QString compact = kCompactSecret1;
        QTest::newRow("compact") << compact << "Secret-1" << true;
        QTest::newRow("compact, wrong") << compact << "Secret-2" << false;
        QTest::newRow("long form of earlier versions") << kLongSecret1 << "Secret-1" << true;
        QTest::newRow("long form, wrong") << kLongSecret1 << "secret-1" << false;
        // Changes just the last character of the stored text.
        QTest::newRow("compact, tag altered") << QString(compact).replace("+Q", "+R") << "Secret-1" << false;
        QTest::newRow("compact, cut short") << compact.chopped(1) << "Secret-1" << false;
        QTest::newRow("compact, one character more") << compact + "A" << "Secret-1" << false;
        // A value that starts like a hash but can't be parsed must not fall back to a clear-text
        // comparison, which would accept the stored text itself as the password.
        QTest::newRow("malformed compact typed as it is") << "$a1$x" << "$a1$x" << false;
    }
    void storedForms()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, matches);
        QCOMPARE(verifyPassword(stored.toStdString(), typed.toStdString()), matches);
    }

    void newHashesFitAccessDefaultTextSize()
    {
        // Long, with Chinese text, quotes and a backslash: the stored length must not depend on
        // the password. It is 49 characters, the figure in the narrow-column message, and so fits
        // Text(50).
        const std::string h = hashPassword("一个很长的密码 with every kind of character: \\\"';=");
        QCOMPARE(h.size(), kHashedPasswordChars);
        QVERIFY(h.size() <= test::kAccessDefaultTextSize);
        QVERIFY(isHashed(h));
        // Two hashes of one password differ, so equality of stored values can't be used to check a
        // password; verifyPassword is needed.
        QVERIFY(hashPassword("x") != hashPassword("x"));  // salted
    }

    // A database made elsewhere: Usertb.Password is Text(50), as Access makes it.
    void loginAndChangesOnAccessDefaultTextSize()
    {
        Session s(clearTextUser(test::kAccessDefaultTextSize));
        // Rewrites the clear text as a hash in the 50-character column. The two changes after it
        // then go from hash to hash, so both paths that write the column are covered.
        QVERIFY(logsIn("plain", "Plain-pw"));
        QCOMPARE(s.boxes.texts(), QStringList());
        QVERIFY(isHashed(s.stored("plain")));
        QVERIFY(verifyPassword(s.stored("plain"), "Plain-pw"));
        QCOMPARE(Change(s, "plain", "Plain-pw", QStringLiteral("新密码一")).shown, QStringList{"密码更改成功."});
        QCOMPARE(Change(s, "plain", QStringLiteral("新密码一"), "second").shown, QStringList{"密码更改成功."});
        QVERIFY(isHashed(s.stored("plain")));
        QVERIFY(logsIn("plain", "second"));
        QVERIFY(!logsIn("plain", QStringLiteral("新密码一")));
    }

    // No hashed form fits: the login goes on (the password was proven) and says why the
    // password stays as it was; the change refuses with the same text and writes nothing.
    void passwordColumnTooNarrowForAnyHash()
    {
        // 40 characters hold the clear text "Plain-pw" but not the 49 of a hash.
        Session s(clearTextUser(40));
        const QString why = QStringLiteral("Usertb 表的 Password 列只能存 40 个字符，存不下加密后的密码（需要 49 个字符），"
                                           "请把这一列改为至少 49 个字符的文本.");
        QVERIFY(logsIn("plain", "Plain-pw"));
        // Filtered by kind: the login's message has to arrive as an error report, while the dialog
        // itself still succeeds.
        QCOMPARE(s.boxes.texts(Kind::ErrorReport), QStringList{why});
        QCOMPARE(s.stored("plain"), std::string("Plain-pw"));
        const Change c(s, "plain", "Plain-pw", "new");
        QCOMPARE(c.shown, QStringList{why});
        // Unlike the login, the change has nothing to fall back on, so its dialog stays open.
        QVERIFY(!c.closed);
        QCOMPARE(s.stored("plain"), std::string("Plain-pw"));
    }

    void passwordChangeTouchesOnlyTheMatchingRow()
    {
        Session s;
        // "two" is the current password of the second "dup" row. An update by user name alone
        // would overwrite the first row too, so the row that matched has to be the one written.
        QCOMPARE(Change(s, "dup", "two", "three").shown, QStringList{"密码更改成功."});
        QVERIFY(verifyPassword(s.stored("dup", 0), "one"));
        QVERIFY(verifyPassword(s.stored("dup", 1), "three"));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in this .cpp and
// not in a header.
LUMORA_TEST_MAIN(TestLogin)
#include "test_login.moc"
