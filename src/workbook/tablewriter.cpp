/*
 * Streams a table of texts to disk row by row, as .xlsx or CSV. The constructor picks a sink by
 * the file name and sends the header through it; addRow and finish pass straight on to that sink.
 * Both sinks build the output under another name and replace the target only in finish, so a
 * writer destroyed earlier leaves the target as it was. The .xlsx sink reaches libxlsxwriter
 * through pointers looked up at run time. No row may follow finish.
 */
#include "tablewriter.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace workbook {

namespace {

// Both values go into one arg call, so a "%2" inside the path stays literal instead of being
// filled with the reason.
QString cannotWrite(const QString &path, const QString &why)
{
    return QStringLiteral("无法写入文件 \"%1\": %2").arg(QDir::toNativeSeparators(path), why);
}

// A CSV field: quoted where it holds a separator, a quote or a line break.
QByteArray csvField(const QString &text)
{
    // Testing bytes is enough: in UTF-8 the codes of these four characters never occur inside a
    // longer character. Inner quotes are doubled before the outer ones are added, so a"b becomes
    // "a""b".
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r'))
        bytes = '"' + bytes.replace("\"", "\"\"") + '"';
    return bytes;
}

// libxlsxwriter and QuaZip each carry a minizip with the same symbol names but not the same
// meaning (QuaZip's opens a QIODevice). Linked into one process, libxlsxwriter's calls land
// in QuaZip's and crash; loaded with its own names ahead of the process's, it keeps its own.
struct XlsxWriterLibrary {
    decltype(&::workbook_new_opt) newOpt = nullptr;
    decltype(&::workbook_add_worksheet) addWorksheet = nullptr;
    decltype(&::worksheet_write_string) writeString = nullptr;
    decltype(&::workbook_close) close = nullptr;
    decltype(&::lxw_strerror) strerror = nullptr;

    static const XlsxWriterLibrary *get()
    {
        // Loaded on first use, once per process; a failed load is remembered too. close stands for
        // the whole set, as load() leaves it null unless all five functions were found.
        static const XlsxWriterLibrary lib = load();
        return lib.close ? &lib : nullptr;
    }

private:
    static XlsxWriterLibrary load()
    {
        XlsxWriterLibrary lib;
        constexpr int flags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
        void *h = dlopen("libxlsxwriter.so." QT_STRINGIFY(LUMORA_XLSXWRITER_SOVERSION), flags);
        if (!h)
            h = dlopen("libxlsxwriter.so", flags);
        if (!h)
            return lib;
        auto sym = [h](auto &fn, const char *name) { fn = reinterpret_cast<std::decay_t<decltype(fn)>>(dlsym(h, name)); return fn != nullptr; };
        if (!(sym(lib.newOpt, "workbook_new_opt") && sym(lib.addWorksheet, "workbook_add_worksheet")
              && sym(lib.writeString, "worksheet_write_string") && sym(lib.strerror, "lxw_strerror")
              && sym(lib.close, "workbook_close")))
            lib.close = nullptr;
        return lib;
    }
};

} // namespace

// The contract of both file kinds: open the output in the constructor, take rows in order, make
// the target appear in finish, and leave it untouched when destroyed without finish.
class TableWriter::Sink {
public:
    virtual ~Sink() = default;
    virtual void addRow(const QStringList &cells) = 0;
    virtual void finish() = 0;
};

