// The fixed texts and sizes of the main window, the login and password dialogs and the
// About box, control by control, so that a changed caption or size shows up here.
#include "support/testmain.h"

#include "aboutme.h"
#include "chpwd.h"
#include "login.h"
#include "lumora_config.h"
#include "smsqunfa.h"
#include "ui/recordingdialogs.h"

#include <QLineEdit>

#include <memory>

using namespace lumora;

namespace {

// Builds a fresh window that is not shown and has no data module or database behind it, so the
// constructors alone must produce the expected texts and sizes. A name other than the first three
// gives the About box, which the table calls "about".
std::unique_ptr<QWidget> makeWindow(const QString &window)
{
    if (window == "main")
        return std::make_unique<TfrmSmsQunfa>();
    if (window == "login")
        return std::make_unique<TfrmLogin>(nullptr);
    if (window == "chpwd")
        return std::make_unique<TfrmchPwd>();
    return std::make_unique<TfrmAboutus>();
}

// A property of the window itself (empty name) or of its child of that object name. Panels
// of fixed height or width give it as "fixedHeight"/"fixedWidth". (The left column's width,
// set when the window is laid out on screen, is checked by the start-up test.)
QVariant propertyOf(QWidget &window, const QString &name, const QByteArray &property)
{
    // The search covers QObject and goes through all levels of children, so it also finds objects
    // that are not widgets.
    QObject *o = name.isEmpty() ? &window : window.findChild<QObject *>(name);
    // A missing child gives a text instead of a null variant, so the failed comparison names the
    // object that was not found.
    if (!o)
        return QStringLiteral("<no %1>").arg(name);
    auto *w = qobject_cast<QWidget *>(o);
    // A widget counts as fixed when its minimum and maximum are equal. Otherwise the text "not
    // fixed" comes back, which cannot equal an expected number.
    if (w && property == "fixedHeight")
        return w->minimumHeight() == w->maximumHeight() ? QVariant(w->maximumHeight()) : QVariant("not fixed");
    if (w && property == "fixedWidth")
        return w->minimumWidth() == w->maximumWidth() ? QVariant(w->maximumWidth()) : QVariant("not fixed");
    // A property the object does not have gives an invalid QVariant, so a misspelt property name
    // in the table fails its row.
    return o->property(property.constData());
}

} // namespace

// One table drives one test function: each row names a window, an object in it, a property and the
// value it must have. A new caption needs only a new row.
class TestCaptions : public QObject {
    Q_OBJECT

private slots:
    void fixedTextsAndSizes_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("expected");
        // The values are streamed in the order of the addColumn calls above, and their types must
        // match those columns. An empty object name stands for the window itself and appears as
        // "window" in the row's tag, for example "main window size".
        const auto row = [](const char *window, const char *name, const char *property, const QVariant &expected) {
            QTest::addRow("%s %s %s", window, *name ? name : "window", property)
                << QString(window) << QString(name) << QByteArray(property) << expected;
        };
        const auto text = [&row](const char *window, const char *name, const QString &expected) {
            row(window, name, "text", expected);
        };

