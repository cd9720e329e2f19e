// On the real main window (offscreen) over 100,000 members: a search to its first page of
// results, the export of every member to .xlsx against reading the same rows, the category
// counts, and the live counts under the message editor after a keystroke with every member
// in the send list. Figures are medians of kRuns, both sides of a ratio measured in this run.
// Usage: bench_members [members]
#include "contactsfixture.h"

#include "memberlist.h"
#include "tablewriter.h"
#include "ui/application.h"

#include "connection.h"
#include "query.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>
#include <functional>
#include <vector>
#include "../support/benchstats.h"
#include "../support/eventtiming.h"

using namespace lumora;

namespace {

constexpr int kRuns = 5;

double timed(const std::function<void()> &prepare, const std::function<void()> &work)
{
    return bench::timedWithEvents(kRuns, prepare, work);
}

std::vector<test::Member> members(int count)
{
    std::vector<test::Member> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        out.push_back(test::Member{QStringLiteral("M%1").arg(i), QStringLiteral("会员%1").arg(i),
                                   QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')), 1 + i % 10});
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    try {
        QStringList categories;
        for (int i = 1; i <= 10; ++i)
            categories << QStringLiteral("分类%1").arg(i);
        test::MainWindow w(std::vector<QString>(categories.begin(), categories.end()), members(count));
        TfrmSmsQunfa &m = *w.main;
        QApplication::processEvents();

        // A search whose matches lie at the end of the table (the scan reads nearly all of it
        // before the first page fills), and one that matches nothing at all.
        const auto search = [&](const QString &text) {
            return timed([&] { m.edtSearch->clear(); m.SearchNow(); }, [&] {
                m.edtSearch->setText(text);
                m.SearchNow();
            });
        };
        bench::figure("members_search_first_page_late_matches", search(QStringLiteral("会员9999")), "ms", 2);
        bench::figure("members_search_no_match", search(QStringLiteral("不存在")), "ms", 2);
        m.edtSearch->clear();
        m.SearchNow();

        db::Query reader(m.aqyQufa->connection(), QStringLiteral("select t.mNo, t.mName, t.mTel, a.Area from Teltb t left join Areatb a on a.Auid = t.AreaId"));
        qint64 sink = 0;
        const double read = timed([&] { reader.close(); }, [&] {
            reader.open();
            for (reader.first(); !reader.eof(); reader.next())
                for (int c = 0; c < 4; ++c)
                    sink += reader.field(c).asString().size();
        });
        QTemporaryDir dir;
        const double exported = timed([] {}, [&] { ExportMembers(*m.aqyQufa, true, dir.filePath("m.xlsx")); });
        // The floor: libxlsxwriter alone writing the same texts, already in memory.
        std::vector<QStringList> texts;
        texts.reserve(size_t(count));
        for (reader.first(); !reader.eof(); reader.next())
            texts.push_back({reader.field(0).asString(), reader.field(1).asString(), reader.field(2).asString(),
                             reader.field(3).asString()});
        const double writerAlone = timed([] {}, [&] {
            workbook::TableWriter out(dir.filePath("w.xlsx"), {"会员号", "姓名", "电话", "分类"}, QStringLiteral("会员"));
            for (const QStringList &row : texts)
                out.addRow(row);
            out.finish();
        });
        bench::figure("members_read_for_export", read, "ms", 2);
        bench::figure("members_export_xlsx", exported, "ms", 2);
        bench::figure("members_xlsx_writer_alone", writerAlone, "ms", 2);
        bench::ratio("members_export_xlsx_vs_read", exported / read, 2);
        bench::ratio("members_export_xlsx_vs_read_plus_writer_alone", exported / (read + writerAlone), 1.1);

        bench::figure("members_category_counts", timed([] {}, [&] { m.RefreshCategoryCounts(); }), "ms", 2);

        m.SpeedButton35->click();
        QApplication::processEvents();
        bench::figure("members_send_rows", double(m.SendListCount()), "rows", 0);
        m.Memo1->setPlainText(QStringLiteral("会员您好,本周六全场八折,欢迎光临。").repeated(3));
        std::vector<double> keys;
        for (int i = 0; i < 200; ++i) {
            QElapsedTimer t;
            t.start();
            m.Memo1->insertPlainText(QStringLiteral("好"));  // the counts update inside
            keys.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        bench::figure("members_live_counts_per_keystroke", bench::median(keys), "ms", 3);
        if (sink == 42)
            std::printf(" \n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_members: %s\n", e.what());
        return 1;
    }
    return 0;
}
