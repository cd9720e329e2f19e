#include "errortexts.h"

#include "dialogs.h"

namespace lumora::ui {

QString DatabaseErrorText(db::ErrorKind kind)
{
    switch (kind) {
    case db::ErrorKind::Locked:
        return QStringLiteral("数据库正被其他程序使用。");
    case db::ErrorKind::DiskFull:
        return QStringLiteral("磁盘空间不足，数据没有保存。请清理磁盘后再试。");
    case db::ErrorKind::TooLong:
        return QStringLiteral("输入的内容超过了字段允许的长度。");
    case db::ErrorKind::Required:
        return QStringLiteral("必须填写的字段没有填写。");
    case db::ErrorKind::Related:
        return QStringLiteral("该记录与其他表中的相关记录不符，不能添加、修改或删除。");
    case db::ErrorKind::Duplicate:
        return QStringLiteral("已有相同的记录，不能重复保存。");
    case db::ErrorKind::Damaged:
        return QStringLiteral("数据库文件已损坏。");
    case db::ErrorKind::ReadOnly:
        return QStringLiteral("数据库文件是只读的，不能保存修改。");
    case db::ErrorKind::ConnectionLost:  // its text says so, naming the server
    case db::ErrorKind::Other:
        break;
    }
    return QString();
}

QString OperatorErrorText(const std::exception &e)
{
    const QString detail = ErrorReportText(QString::fromUtf8(e.what()));
    const QString text = DatabaseErrorText(db::Error::kindOf(e));
    return text.isEmpty() ? detail : text + QLatin1Char('\n') + detail;
}

}  // namespace lumora::ui