namespace {

// QSaveFile collects the rows in a temporary file; commit renames it to the target, and
// destruction without commit throws it away.
class CsvSink : public TableWriter::Sink {
public:
    explicit CsvSink(const QString &path) : path_(path), file_(path)
    {
        if (!file_.open(QIODevice::WriteOnly))
            throw Error(cannotWrite(path_, file_.errorString()));
        file_.write("\xEF\xBB\xBF");
    }
    void addRow(const QStringList &cells) override
    {
        QByteArray line;
        for (qsizetype i = 0; i < cells.size(); ++i)
            line += (i ? "," : "") + csvField(cells[i]);
        line += "\r\n";
        if (file_.write(line) != line.size())
            throw Error(cannotWrite(path_, file_.errorString()));
    }
    void finish() override
    {
        if (!file_.commit())
            throw Error(cannotWrite(path_, file_.errorString()));
    }

private:
    QString path_;
    QSaveFile file_;
};

// libxlsxwriter writes the package at close, to the name it was given: a name beside the
// target, renamed over it once complete, so a failure leaves the old file (or none).
class XlsxSink : public TableWriter::Sink {
public:
    XlsxSink(const QString &path, const QString &sheetName) : path_(path), lib_(XlsxWriterLibrary::get())
    {
        if (!lib_)
            throw Error(cannotWrite(path_, QStringLiteral("系统缺少 .xlsx 写入库 libxlsxwriter,请改存为 .csv")));
        const QFileInfo target(path);
        if (!temp_.isValid())
            throw Error(cannotWrite(path_, QStringLiteral("临时文件夹不可用")));
        // In the target's own folder, so the rename stays within one file system: out.xlsx is
        // built as .out.xlsx.part.
        partial_ = target.absoluteDir().filePath(QStringLiteral(".%1.part").arg(target.fileName()));
        tmpdir_ = QFile::encodeName(temp_.path());
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;  // rows go to a temporary file as they come
        // options holds a bare pointer, so the bytes live in a member, not in a temporary.
        options.tmpdir = tmpdir_.data();
        options.use_zip64 = LXW_TRUE;
        const QByteArray name = QFile::encodeName(partial_);
        book_ = lib_->newOpt(name.constData(), &options);
        if (!book_)
            throw Error(cannotWrite(path_, QStringLiteral("内存不足")));
        sheet_ = lib_->addWorksheet(book_, sheetName.toUtf8().constData());
        if (!sheet_) {
            // The destructor does not run when a constructor throws, so the book has to be
            // released here.
            discard();
            throw Error(cannotWrite(path_, QStringLiteral("工作表名称无效")));
        }
    }
    ~XlsxSink() override { discard(); }
    void addRow(const QStringList &cells) override
    {
        if (row_ >= LXW_ROW_MAX)
            throw Error(cannotWrite(path_, QStringLiteral("行数超过 %1 行的上限").arg(LXW_ROW_MAX)));
        for (int c = 0; c < cells.size(); ++c) {
            const lxw_error e = lib_->writeString(sheet_, row_, lxw_col_t(c), cells[c].toUtf8().constData(), nullptr);
            // An empty text without a format gives the library no cell to write; this code then
            // reports a skipped cell, not a failure.
            if (e != LXW_NO_ERROR && e != LXW_ERROR_NULL_PARAMETER_IGNORED)
                throw Error(cannotWrite(path_, QString::fromUtf8(lib_->strerror(e))));
        }
        // Must only go forward: with constant_memory the library cannot return to a row it has
        // already flushed.
        ++row_;
    }
    void finish() override
    {
        const lxw_error e = lib_->close(book_);
        // close frees the book even when it fails, so the pointer is cleared before anything
        // throws; otherwise the destructor would close it again.
        book_ = nullptr;
        if (e != LXW_NO_ERROR) {
            QFile::remove(partial_);
            throw Error(cannotWrite(path_, QString::fromUtf8(lib_->strerror(e))));
        }
        if (std::rename(QFile::encodeName(partial_).constData(), QFile::encodeName(path_).constData()) != 0) {
            QFile::remove(partial_);
            throw Error(cannotWrite(path_, QString::fromLocal8Bit(std::strerror(errno))));
        }
    }

private:
    // A book never closed is closed into the partial name and removed.
    void discard()
    {
        if (!book_)
            return;
        lib_->close(book_);
        book_ = nullptr;
        QFile::remove(partial_);
    }

    QString path_, partial_;
    const XlsxWriterLibrary *lib_;
    // Still exists during discard(), which the destructor body runs before the members go, so the
    // library finds its temporary files at close.
    QTemporaryDir temp_;
    QByteArray tmpdir_;
    lxw_workbook *book_ = nullptr;
    lxw_worksheet *sheet_ = nullptr;
    lxw_row_t row_ = 0;
};

} // namespace

TableWriter::TableWriter(const QString &path, const QStringList &header, const QString &sheetName)
{
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        sink_ = std::make_unique<XlsxSink>(path, sheetName);
    else
        sink_ = std::make_unique<CsvSink>(path);
    // If this throws, sink_ is already a complete member, and its destructor cleans up the
    // unfinished file.
    sink_->addRow(header);
}

TableWriter::~TableWriter() = default;

QString TableWriter::fileFilter()
{
    return QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)");
}

void TableWriter::addRow(const QStringList &cells)
{
    sink_->addRow(cells);
}

void TableWriter::finish()
{
    sink_->finish();
}

} // namespace workbook
