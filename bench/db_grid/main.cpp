// Opens "select * from Teltb where :qy in(-1, AreaId)" over 100,000 members of an Access
// file made by the engine and shows it in the member grid, offscreen: the open and first
// paint (first rows only), reading every row, scrolling, reopening for one category.
// Prints one line per figure. Usage: bench_db_grid [members]
#include <connection.h>
#include <dbgrid.h>
#include <query.h>

#include <jet.h>
#include <tdefbuild.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

// The semicolon is a separator in a connection string, so there this password has to go through
// quoteValue; the engine calls take it as it is.
const char* kPassword = "bench;pw";

// Fills the table in one transaction, so the build does not commit row by row. AreaId cycles
// through 1 to 10: row 0 gets 1, row 9 gets 10 and row 10 gets 1 again.
void makeMembers(const std::string& path, int count)
{
    using jet::Type;
    jet::Database::create(path, kPassword,
                          {{"Teltb",
                            {jet::columnSpec("mNo", Type::Text, 20), jet::columnSpec("mName", Type::Text, 50),
                             jet::columnSpec("mTel", Type::Text, 20), jet::columnSpec("AreaId", Type::Long)},
                            {}}});
    jet::OpenOptions options;
    options.password = kPassword;
    auto dbf = jet::Database::open(path, options);
    jet::Table& t = dbf->table("Teltb");
    dbf->begin();
    for (int i = 0; i < count; ++i) {
        t.insert({jet::Value::text(QStringLiteral("M%1").arg(i, 6, 10, QLatin1Char('0')).toStdString()),
                  jet::Value::text(QStringLiteral("会员%1").arg(i).toStdString()),
                  jet::Value::text(QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')).toStdString()),
                  jet::Value::integer(i % 10 + 1)});
    }
    dbf->commit();
}

double residentMegabytes()
{
    // The kernel gives VmRSS in kB, so a line with 204800 comes back as 200. If the file cannot be
    // opened the result is 0.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

void figure(const char* name, double value, const char* unit)
{
    std::printf("%s: %.1f %s\n", name, value, unit);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    // Has to be set before the QApplication is constructed, which picks its platform plugin then.
    // A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    // Declared outside the try block, so the connection, query and grid are gone before the folder
    // and its database file are deleted.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db.mdb"));
    QElapsedTimer timer;

    try {
        timer.start();
        makeMembers(path.toStdString(), count);
        figure("db_grid_make_file", double(timer.elapsed()), "ms");

        // Read after the file is built, so the memory figure leaves out what the process already
        // held by then.
        const double rssBefore = residentMegabytes();
        db::Connection conn;
        conn.setLoginPrompt(false);
        conn.setConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=")
                                 + db::ConnectionString::quoteValue(path)
                                 + QStringLiteral(";Persist Security Info=False;Jet OLEDB:Database Password=")
                                 + db::ConnectionString::quoteValue(QString::fromLatin1(kPassword)));
        timer.restart();
        conn.open();
        figure("db_grid_connect", double(timer.nsecsElapsed()) / 1e6, "ms");

        // The test is turned round: the parameter is looked for in a list of -1 and the row's
        // AreaId. With -1 each row matches; with 3 just the rows of that category do, 10,000 of
        // 100,000.
        db::Query q(&conn, QStringLiteral("select * from Teltb where :qy in(-1, AreaId)"));
        // Declared after the query it shows, so it is destroyed first.
        db::DBGrid grid;
        grid.setMultiSelect(true);
        grid.addColumn(QStringLiteral("mNo"), QStringLiteral("会员号"), 80);
        grid.addColumn(QStringLiteral("mName"), QStringLiteral("姓名"), 100);
        grid.addColumn(QStringLiteral("mTel"), QStringLiteral("电话"), 150);
        grid.setQuery(&q);
        grid.resize(400, 360);

        timer.restart();
        q.setParam(QStringLiteral("qy"), -1);
        q.open();
        figure("db_grid_open_all_members", double(timer.nsecsElapsed()) / 1e6, "ms");

        timer.restart();
        // show() leaves the painting to the event loop; repaint() and processEvents() bring it
        // inside the timing.
        grid.show();
        grid.repaint();
        QApplication::processEvents();
        figure("db_grid_first_paint", double(timer.nsecsElapsed()) / 1e6, "ms");

        timer.restart();
        const int rows = q.recordCount();
        figure("db_grid_read_all_members", double(timer.nsecsElapsed()) / 1e6, "ms");
        figure("db_grid_rows", double(rows), "rows");
        figure("db_grid_memory", residentMegabytes() - rssBefore, "MB");

        QScrollBar* bar = grid.verticalScrollBar();
        timer.restart();
        const int steps = 200;
        for (int i = 1; i <= steps; ++i) {
            // The product is taken in 64 bits because maximum times 200 can pass the int range.
            // With a maximum of 100,000, step 1 lands on 500 and step 200 on 100,000, the very
            // end.
            bar->setValue(int(qint64(bar->maximum()) * i / steps));
            grid.repaint();
        }
        figure("db_grid_scroll_page", double(timer.nsecsElapsed()) / 1e6 / steps, "ms");

        timer.restart();
        // The figure covers the whole switch of category: closing, the new parameter, opening,
        // counting the rows and drawing them.
        q.close();
        q.setParam(QStringLiteral("qy"), QStringLiteral("3"));
        q.open();
        q.recordCount();
        grid.repaint();
        figure("db_grid_reopen_one_category", double(timer.nsecsElapsed()) / 1e6, "ms");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_db_grid: %s\n", e.what());
        return 1;
    }
    return 0;
}
