// ">>" of 100,000 listed members into the send list, empty and then full, each as a ratio
// to reading the same rows through db::Query alone; ">" of the same members all selected
// (by select all, and as a selection of rows) as a ratio to ">>"; each number filter over the
// full list as a ratio to the ">>" that filled it; the memory the full list takes. All on the
// real main window (offscreen), figures the median of kRuns, both sides measured in this run.
// Usage: bench_contacts [members]
#include "contactsfixture.h"

#include "sendlist.h"
#include "ui/application.h"

#include "connection.h"
#include "dbgrid.h"
#include "query.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QToolButton>
#include <QTreeView>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include "../support/benchstats.h"
#include "../support/eventtiming.h"

using namespace lumora;

using bench::median;
using bench::ratio;

namespace {

constexpr int kRuns = 5;

double residentMegabytes()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Bytes the allocator has handed out and not had back: unlike the resident size, it does not
// depend on whether freed memory of earlier runs happens to be reused.
double heapMegabytes()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

// Milliseconds and megabytes, to two decimals.
void figure(const char *name, double value, const char *unit)
{
    bench::figure(name, value, unit, 2);
}

double timed(const std::function<void()> &prepare, const std::function<void()> &work)
{
    return bench::timedWithEvents(kRuns, prepare, work);
}

// Members of every filter's kind: mostly mobile numbers, some short, some long, some of a
// landline without a mobile group.
std::vector<test::Member> members(int count)
{
    std::vector<test::Member> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        QString tel = QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0'));
        if (i % 10 == 1)
            tel = QString::number(100000 + i % 900000);  // 6 digits
        else if (i % 10 == 2)
            tel = QStringLiteral("0%1").arg(i, 9, 10, QLatin1Char('0'));  // 10 digits
        else if (i % 10 == 3)
            tel = QStringLiteral("+86") + tel;  // 14 characters
        else if (i % 10 == 4)
            tel = QStringLiteral("020%1").arg(i, 8, 10, QLatin1Char('0'));  // landline
        out.push_back(test::Member{QStringLiteral("M%1").arg(i), QStringLiteral("会员%1").arg(i), tel, 1 + i % 10});
    }
    return out;
}

void reopen(db::Query *q)
{
    q->close();
    q->open();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    try {
        test::MainWindow w({QStringLiteral("一部")}, members(count));
        TfrmSmsQunfa &m = *w.main;
        db::Query *listed = m.aqyQufa;
        QApplication::processEvents();

        // Reading the rows alone: open, every row's name and telephone.
        db::Query reader(listed->connection(), listed->sql());
        reader.setParam(QStringLiteral("qy"), -1);
        qint64 sink = 0;
        const double read = timed([&] { reader.close(); }, [&] {
            reader.open();
            const int name = reader.fieldIndex(QStringLiteral("mName")), tel = reader.fieldIndex(QStringLiteral("mTel"));
            const int rows = reader.recordCount();
            for (int r = 0; r < rows; ++r)
                sink += reader.value(r, name).toString().size() + reader.value(r, tel).toString().size();
        });
        figure("contacts_query_read_members", read, "ms");

        // Memory first, while the allocator holds nothing freed by a list before: the window
        // with its member list read, then with every member in the send list.
        const double rssEmpty = residentMegabytes(), heapEmpty = heapMegabytes();
        listed->fetchAll();
        QApplication::processEvents();
        const double rssListed = residentMegabytes(), heapListed = heapMegabytes();
        m.SpeedButton35->click();
        QApplication::processEvents();
        const double rssFull = residentMegabytes(), heapFull = heapMegabytes();
        figure("contacts_send_rows", double(m.SendListCount()), "rows");
        figure("contacts_send_list_memory", rssFull - rssListed, "MB");
        figure("contacts_window_memory_full_vs_empty", rssFull - rssEmpty, "MB");
        figure("contacts_member_rows_heap", heapListed - heapEmpty, "MB");
        figure("contacts_send_list_heap", heapFull - heapListed, "MB");
        figure("contacts_window_heap_full_vs_empty", heapFull - heapEmpty, "MB");

        // ">>" reads the member list afresh each time, as after a category click.
        const double intoEmpty = timed([&] { m.SpeedButton38Click(); reopen(listed); },
                                       [&] { m.SpeedButton35->click(); });
        figure("contacts_move_all_into_empty", intoEmpty, "ms");
        ratio("contacts_move_all_into_empty_vs_read", intoEmpty / read, 2);
        const double intoFull = timed([&] { reopen(listed); }, [&] { m.SpeedButton35->click(); });
        figure("contacts_move_all_into_full", intoFull, "ms");
        ratio("contacts_move_all_into_full_vs_read", intoFull / read, 2);

        // ">" of every listed member, selected by select all (Ctrl+A) on a list just read, and
        // the same rows as a plain selection (select all, then one row taken out and put back
        // with Ctrl+click), against ">>" of them.
        db::DBGrid *grid = m.DBGridEh14;
        const auto toggle = [&](int row) {
            grid->selectionModel()->select(grid->model()->index(row, 0),
                                           QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        };
        const double selectedAll = timed([&] {
            m.SpeedButton38Click();
            reopen(listed);
            grid->selectAll();
        }, [&] { m.SpeedButton36->click(); });
        figure("contacts_move_selected_all_rows", double(m.SendListCount()), "rows");
        figure("contacts_move_selected_by_select_all", selectedAll, "ms");
        ratio("contacts_move_selected_by_select_all_vs_move_all", selectedAll / intoEmpty, 1.5);
        // A selection of rows is of rows read: both sides start from the list read whole.
        const auto readWhole = [&] {
            m.SpeedButton38Click();
            reopen(listed);
            listed->fetchAll();
        };
        const double allOfRead = timed(readWhole, [&] { m.SpeedButton35->click(); });
        figure("contacts_move_all_of_read_list", allOfRead, "ms");
        const double selectedRows = timed([&] {
            readWhole();
            grid->selectAll();
            toggle(count / 2);
            toggle(count / 2);
        }, [&] { m.SpeedButton36->click(); });
        figure("contacts_move_selected_rows_rows", double(m.SendListCount()), "rows");
        figure("contacts_move_selected_rows", selectedRows, "ms");
        ratio("contacts_move_selected_rows_vs_move_all_of_read_list", selectedRows / allOfRead, 1.5);

        // The imports append row by row, each heard by the view at once.
        const double oneByOne = timed([&] { m.SpeedButton38Click(); }, [&] {
            for (int i = 0; i < count; ++i)
                m.AddToSendList(QStringLiteral("名"), QString::number(13900000000LL + i));
            m.ShowSendCount();
        });
        figure("contacts_add_to_send_list_one_by_one", oneByOne, "ms");

        const std::pair<const char *, QAction *> filters[] = {
            {"contacts_filter_below_7", m.N61}, {"contacts_filter_below_11", m.N111},
            {"contacts_filter_above_11", m.N112}, {"contacts_filter_no_mobile_prefix", m.N1351371}};
        for (const auto &[name, action] : filters) {
            int before = 0;
            const double t = timed([&] {
                m.SpeedButton38Click();
                reopen(listed);
                m.SpeedButton35->click();
                before = m.SendListCount();
            }, [&] { action->trigger(); });
            std::printf("%s_removed: %d rows\n", name, before - m.SendListCount());
            figure(name, t, "ms");
            ratio((std::string(name) + "_vs_move_all").c_str(), t / intoEmpty, 0.5);
        }
        if (sink == 42)
            std::printf(" \n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_contacts: %s\n", e.what());
        return 1;
    }
    return 0;
}
