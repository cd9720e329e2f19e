#include "excelimport.h"

#include "ui/dialogs.h"
#include "dberror.h"
#include "query.h"
#include "workbook.h"

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QSignalBlocker>

#include <memory>

namespace lumora {
namespace {

// The workbook of one import, its first sheet current; closed when the import ends.
std::unique_ptr<workbook::Workbook> openFirstSheet(const QString &file)
{
    auto book = workbook::Workbook::open(file);
    book->activateFirstSheet();
    return book;
}

// A progress window for an import that runs longer than half a second; none for the
// quick ones. It cannot cancel: the rows read so far are kept either way.
class ImportProgress {
public:
    ImportProgress(QWidget *parent, int first, int last) : parent_(parent), first_(first), last_(last)
    {
        clock_.start();
    }

    void row(int r)
    {
        if ((r & 511) != 0)
            return;
        if (!dialog_) {
            if (clock_.elapsed() < 500)
                return;
            dialog_ = std::make_unique<QProgressDialog>(QStringLiteral("正在导入EXCEL表……"), QString(), 0,
                                                        last_ - first_ + 1, parent_);
            dialog_->setObjectName(QStringLiteral("ImportProgress"));
            dialog_->setWindowTitle(ui::ApplicationTitle());
            dialog_->setWindowModality(Qt::WindowModal);
            dialog_->setMinimumDuration(0);
            dialog_->setAutoClose(false);
        }
        dialog_->setValue(r - first_);
    }

private:
    QWidget *parent_;
    int first_, last_;
    QElapsedTimer clock_;
    std::unique_ptr<QProgressDialog> dialog_;
};

// Empty or 0: the column is not read. A number below 0 or past the sheet's last column is
// left to the reader, which refuses it when the first cell of that column is read.
int parseColumn(const QString &text)
{
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw workbook::Error(QStringLiteral("“%1”不是有效的列号：请填写一个整数").arg(text));
    return n;
}

} // namespace

QString ImportCountMessage(int total, int added)
{
    return QStringLiteral("总共: ") + QString::number(total) + QStringLiteral("条记录,成功导入: ")
        + QString::number(added) + QStringLiteral("条记录.");
}

void ImportExcelIntoSendList(const QString &file, const SendListTarget &list, QWidget *parent)
{
    const auto book = openFirstSheet(file);
    // Through the used range's last row: when the range starts below row 1, none of the
    // sheet's rows is left out.
    const int last = book->usedRangeLastRow();
    int added = 0;
    try {
        ImportProgress progress(parent, 1, last);
        for (int r = 1; r <= last; ++r) {
            const QString name = book->cellText(r, 1);
            const QString tel = book->cellText(r, 2);
            progress.row(r);
            if (tel.isEmpty())
                continue;
            list.add(name, tel);
            ++added;
        }
    } catch (...) {
        list.showCount();  // the rows appended before the failure are counted at once
        throw;
    }
    list.showCount();
    ui::ShowInformation(ImportCountMessage(last, added), parent);
}

const char *const MemberLookupSql = "select * from Teltb where mNo = :mNo";

// One prepared text, the number passed as the parameter.
bool MemberExists(db::Query &lookup, const QString &no)
{
    lookup.close();
    lookup.setParam(QStringLiteral("mNo"), no);
    lookup.open();
    return !lookup.isEmpty();
}

void AddMember(db::Query &members, const QString &no, const QString &name, const QString &tel)
{
    members.append();
    try {
        members.field(QStringLiteral("mNo")).setString(no);
        members.field(QStringLiteral("mName")).setString(name);
        members.field(QStringLiteral("mTel")).setString(tel);
        members.post();
    } catch (...) {
        members.cancel();  // the refused row does not linger in the list
        throw;
    }
}

void ReopenMembers(db::Query &members)
{
    members.close();
    members.open();
}

MemberColumns ParseMemberColumns(const QString &no, const QString &name, const QString &tel)
{
    MemberColumns c;
    c.no = parseColumn(no);
    c.name = parseColumn(name);
    c.tel = parseColumn(tel);
    return c;
}

void ImportExcelIntoMembers(const QString &file, const MemberColumns &columns, db::Query &members,
                            db::Query &lookup, QWidget *parent)
{
    int added = 0;
    int last = 0;
    auto reopen = [&members] { ReopenMembers(members); };
    db::Connection *connection = members.connection();
    if (!connection || !connection->isOpen())
        throw db::Error(QStringLiteral("The query's connection is not open"));
    try {
        const auto book = openFirstSheet(file);
        last = book->usedRangeLastRow();
        lookup.close();
        lookup.setSql(QString::fromLatin1(MemberLookupSql));
        // The member list's views hear of the new rows once, when it is reopened below: told
        // row by row, a grid of 100,000 members would lay out its rows again for each one.
        const QSignalBlocker quiet(&members);
        // Each member is its own statement; they share their disk syncs.
        db::GroupedSync group(*connection);
        ImportProgress progress(parent, 2, last);
        // The lookups and the new rows' writes of consecutive rows share holds of the file's
        // read lock.
        db::LoopReads reads(*connection);
        auto cell = [&book](int r, int c) { return c != 0 ? book->cellText(r, c) : QString(); };
        for (int r = 2; r <= last; ++r) {
            const QString no = cell(r, columns.no);
            const QString name = cell(r, columns.name);
            const QString tel = cell(r, columns.tel);
            progress.row(r);
            if (tel.isEmpty() || no.isEmpty())
                continue;
            reads.row();
            if (MemberExists(lookup, no))
                continue;
            AddMember(members, no, name, tel);
            ++added;
        }
        reads.end();
        group.finish();
    } catch (...) {
        ui::Guard(reopen, parent);
        throw;
    }
    reopen();
    ui::ShowInformation(ImportCountMessage(last, added), parent);
}

} // namespace lumora
