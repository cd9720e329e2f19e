#include "contactsfixture.h"

#include "support/operator.h"
#include "support/serverdb.h"

#include "connection.h"
#include "maindb.h"

#include "jet.h"
#include "passwordhash.h"
#include "sendlist.h"

#include <QProcess>

namespace lumora::test {
namespace {

const QString kUser = QStringLiteral("管理员");
const QString kPassword = QStringLiteral("Secret-1");

std::unique_ptr<jet::Database> openDatabase(const QString &folder, bool readOnly)
{
    jet::OpenOptions options;
    options.password = defaultDatabasePassword();
    options.readOnly = readOnly;
    return jet::Database::open((folder + QStringLiteral("DATA/db.mdb")).toStdString(), options);
}

jet::Value text(const QString &s)
{
    return jet::Value::text(s.toStdString());
}

QString qtext(const jet::Value &v)
{
    return QString::fromStdString(v.s);
}

// Hashed on first use and kept, so later windows in the same test process reuse it.
const std::string &passwordHash()
{
    static const std::string hash = hashPassword(kPassword.toStdString());
    return hash;
}

} // namespace

// The rows of `sql` on the server this run's Option.ini names.
std::vector<QVariantList> serverRows(const QString &sql)
{
    db::Connection c;
    OpenMainConnection(c);
    return c.execute(sql).rows;
}

std::vector<Member> readMembers(const QString &folder)
{
    if (OnServer()) {
        std::vector<Member> out;
        for (const QVariantList &r : serverRows(QStringLiteral("select mNo, mName, mTel, AreaId from Teltb order by lumora_id"))) {
            out.push_back({r[0].toString(), r[1].toString(), r[2].toString(), std::nullopt});
            if (!r[3].isNull())
                out.back().area = r[3].toInt();
        }
        return out;
    }
    auto db = openDatabase(folder, true);
    jet::Table &t = db->table("Teltb");
    const auto &def = t.def();
    const int no = def.columnIndex("mNo"), name = def.columnIndex("mName"), tel = def.columnIndex("mTel"),
              area = def.columnIndex("AreaId");
    std::vector<Member> out;
    for (auto c = t.scan(); c->next();) {
        const auto &v = c->values();
        Member m{qtext(v[no]), qtext(v[name]), qtext(v[tel]), std::nullopt};
        if (!v[area].isNull())
            m.area = int(v[area].i);
        out.push_back(m);
    }
    return out;
}

std::vector<Category> readCategories(const QString &folder)
{
    if (OnServer()) {
        std::vector<Category> out;
        for (const QVariantList &r : serverRows(QStringLiteral("select Auid, Area from Areatb order by Auid")))
            out.push_back({r[0].toInt(), r[1].toString()});
        return out;
    }
    auto db = openDatabase(folder, true);
    jet::Table &t = db->table("Areatb");
    const int id = t.def().columnIndex("Auid"), area = t.def().columnIndex("Area");
    std::vector<Category> out;
    for (auto c = t.scan(); c->next();)
        out.push_back({int(c->values()[id].i), qtext(c->values()[area])});
    return out;
}

QStringList exportMembers(const QString &folder)
{
    if (OnServer()) {
        QStringList out;
        for (const QVariantList &r : serverRows(QStringLiteral("select mNo, mName, mTel, AreaId from Teltb order by lumora_id"))) {
            QStringList cells;
            for (const QVariant &v : r)
                cells << v.toString();
            out << cells.join(QLatin1Char(','));
        }
        return out;
    }
    QProcess p;
    p.start(QStringLiteral("mdb-export"), {QStringLiteral("-H"), QStringLiteral("-Q"),
                                           folder + QStringLiteral("DATA/db.mdb"), QStringLiteral("Teltb")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {QStringLiteral("mdb-export failed: ") + QString::fromUtf8(p.readAllStandardError())};
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

Member memberWithTel(const QString &tel, std::optional<int> area)
{
    return Member{QStringLiteral("N") + tel, QStringLiteral("名") + tel, tel, area};
}

MainWindow::MainWindow(const std::vector<QString> &categories, const std::vector<Member> &members)
{
    DatabaseContent content;
    content.users = {{kUser.toStdString(), passwordHash()}};
    makeLocalDatabase(folder.path(), content);
    {
        auto db = openDatabase(folder.path(), false);
        db->begin();
        for (const QString &c : categories)
            db->table("Areatb").insert({jet::Value::null(), text(c)});
        for (const Member &m : members)
            db->table("Teltb").insert({text(m.no), text(m.name), text(m.tel),
                                       m.area ? jet::Value::integer(*m.area) : jet::Value::null()});
        db->commit();
    }
    if (OnServer())
        MoveToServer(folder.path());
    ui::ResetTerminated();
    boxes.scripts.push_back(loginAs(kUser, kPassword));
    main = std::make_unique<TfrmSmsQunfa>();
    data = std::make_unique<Tdm>();
    main->show();
    boxes.clear();
}

MainWindow::~MainWindow()
{
    // Left to themselves, the members would go in reverse order of declaration, data first. The
    // explicit resets destroy the form while its data module still exists.
    main.reset();
    data.reset();
    ui::ResetTerminated();
}

QStringList MainWindow::sendRows() const
{
    QStringList out;
    const SendListModel &l = *main->sendList;
    for (int i = 0; i < l.count(); ++i)
        out << QStringLiteral("%1|%2|%3").arg(l.number(i)).arg(l.name(i), l.tel(i));
    return out;
}

} // namespace lumora::test
