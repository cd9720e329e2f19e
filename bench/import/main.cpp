// The Excel imports over 65,535 rows (run by hand; offscreen). Each figure is the median of
// five runs; both sides of a ratio are measured in the same run.
//   send-list import from .xls (the main window's send list) / FreeXL opening the same file
//     and reading the same cells;
//   member import of 65,534 new members into a Teltb of 100,000, through the main window's
//     member query and lookup query / (our bare read of the same cells + the engine's own
//     grouped-sync insert of the same rows);
//   the same send-list import from .xlsx / the .xls import.
// Usage: bench_import [runs [xls|xlsx|members]]  (one part only, for profiling)
#include "support/fixtures.h"

#include "connection.h"
#include "excelimport.h"
#include "publicunit.h"
#include "query.h"
#include "smsqunfa.h"
#include "ui/recordingdialogs.h"
#include "workbook.h"

#include <freexl.h>
#include <jet.h>
#include <tdefbuild.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <vector>
#include "../support/benchstats.h"

using namespace workbook::test;

using bench::median;
using bench::ratio;
using bench::seconds;

namespace {

constexpr int kRows = 65535;
constexpr int kMembers = 100000;
const char *kPassword = "bench;pw";

// Name in column 1, mobile number (a number) in column 2, member number in column 3.
FxBook rows()
{
    FxSheet s{QStringLiteral("Sheet1"), {}};
    s.cells.reserve(3 * kRows);
    for (int r = 0; r < kRows; ++r) {
        s.cells.push_back(text(r, 0, QStringLiteral("会员%1").arg(r)));
        s.cells.push_back(number(r, 1, 13800000000.0 + r));
        s.cells.push_back(text(r, 2, QStringLiteral("B%1").arg(r, 6, 10, QLatin1Char('0'))));
    }
    return {s};
}

void makeMembers(const QString &path)
{
    using jet::Type;
    jet::Database::create(path.toStdString(), kPassword,
                          {{"Teltb",
                            {jet::columnSpec("mNo", Type::Text, 50), jet::columnSpec("mName", Type::Text, 50),
                             jet::columnSpec("mTel", Type::Text, 50), jet::columnSpec("AreaId", Type::Long)},
                            {}}});
    jet::OpenOptions options;
    options.password = kPassword;
    auto db = jet::Database::open(path.toStdString(), options);
    jet::Table &t = db->table("Teltb");
    db->begin();
    for (int i = 0; i < kMembers; ++i)
        t.insert({jet::Value::text(QStringLiteral("M%1").arg(i, 6, 10, QLatin1Char('0')).toStdString()),
                  jet::Value::text(QStringLiteral("会员%1").arg(i).toStdString()),
                  jet::Value::text(QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')).toStdString()),
                  jet::Value::integer(i % 10 + 1)});
    db->commit();
}

void copyFresh(const QString &from, const QString &to)
{
    for (const char *suffix : {"", "-journal", "-lock"})
        QFile::remove(to + QLatin1String(suffix));
    QFile::copy(from, to);
}

double freexlRead(const QString &path)
{
    return seconds([&] {
        const void *h = nullptr;
        freexl_open(QFile::encodeName(path).constData(), &h);
        freexl_select_active_worksheet(h, 0);
        unsigned rows = 0;
        unsigned short cols = 0;
        freexl_worksheet_dimensions(h, &rows, &cols);
        FreeXL_CellValue v;
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned short c = 0; c < 2; ++c)
                freexl_get_cell_value(h, r, c, &v);
        freexl_close(h);
    });
}

double sendListImport(const QString &path)
{
    // The operator's button: the hint, the file dialog answered with `path`, the count message.
    lumora::ui::RecordingDialogs boxes;
    lumora::TfrmSmsQunfa main;
    boxes.fileNames.push_back(path);
    return seconds([&] { main.SpeedButton41Click(); });
}

// The reader alone: the given columns of rows `first` to the used range's last.
double readCells(const QString &path, int first, std::initializer_list<int> columns)
{
    return seconds([&] {
        auto book = workbook::Workbook::open(path);
        book->activateFirstSheet();
        size_t n = 0;
        for (int r = first; r <= book->usedRangeLastRow(); ++r)
            for (int c : columns)
                n += size_t(book->cellText(r, c).size());
        if (n == 0)
            std::printf("nothing read\n");
    });
}

// The send list's cells (rows from 1, name and telephone): the reading apart from the send
// list's own cost.
double sendListRead(const QString &path)
{
    return readCells(path, 1, {1, 2});
}

// The member import's cells (rows from 2; number, name, telephone).
double bareRead(const QString &path)
{
    return readCells(path, 2, {3, 1, 2});
}

// The same rows straight into the engine, grouped syncs, one statement per row.
double engineInsert(const QString &db, const QString &xls)
{
    auto book = workbook::Workbook::open(xls);
    book->activateFirstSheet();
    std::vector<std::vector<jet::Value>> values;
    for (int r = 2; r <= book->usedRangeLastRow(); ++r)
        values.push_back({jet::Value::text(book->cellText(r, 3).toStdString()), jet::Value::text(book->cellText(r, 1).toStdString()),
                          jet::Value::text(book->cellText(r, 2).toStdString()), jet::Value::null()});
    jet::OpenOptions options;
    options.password = kPassword;
    auto d = jet::Database::open(db.toStdString(), options);
    jet::Table &t = d->table("Teltb");
    return seconds([&] {
        jet::GroupedSync group(*d);
        for (const auto &row : values)
            t.insert(row);
        group.finish();
    });
}

double memberImport(const QString &db, const QString &xls)
{
    lumora::ui::RecordingDialogs boxes;
    db::Connection conn;
    conn.setConnectionString(lumora::JetConnectionString(db, QString::fromLatin1(kPassword)));
    conn.open();
    lumora::TfrmSmsQunfa main;
    main.aqyQufa->setConnection(&conn);
    main.aqyTemp->setConnection(&conn);
    main.aqyQufa->setParam(QStringLiteral("qy"), -1);
    main.aqyQufa->open();  // the member list as the window shows it: every member
    lumora::MemberColumns columns;
    columns.no = 3;
    columns.name = 1;
    columns.tel = 2;
    const double t = seconds([&] { lumora::ImportExcelIntoMembers(xls, columns, *main.aqyQufa, *main.aqyTemp, &main); });
    if (boxes.texts() != QStringList{lumora::ImportCountMessage(kRows, kRows - 1)})
        std::printf("unexpected message: %s\n", qPrintable(boxes.texts().join(QLatin1Char('|'))));
    return t;
}


} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString only = argc > 2 ? QString::fromLatin1(argv[2]) : QString();
    auto part = [&only](const char *name) { return only.isEmpty() || only == QLatin1String(name); };
    QTemporaryDir dir;
    lumora::SetAppFolder(dir.path() + QLatin1Char('/'));
    const QString xls = dir.filePath(QStringLiteral("rows.xls"));
    const QString err = writeWithXlwt(rows(), xls);
    if (!err.isEmpty()) {
        std::fprintf(stderr, "bench_import: %s\n", qPrintable(err));
        return 1;
    }
    QString xlsx;
    if (haveSoffice() && convertWithSoffice({xls}, QStringLiteral("xlsx"), dir.path()).isEmpty())
        xlsx = dir.filePath(QStringLiteral("rows.xlsx"));
    const QString base = dir.filePath(QStringLiteral("members.mdb"));
    const QString work = dir.filePath(QStringLiteral("work.mdb"));
    makeMembers(base);

    std::vector<double> fx, sl, slx, mi, rd, ins, rSl, rMi, rX, rdx, rdxx;
    for (int i = 0; i < runs; ++i) {
        fx.push_back(part("xls") ? freexlRead(xls) : 1);
        sl.push_back(part("xls") || part("xlsx") ? sendListImport(xls) : 1);
        rSl.push_back(sl.back() / fx.back());
        if (!xlsx.isEmpty() && part("xlsx")) {
            slx.push_back(sendListImport(xlsx));
            rX.push_back(slx.back() / sl.back());
            rdx.push_back(sendListRead(xls));
            rdxx.push_back(sendListRead(xlsx));
        }
        if (part("members")) {
            copyFresh(base, work);
            rd.push_back(bareRead(xls));
            ins.push_back(engineInsert(work, xls));
            copyFresh(base, work);
            mi.push_back(memberImport(work, xls));
            rMi.push_back(mi.back() / (rd.back() + ins.back()));
        }
    }
    std::printf("sendlist_import_xls_65535: %.3f s\n", median(sl));
    if (part("xls")) {
        std::printf("freexl_read_xls_65535: %.3f s\n", median(fx));
        ratio("sendlist_import_xls_vs_freexl", median(rSl), 1);
    }
    if (!mi.empty()) {
        std::printf("member_import_65535_into_100000: %.3f s\n", median(mi));
        std::printf("bare_read_plus_grouped_insert: %.3f s\n", median(rd) + median(ins));
        ratio("member_import_vs_read_plus_insert", median(rMi), 1.5);
    }
    if (!slx.empty()) {
        std::printf("read_xls_65535: %.3f s\n", median(rdx));
        std::printf("read_xlsx_65535: %.3f s\n", median(rdxx));
        std::printf("sendlist_import_xlsx_65535: %.3f s\n", median(slx));
        ratio("sendlist_import_xlsx_vs_xls", median(rX), 2);
    } else {
        std::printf("sendlist_import_xlsx_65535: skipped (no soffice)\n");
    }
    return 0;
}
