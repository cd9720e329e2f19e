#pragma once
// Numbers that asked to receive no more messages ("退订号码"), in a table of the main
// database that older database files gain when first needed: the mass send and the single
// message leave them out, and the send list marks them.
#include <QSet>
#include <QString>
#include <QStringList>

#include "sendlist.h"

namespace db {
class Connection;
}

namespace lumora {

// The table, created when missing.
extern const char *const kOptOutTable;
void EnsureOptOutTable(db::Connection &connection);

// The form a number is kept and compared in: blanks trimmed, a leading "+86" or "0086"
// (China's country code) dropped when eleven digits follow.
QString OptOutKey(const QString &tel);
// A text that can be a telephone number: digits, at most one leading "+", 3 to 20 long.
bool LooksLikeTel(const QString &tel);

// Every opt-out number, as OptOutKey gives it; the table is made first when missing.
QSet<QString> LoadOptOut(db::Connection &connection);
// The same without writing anything: empty when the table is missing or cannot be read
// (for marks on the screen only; a send uses LoadOptOut, which reports a failure).
QSet<QString> PeekOptOut(db::Connection &connection);

struct OptOutAdded {
    int added = 0;     // new numbers
    int known = 0;     // already on the list
    int rejected = 0;  // texts that are no telephone number
};
// Adds numbers (one statement each, their disk syncs shared).
OptOutAdded AddOptOut(db::Connection &connection, const QStringList &tels);
// Removes numbers (given as the table keeps them).
void RemoveOptOut(db::Connection &connection, const QStringList &keys);

// `tels` without the opt-out numbers; `skipped` (may be null) counts what was left out.
QStringList WithoutOptOut(const QStringList &tels, const QSet<QString> &optOut, int *skipped);

// The send list's rows, those whose telephone (in column `telColumn`) is an opt-out number
// marked: red, "(退订)" after the number.
class OptOutDelegate : public SendListRowDelegate {
    Q_OBJECT
public:
    OptOutDelegate(int telColumn, QObject *parent);
    void setOptOut(QSet<QString> optOut);
    bool marked(const QModelIndex &index) const;
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    int telColumn_;
    QSet<QString> optOut_;
};

} // namespace lumora
