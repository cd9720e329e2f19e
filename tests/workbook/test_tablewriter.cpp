// Exported tables read back through the workbook reader: every cell a text as written, the
// file whole or absent.
#include "tablewriter.h"
#include "workbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using workbook::TableWriter;
using workbook::Workbook;

namespace {

// Four columns, the number the round trip reads back; each row below has the same four.
const QStringList kHeader{"会员号", "姓名", "电话", "分类"};
// Values that change if they are taken for numbers (leading zeros, 1E5, a plus sign, 18 digits
// where a double keeps about 15 to 17) or that need quoting in CSV (a comma, double quotes, a line
// break), and one empty cell.
const QList<QStringList> kRows{
    {"007", "张三", "013800000001", "北京, 朝阳"},
    {"1E5", "李\"四\"", "+8613900000002", ""},
    {"123456789012345678", "王五\n二行", "13900000003", "上海"},
};

// Reads the used range row by row, with rows and columns counted from 1. The column count comes
// from the caller, so trailing empty cells are compared too.
QList<QStringList> readBack(const QString &path, int columns)
{
    auto book = Workbook::open(path);
    book->activateFirstSheet();
    QList<QStringList> out;
    for (int r = book->usedRangeFirstRow(); r <= book->usedRangeLastRow(); ++r) {
        QStringList row;
        for (int c = 1; c <= columns; ++c)
            row << book->cellText(r, c);
        out << row;
    }
    return out;
}

} // namespace

// Each test runs once per file name, and the extension is the one thing that differs between the
// rows.
class TestTableWriter : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("xlsx") << "members.xlsx";
        QTest::newRow("csv") << "members.csv";
    }
    void roundTrip()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        TableWriter w(path, kHeader, QStringLiteral("会员"));
        for (const QStringList &r : kRows)
            w.addRow(r);
        QVERIFY(!QFile::exists(path));  // nothing at the name until the file is whole
        w.finish();
        QCOMPARE(readBack(path, 4), QList<QStringList>{kHeader} + kRows);
        // Hidden files are listed as well, so a temporary file left beside the result would fail
        // the comparison.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    // Given up before finish, or refused: an older file stays as it was, nothing else appears.
    void failureLeavesTheOldFile_data() { roundTrip_data(); }
    void failureLeavesTheOldFile()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        {
            // The writer leaves this scope without finish(), so its destructor has to give up the
            // export.
            TableWriter w(path, kHeader, QStringLiteral("会员"));
            w.addRow(kRows[0]);
        }
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});

        // The folder doesn't exist. Construction and finish() both stand inside the try, so the
        // error may come from either.
        const QString missing = dir.filePath(QStringLiteral("无此文件夹/") + name);
        try {
            TableWriter w(missing, kHeader, QStringLiteral("会员"));
            w.finish();
            QFAIL("a file in a missing folder was written");
        } catch (const workbook::Error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("无法写入文件")), e.what());
        }
        QVERIFY(!QFile::exists(missing));
    }
};

QTEST_GUILESS_MAIN(TestTableWriter)
#include "test_tablewriter.moc"