        row("main", "", "windowTitle", QStringLiteral("Lumora--短信群发软件"));
        row("main", "", "size", QSize(954, 672));
        row("main", "Panel1", "fixedHeight", 41);
        text("main", "RbButton1", QStringLiteral("同步数据库"));
        text("main", "RbButton2", QStringLiteral("导入EXCEL"));
        text("main", "RbButton3", QStringLiteral("单条短信"));
        text("main", "RbButton4", QStringLiteral("帐号设置"));
        text("main", "RbButton5", QStringLiteral("登录密码"));
        // Adds five rows, one for each button, so a wrong size is reported under the name of its
        // button.
        for (const char *b : {"RbButton1", "RbButton2", "RbButton3", "RbButton4", "RbButton5"})
            row("main", b, "size", QSize(106, 30));
        text("main", "SpeedButton1", QStringLiteral("关于我们"));
        row("main", "Panel69", "fixedHeight", 248);
        text("main", "Label143", QStringLiteral("区域、部门或分类列表,点击不同的部门筛选出不同的号码列表"));
        row("main", "Panel3", "fixedWidth", 112);
        text("main", "Button2", QStringLiteral("新增分类"));
        text("main", "Button3", QStringLiteral("修改分类"));
        text("main", "Button4", QStringLiteral("删除分类"));
        row("main", "Panel72", "fixedHeight", 60);
        text("main", "Button1", QStringLiteral("全部会员"));
        text("main", "Button8", QStringLiteral("会员归类"));
        text("main", "SpeedButton35", QStringLiteral(">>"));
        row("main", "SpeedButton35", "toolTip", QStringLiteral("全选到待发区域"));
        text("main", "SpeedButton36", QStringLiteral(">"));
        row("main", "SpeedButton36", "toolTip", QStringLiteral("选中单个到待发区"));
        text("main", "Label144", QStringLiteral("双击下面候选电话号码即选中到待发送区"));
        text("main", "Button5", QStringLiteral("新增会员"));
        text("main", "Button6", QStringLiteral("修改会员"));
        text("main", "Button7", QStringLiteral("删除选中"));
        row("main", "Panel73", "fixedHeight", 456);
        text("main", "Label145",
             QStringLiteral("等待发送电话列表(双击对应的号码可以移除)，下面右键鼠标可以删除不符号条件的号码."));
        text("main", "SpeedButton37", QStringLiteral("清除选中"));
        text("main", "SpeedButton38", QStringLiteral("全部清除"));
        text("main", "SpeedButton41", QStringLiteral("Excel导入"));
        row("main", "SpeedButton41", "toolTip",
            QStringLiteral("从EXCEL表导入电话号码，格式是第一列是姓名，第二列是号码."));
        text("main", "lblqfCount", QStringLiteral("记录数量：0"));
        text("main", "Label146", QStringLiteral("发送的短信内容(一条短信字数是66个汉字,下面大概2行字)"));
        text("main", "SpeedButton43", QStringLiteral("保存内容"));
        // The expected text holds one line break, after "发送"; the two literals are joined into a
        // single string.
        row("main", "Memo1", "plainText",
            QStringLiteral("在此输入你要群发的内容,106通道5秒内收到短信；065开头可能要5-20分钟才收到。发送\n"
                           "短信是注意字眼。到这个位置差不多66个字。"));
        text("main", "SpeedButton39", QStringLiteral("开始群发"));
        text("main", "Label1", QStringLiteral("<---点击这里开始群发短信"));
        text("main", "N1", QStringLiteral("新增"));
        text("main", "N2", QStringLiteral("修改"));
        text("main", "N3", QStringLiteral("删除"));
        text("main", "N5", QStringLiteral("全部删除"));
        text("main", "N6", QStringLiteral("新增"));
        text("main", "N7", QStringLiteral("修改"));
        text("main", "N8", QStringLiteral("删除"));
        text("main", "N10", QStringLiteral("全部删除"));
        text("main", "N61", QStringLiteral("删除<7尾数电话"));
        text("main", "N111", QStringLiteral("删除<11位数电话"));
        text("main", "N112", QStringLiteral("删除>11位的电话"));
        text("main", "N1351371", QStringLiteral("删除非手机开头的号码(137,135等)"));

        row("login", "", "windowTitle", QStringLiteral("Lumora--短信群发软件"));
        row("login", "", "size", QSize(308, 188));
        text("login", "Label1", QStringLiteral("用户名"));
        text("login", "Label2", QStringLiteral("密  码"));
        // The expected label is put together from the configured default password, so it follows a
        // change of that setting.
        text("login", "Label3", QStringLiteral("默认密码：") + QStringLiteral(LUMORA_USER_PASSWORD_DEFAULT));
        text("login", "Button1", QStringLiteral("登录(&O)"));
        text("login", "Button2", QStringLiteral("退出(&C)"));
        // The enum is stored as an int here; the test function converts the actual value to match
        // it.
        row("login", "edtPwd", "echoMode", int(QLineEdit::Password));

        row("chpwd", "", "windowTitle", QStringLiteral("更名登录密码"));
        row("chpwd", "", "size", QSize(311, 208));
        text("chpwd", "Label1", QStringLiteral("原密码"));
        text("chpwd", "Label2", QStringLiteral("新密码"));
        // Label3 has the same caption as Label2 because the dialog takes the new password twice.
        text("chpwd", "Label3", QStringLiteral("新密码"));
        text("chpwd", "Button1", QStringLiteral("确定(&O)"));
        text("chpwd", "Button2", QStringLiteral("取消(&C)"));
        for (const char *e : {"Edit1", "Edit2", "Edit3"})
            row("chpwd", e, "echoMode", int(QLineEdit::Password));

        row("about", "", "windowTitle", QStringLiteral("关于我们"));
        row("about", "", "size", QSize(356, 265));
        text("about", "Button1", QStringLiteral("OK"));
    }
    void fixedTextsAndSizes()
    {
        QFETCH(QString, window);
        QFETCH(QString, name);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, expected);
        // Created before the window, so that it is already in place while the window's constructor
        // runs.
        ui::RecordingDialogs boxes;
        // Each row gets its own window, so no row depends on what another one did.
        const std::unique_ptr<QWidget> w = makeWindow(window);
        QVariant actual = propertyOf(*w, name, property);
        // QVariant compares the type as well as the value, so an enum such as QLineEdit::Password
        // must become the int 2 before it can equal the expected 2. Strings are left alone
        // although they count as convertible: "not fixed" or "<no Panel1>" would turn into 0, and
        // the failure would no longer say what went wrong.
        if (expected.typeId() == QMetaType::Int && actual.canConvert<int>() && actual.typeId() != QMetaType::QString)
            actual = actual.toInt();  // an enum property
        QCOMPARE(actual, expected);
    }
};

// The class has Q_OBJECT and is defined in this source file, so the moc include below has to stay
// after it.
LUMORA_TEST_MAIN(TestCaptions)
#include "test_captions.moc"
