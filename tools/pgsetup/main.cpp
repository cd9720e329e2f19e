// lumora-pgsetup: puts the main database on a PostgreSQL server. Creates the tables of the
// shipped database where they are missing and fills them, in one transaction, from an
// Access file (--from), or with the shipped database's own rows (the login user and the
// option row) when no file is named. Prints the rows per table.
//
// The server's password is read from the environment (PGPASSWORD) or, with
// --password-stdin, from the first line of standard input; never from the command line,
// where other users of the machine could read it.
#include "pgsetup.h"

#include "connection.h"
#include "dberror.h"
#include "dialect.h"
#include "lumora_config.h"
#include "passwordhash.h"
#include "publicunit.h"
#include "shippeddb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <iostream>

namespace {

void say(const QString& text)
{
    std::cout << text.toStdString() << "\n";
}

void fail(const QString& text)
{
    std::cerr << "lumora-pgsetup: " << text.toStdString() << "\n";
}

// What each desktop's Option.ini then needs, on standard error beside the counts. No
// password: the program asks for it in its database server window and keeps it in the
// credential store.
void hint(const db::PostgresServer& server)
{
    std::cerr << QStringLiteral("在各台电脑的 Option.ini 中写入以下几行；密码不写在这里，程序启动时在“数据库服务器”窗口中输入，"
                                "保存在本机的密码保管服务中：\n[DB]\nType=PostgreSQL\nServer=%1\nPort=%2\nDatabase=%3\nUser=%4\n")
                     .arg(server.host)
                     .arg(server.port)
                     .arg(server.database, server.user)
                     .toStdString();
}

QString serverPassword(bool fromStdin)
{
    if (fromStdin) {
        QTextStream in(stdin);
        return in.readLine();
    }
    return qEnvironmentVariable("PGPASSWORD");
}

// A new shipped database in `dir`, for a server set up without a file of its own.
QString shippedFile(const QTemporaryDir& dir)
{
    const std::string path = dir.filePath(QStringLiteral("db.mdb")).toStdString();
    lumora::makeShippedDatabase(path, LUMORA_DB_PASSWORD_DEFAULT, hashPassword(LUMORA_USER_PASSWORD_DEFAULT));
    return QString::fromStdString(path);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "在 PostgreSQL 服务器上建立主数据库：建表（已有的表不动），再把 Access 数据库的数据复制进去。\n"
        "服务器密码取自环境变量 PGPASSWORD，或加 --password-stdin 从标准输入的第一行读取。"));
    p.addHelpOption();
    p.addOption({QStringLiteral("server"), QStringLiteral("服务器地址。"), QStringLiteral("host")});
    p.addOption({QStringLiteral("port"), QStringLiteral("端口（默认 5432）。"), QStringLiteral("port"), QStringLiteral("5432")});
    p.addOption({QStringLiteral("database"), QStringLiteral("数据库名。"), QStringLiteral("name")});
    p.addOption({QStringLiteral("user"), QStringLiteral("登录用户。"), QStringLiteral("name")});
    p.addOption({QStringLiteral("password-stdin"), QStringLiteral("从标准输入读取服务器密码。")});
    p.addOption({QStringLiteral("from"), QStringLiteral("要复制的 Access 数据库（如 DATA/db.mdb）；不给则写入新安装的登录用户和选项行。"),
                 QStringLiteral("file")});
    p.addOption({QStringLiteral("db-password"), QStringLiteral("Access 数据库的密码（默认为出厂密码）。"),
                 QStringLiteral("password")});
    p.addOption({QStringLiteral("replace"), QStringLiteral("服务器上的表已有数据时，先清空再复制。")});
    p.process(app);

    db::PostgresServer server;
    server.host = p.value(QStringLiteral("server"));
    server.database = p.value(QStringLiteral("database"));
    server.user = p.value(QStringLiteral("user"));
    bool portOk = false;
    server.port = p.value(QStringLiteral("port")).toInt(&portOk);
    if (server.host.isEmpty() || server.database.isEmpty() || server.user.isEmpty() || !portOk || server.port <= 0
        || server.port > 65535) {
        fail(QStringLiteral("请给出 --server、--database 和 --user（端口为 1 到 65535 的整数）。"));
        return 2;
    }
    server.password = serverPassword(p.isSet(QStringLiteral("password-stdin")));

    try {
        QTemporaryDir scratch;
        const QString from = p.isSet(QStringLiteral("from")) ? p.value(QStringLiteral("from")) : shippedFile(scratch);
        const QString dbPassword = p.isSet(QStringLiteral("db-password")) ? p.value(QStringLiteral("db-password"))
                                                                           : QStringLiteral(LUMORA_DB_PASSWORD_DEFAULT);
        db::Connection source;
        source.setConnectionString(lumora::JetConnectionString(from, dbPassword));
        try {
            source.open();
        } catch (const db::Error& e) {
            throw db::Error(QStringLiteral("打不开数据库 %1：%2").arg(from, e.text()));
        }
        db::Connection target;
        target.setConnectionString(db::postgresOdbcText(server));
        try {
            target.open();
        } catch (const db::Error& e) {
            throw db::Error(QStringLiteral("连接不上服务器 %1：%2").arg(server.displayName(), e.text()));
        }
        for (const lumora::pgsetup::TableCount& c :
             lumora::pgsetup::copyInto(source, target, p.isSet(QStringLiteral("replace"))))
            say(QStringLiteral("%1: %2").arg(c.table).arg(c.rows));
        hint(server);
    } catch (const lumora::pgsetup::Refused& e) {
        fail(QString::fromStdString(e.what()));
        return 1;
    } catch (const db::Error& e) {
        fail(e.text());
        return 1;
    } catch (const std::exception& e) {
        fail(QString::fromStdString(e.what()));
        return 1;
    }
    return 0;
}
