#include "modemsettings.h"

#include "publicunit.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

namespace lumora::modem {
namespace {

const QString kSection = QStringLiteral("Modem");

QString helpText()
{
    return QStringLiteral(
        "用法：lumora-modem [选项]\n"
        "短信猫服务：把数据库 SmsTable 中状态为“未发送”的短信经 GSM 短信猫（libgammu）发出。\n"
        "\n"
        "选项：\n"
        "  --ini 文件          设置文件（默认：程序旁的 Option.ini）；数据库为其旁边的 DATA/db.mdb，\n"
        "                      密码取 [DB] Password\n"
        "  --device 路径       短信猫设备，如 /dev/ttyUSB0（覆盖 [Modem] Device）\n"
        "  --connection 名称   libgammu 的连接方式，如 at115200（覆盖 [Modem] Connection）\n"
        "  --model 名称        libgammu 的机型，通常留空（覆盖 [Modem] Model）\n"
        "  --once              只发送现在排队的短信，然后退出（短信猫连续三次连不上也退出）\n"
        "  -h, --help          显示本说明\n"
        "\n"
        "设置文件 [Modem] 节：Device、Connection、Model、PollInterval（秒，默认 10）、\n"
        "Retries（短信猫拒发时的尝试次数，默认 3）、SMSC（短信中心号码，留空用 SIM 卡的）、\n"
        "Timeout（等短信猫答复的秒数，默认 30）、LogFile（日志文件，留空写到标准错误）、\n"
        "Name（本服务的名字，默认 主机名:设备）。\n");
}

QString read(const QString &iniName, const QString &key)
{
    return ReadIniString(iniName, kSection, key);
}

// A whole number of at least `least` from the settings file, or `fallback` when unset.
bool readNumber(const QString &iniName, const QString &key, int least, int &value, QString &message)
{
    const QString text = read(iniName, key);
    if (text.isEmpty())
        return true;
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < least) {
        message = QStringLiteral("设置 [Modem] %1 的值“%2”无效：应为不小于 %3 的整数。").arg(key, text).arg(least);
        return false;
    }
    value = n;
    return true;
}

void readText(const QString &iniName, const QString &key, QString &value)
{
    const QString text = read(iniName, key);
    if (!text.isEmpty())
        value = text;
}

// Qt's parser explains itself in English: the operator reads Chinese.
QString parseError(const QCommandLineParser &parser)
{
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        return QStringLiteral("不认识的选项“%1%2”")
            .arg(name.size() > 1 ? QStringLiteral("--") : QStringLiteral("-"), name);
    }
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
    return QStringLiteral("选项“%1”缺少值").arg(quoted.match(parser.errorText()).captured(1));
}

}  // namespace

CommandLine ReadSettings(const QStringList &arguments, const QString &programFolder, ModemSettings &settings,
                         QString &message)
{
    QCommandLineParser parser;
    const QCommandLineOption ini(QStringLiteral("ini"), QString(), QStringLiteral("file"));
    const QCommandLineOption device(QStringLiteral("device"), QString(), QStringLiteral("path"));
    const QCommandLineOption connection(QStringLiteral("connection"), QString(), QStringLiteral("name"));
    const QCommandLineOption model(QStringLiteral("model"), QString(), QStringLiteral("name"));
    const QCommandLineOption once(QStringLiteral("once"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({ini, device, connection, model, once, help});
    if (!parser.parse(QStringList{QStringLiteral("lumora-modem")} + arguments)) {
        message = QStringLiteral("命令行有误：%1\n\n%2").arg(parseError(parser), helpText());
        return CommandLine::Invalid;
    }
    if (parser.isSet(help)) {
        message = helpText();
        return CommandLine::Help;
    }
    if (!parser.positionalArguments().isEmpty()) {
        message =
            QStringLiteral("命令行有误：不认识的参数“%1”\n\n%2").arg(parser.positionalArguments().first(), helpText());
        return CommandLine::Invalid;
    }

    const QString iniPath =
        parser.isSet(ini) ? parser.value(ini) : QDir(programFolder).filePath(QStringLiteral("Option.ini"));
    const QFileInfo info(iniPath);
    settings.iniPath = info.absoluteFilePath();
    // The settings file's folder stands for the program's folder, as the desktop program
    // finds its database and settings beside itself.
    SetAppFolder(info.absolutePath() + QLatin1Char('/'));
    const QString iniName = info.fileName();

    readText(iniName, QStringLiteral("Device"), settings.device);
    readText(iniName, QStringLiteral("Connection"), settings.connection);
    readText(iniName, QStringLiteral("Model"), settings.model);
    readText(iniName, QStringLiteral("SMSC"), settings.smsc);
    readText(iniName, QStringLiteral("LogFile"), settings.logFile);
    readText(iniName, QStringLiteral("Name"), settings.name);
    if (!readNumber(iniName, QStringLiteral("PollInterval"), 1, settings.pollSeconds, message)
        || !readNumber(iniName, QStringLiteral("Retries"), 1, settings.retries, message)
        || !readNumber(iniName, QStringLiteral("Timeout"), 1, settings.timeoutSeconds, message))
        return CommandLine::Invalid;
    if (parser.isSet(device))
        settings.device = parser.value(device);
    if (parser.isSet(connection))
        settings.connection = parser.value(connection);
    if (parser.isSet(model))
        settings.model = parser.value(model);
    settings.once = parser.isSet(once);
    if (!settings.logFile.isEmpty() && QFileInfo(settings.logFile).isRelative())
        settings.logFile = AppFolder() + settings.logFile;
    if (settings.name.isEmpty())
        settings.name = QSysInfo::machineHostName() + QLatin1Char(':') + settings.device;

    settings.databasePath = DatabasePath();
    settings.databasePassword = DatabasePassword(iniName);
    return CommandLine::Run;
}

}  // namespace lumora::modem
