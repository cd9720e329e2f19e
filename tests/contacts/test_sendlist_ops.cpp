// The send list's operations every subsystem uses, and how the list is drawn.
#include "contactsfixture.h"
#include "support/testmain.h"

#include "sendlist.h"

#include <QHeaderView>
#include <QLabel>
#include <QSet>
#include <QTreeView>

using namespace lumora;

class TestSendListOps : public QObject {
    Q_OBJECT

private slots:
    void columnsKeepTheirWidths()
    {
        test::MainWindow w({}, {});
        QTreeView *list = w.main->lvTelList;
        QVERIFY(list->isVisible());
        QCOMPARE(list->objectName(), QStringLiteral("lvTelList"));
        QCOMPARE(list->header()->sectionSize(0), 60);
        QCOMPARE(list->header()->sectionSize(1), 100);
        QCOMPARE(list->header()->sectionSize(2), 200);  // not stretched to the list's width
        QVERIFY(list->viewport()->width() > 360);       // so the rest of the list is empty
        const QStringList titles{"编号", "姓名", "电话号码"};
        for (int c = 0; c < 3; ++c)
            QCOMPARE(list->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void operationsKeepTheirMeaning()
    {
        test::MainWindow w({}, {});
        TfrmSmsQunfa &m = *w.main;
        QCOMPARE(m.lblqfCount->text(), QStringLiteral("记录数量：0"));
        QCOMPARE(m.SendListCount(), 0);
        m.AddToSendList("张三", "13900000001");
        m.AddToSendList("", " 13900000001");
        m.AddToSendList("李四", "13900000001");  // repeats are not refused here (imports)
        QCOMPARE(m.qfCount, 3);
        QCOMPARE(w.sendRows(), (QStringList{"1|张三|13900000001", "2|| 13900000001", "3|李四|13900000001"}));
        QCOMPARE(m.SendListCount(), 3);
        QCOMPARE(m.SendListTel(1), QStringLiteral(" 13900000001"));
        QVERIFY(m.TelInSendList("13900000001"));
        QVERIFY(m.TelInSendList(" 13900000001"));
        QVERIFY(!m.TelInSendList("13900000001 "));
        QCOMPARE(m.lblqfCount->text(), QStringLiteral("记录数量：0"));  // only ShowSendCount shows
        m.ShowSendCount();
        QCOMPARE(m.lblqfCount->text(), QStringLiteral("记录数量：3"));
        // The model shows what the operations hold.
        QAbstractItemModel *model = m.lvTelList->model();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("3"));
        QCOMPARE(model->index(2, 1).data().toString(), QStringLiteral("李四"));
        QCOMPARE(model->index(2, 2).data().toString(), QStringLiteral("13900000001"));
    }

    void removalKeepsTheTelephoneSetTrue()
    {
        SendListModel l;
        l.append(1, "a", "1");
        l.append(2, "b", "2");
        l.append(3, "c", "1");
        l.removeAt(0);
        QVERIFY(l.contains("1"));  // row 3 still holds it
        l.removeIf([](const QString &t) { return t == "1"; });
        QVERIFY(!l.contains("1"));
        QCOMPARE(l.count(), 1);
        l.renumber();
        QCOMPARE(l.number(0), 1);
        l.clear();
        QVERIFY(!l.contains("2"));
        QCOMPARE(l.count(), 0);
    }

    // The telephone table against a plain count of the rows, over enough telephones to grow
    // it several times, with repeats, single removals, a filter and a batch in between.
    void telephoneTableAgreesWithTheRows()
    {
        SendListModel l;
        auto tel = [](int i) { return QStringLiteral("138%1").arg(i % 1500, 8, 10, QLatin1Char('0')); };
        {
            SendListModel::Batch batch(l);
            for (int i = 0; i < 2000; ++i)
                l.append(i + 1, QString(), tel(i * 7));
            QVERIFY(l.contains(tel(7)));  // found while the batch is open
        }
        auto check = [&l, &tel] {
            QSet<QString> listed;
            for (int r = 0; r < l.count(); ++r)
                listed.insert(l.tel(r));
            for (int i = 0; i < 1600; ++i)
                QCOMPARE(l.contains(tel(i)), listed.contains(tel(i)));
        };
        check();
        for (int r = 0; r < 300; ++r)
            l.removeAt((r * 13) % l.count());
        check();
        l.removeIf([](const QString &t) { return t.endsWith(QLatin1Char('3')) || t.endsWith(QLatin1Char('4')); });
        check();
        l.append(0, QString(), tel(3));
        check();
    }
};

LUMORA_TEST_MAIN(TestSendListOps)
#include "test_sendlist_ops.moc"
