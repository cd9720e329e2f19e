#pragma once
// A program folder with DATA/db.mdb open as the main connection, the main window's member
// list and scratch query on it, and the members as the engine stores them.
#include "testdatabase.h"

#include "dmunit.h"
#include "maindb.h"
#include "serverdb.h"
#include "publicunit.h"
#include "ui/recordingdialogs.h"

#include "connection.h"
#include "query.h"

#include <jet.h>

#include <QStringList>

#include <memory>

namespace lumora::test {

struct Member {
    QString no, name, tel;
    QVariant area;  // null: unclassified
};

struct MainSession {
    TestFolder folder;
    ui::RecordingDialogs boxes;
    std::unique_ptr<Tdm> data;
    db::Query *members = nullptr;  // "select * from Teltb where :qy in(-1, AreaId)", all
    db::Query *scratch = nullptr;

    explicit MainSession(const std::vector<std::string> &categories = {})
    {
        DatabaseContent c;
        c.users = {{"admin", "x"}};
        c.categories = categories;
        makeDatabase(folder.path(), c);
        data = std::make_unique<Tdm>();
        OpenMainConnection(*data->MainConn);
        members =
            new db::Query(data->MainConn, QStringLiteral("select * from Teltb where :qy in(-1, AreaId)"), data.get());
        members->setParam(QStringLiteral("qy"), -1);
        scratch = new db::Query(data->MainConn, QString(), data.get());
    }

    void add(const QList<Member> &rows)
    {
        for (const Member &m : rows)
            data->MainConn->execute(
                QStringLiteral("insert into Teltb (mNo, mName, mTel, AreaId) values (:n, :m, :t, :a)"),
                {{"n", m.no}, {"m", m.name}, {"t", m.tel}, {"a", m.area}});
    }

    // Every member as stored, in storage order (on a server: the order they were added in):
    // "no|name|tel|area" ("-" for null area).
    QStringList stored() const
    {
        QStringList out;
        const db::ResultSet rs = data->MainConn->execute(QStringLiteral("select mNo, mName, mTel, AreaId from Teltb")
                                                         + (OnServer() ? QStringLiteral(" order by lumora_id") : QString()));
        for (const QVariantList &r : rs.rows)
            out << QStringList{r[0].toString(), r[1].toString(), r[2].toString(),
                               r[3].isNull() ? QStringLiteral("-") : r[3].toString()}
                       .join(QLatin1Char('|'));
        return out;
    }
};

}  // namespace lumora::test
