/*
 * Turns the text of a CREATE TABLE statement into a table description for the engine. Regular
 * expressions take the statement apart into head and body, the body is split into parts, and each
 * part becomes a column or adds to the primary key. Other kinds of statement give an empty result,
 * while a CREATE TABLE that does not fit the accepted form throws, so callers must handle both.
 */
#include "ddl.h"

#include "dberror.h"

#include <QRegularExpression>
#include <QStringList>

namespace db::ddl {
namespace {

[[noreturn]] void refuse(const QString& why)
{
    throw Error(QStringLiteral("CREATE TABLE: %1").arg(why));
}

QString unquoted(QString name)
{
    name = name.trimmed();
    // The length check keeps a lone quote from counting as both ends of a pair. [Order Items]
    // becomes Order Items.
    if (name.size() >= 2
        && ((name.front() == '"' && name.back() == '"') || (name.front() == '[' && name.back() == ']')))
        return name.mid(1, name.size() - 2);
    return name;
}

// The parts of a list split at the commas outside parentheses.
QStringList topLevelParts(const QString& text)
{
    // In "a VARCHAR(20), PRIMARY KEY (a, b)" the second comma lies at depth 1, so there are two
    // parts. Empty text or a trailing comma yields an empty part, which the column pattern then
    // refuses.
    QStringList parts;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')')
            --depth;
        else if (text[i] == ',' && depth == 0) {
            parts << text.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    parts << text.mid(start).trimmed();
    return parts;
}

jet::ColumnSpec column(const QString& name, const QString& type, int length)
{
    jet::ColumnSpec c;
    c.name = name.toStdString();
    // Type names compare in upper case, while the refusal below quotes the type as written.
    const QString t = type.toUpper();
    if (t == "INTEGER" || t == "INT" || t == "LONG")
        c.type = jet::Type::Long;
    else if (t == "SMALLINT")
        c.type = jet::Type::Int;
    else if (t == "COUNTER" || t == "AUTOINCREMENT") {
        c.type = jet::Type::Long;
        c.autoNumber = true;
    } else if ((t == "VARCHAR" || t == "TEXT" || t == "CHAR") && length > 0) {
        c.type = jet::Type::Text;
        c.length = uint16_t(length);
    } else if (t == "TEXT" || t == "MEMO" || t == "LONGTEXT")
        c.type = jet::Type::Memo;
    else if (t == "DATETIME" || t == "TIMESTAMP" || t == "DATE")
        c.type = jet::Type::DateTime;
    else if (t == "BIT" || t == "BOOLEAN" || t == "YESNO")
        c.type = jet::Type::Bool;
    else if (t == "DOUBLE" || t == "FLOAT" || t == "REAL")
        c.type = jet::Type::Double;
    else
        refuse(QStringLiteral("unknown type %1").arg(type));
    return c;
}

}  // namespace

std::optional<CreateTable> parseCreateTable(const QString& sql)
{
    // Captures the IF NOT EXISTS words, the name and the body. The body reaches to the last
    // closing parenthesis, past those of lengths and keys, and may span lines.
    static const QRegularExpression head(
        QStringLiteral(R"(^\s*CREATE\s+TABLE\s+(IF\s+NOT\s+EXISTS\s+)?("[^"]+"|\[[^\]]+\]|\w+)\s*\((.*)\)\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression starts(QStringLiteral(R"(^\s*CREATE\s+TABLE\b)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // This looser test separates a statement of another kind, which is no error, from a CREATE
    // TABLE that cannot be read.
    if (!starts.match(sql).hasMatch())
        return std::nullopt;
    const QRegularExpressionMatch m = head.match(sql);
    if (!m.hasMatch())
        refuse(QStringLiteral("cannot read the statement"));
    CreateTable result;
    result.ifNotExists = !m.captured(1).isEmpty();
    result.spec.name = unquoted(m.captured(2)).toStdString();
    // Captures name, type, length and trailing words. The parentheses take a single number, so
    // DECIMAL(10,2) is refused as unreadable.
    static const QRegularExpression columnDef(
        QStringLiteral(R"(^("[^"]+"|\[[^\]]+\]|\w+)\s+(\w+)\s*(?:\(\s*(\d+)\s*\))?\s*((?:\w|\s)*)$)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tableKey(QStringLiteral(R"(^PRIMARY\s+KEY\s*\((.*)\)$)"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Collects key columns from both forms, PRIMARY KEY after a column and the separate key part,
    // in the order they appear.
    std::vector<std::string> key;
    for (const QString& part : topLevelParts(m.captured(3))) {
        if (const auto k = tableKey.match(part); k.hasMatch()) {
            for (const QString& name : k.captured(1).split(','))
                key.push_back(unquoted(name).toStdString());
            continue;
        }
        const QRegularExpressionMatch c = columnDef.match(part);
        if (!c.hasMatch())
            refuse(QStringLiteral("cannot read the column %1").arg(part));
        // Without a length the capture is empty and toInt gives 0, which column() treats as no
        // length.
        result.spec.columns.push_back(column(unquoted(c.captured(1)), c.captured(2), c.captured(3).toInt()));
        // Collapses runs of spaces and line breaks, so the words can be compared as plain text.
        const QString extra = c.captured(4).simplified().toUpper();
        if (extra.contains(QLatin1String("PRIMARY KEY")))
            key.push_back(result.spec.columns.back().name);
        else if (!extra.isEmpty() && extra != QLatin1String("NOT NULL") && extra != QLatin1String("NULL"))
            refuse(QStringLiteral("cannot read %1").arg(extra));
    }
    // A table without key columns gets no index. Otherwise one unique index holds them all, so a
    // key of a and b is one index over two columns.
    if (!key.empty()) {
        jet::IndexSpec index;
        index.name = "PrimaryKey";
        index.columns = key;
        index.primaryKey = true;
        index.unique = true;
        result.spec.indexes.push_back(index);
    }
    return result;
}

}  // namespace db::ddl
