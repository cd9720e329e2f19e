// Excel 97-2003 workbooks: the BIFF8 record stream "Workbook" (and BIFF5's "Book") of a
// compound file. The globals give the shared strings, the number formats of the cell
// formats and the sheet list; the first worksheet's substream gives the cells.
#include "cfb.h"
#include "sheet.h"

#include <QStringDecoder>

#include <cstring>
#include <map>

namespace workbook {
namespace {

// Turns the record stream of an old Excel compound file into a Sheet of typed cells. Constructing
// the reader extracts the stream and walks the workbook-wide records once, collecting string
// layout, code page, date system, cell formats, shared strings and sheet offsets. firstSheet()
// then jumps to a worksheet's offset and turns its cell records into entries, leaning on that
// collected state, so the globals must have been read first. Every record comes through next().
// Those holding strings are wrapped with their continuations in a RecordReader, whose characters
// go to a sink. Structural damage is thrown as Error.
enum Record : uint16_t {
    kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F, kContinue = 0x003C,
    kCodePage = 0x0042, kBoundSheet = 0x0085, kMulRk = 0x00BD, kMulBlank = 0x00BE, kRString = 0x00D6,
    kXf = 0x00E0, kSst = 0x00FC, kLabelSst = 0x00FD, kBlank = 0x0201, kNumber = 0x0203,
    kLabel = 0x0204, kBoolErr = 0x0205, kString = 0x0207, kRk = 0x027E, kFormat = 0x041E,
    kFormulaOld = 0x0406, kBof = 0x0809, kRecalcId = 0x01C1,
};

[[noreturn]] void damaged(const char *what)
{
    throw Error(QStringLiteral("文件已损坏，不能作为工作簿读取（%1）").arg(QString::fromLatin1(what)));
}

uint16_t u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
double f64(const uint8_t *p)
{
    // Built from the highest byte down, so the result does not depend on the host's byte order;
    // memcpy then reinterprets the bits without alignment or aliasing trouble.
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | p[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Unpacks a number squeezed into 32 bits. Bit 1 chooses a signed 30-bit integer over the top 30
// bits of a double, and bit 0 asks for division by 100. For example 0xC0E7 has both bits set:
// shifted right by 2 it is 12345, so the value is 123.45. 0x3FF00000 has neither and becomes the
// double 1.0.
double rkValue(uint32_t rk)
{
    double d;
    if (rk & 2) {
        d = double(int32_t(rk) >> 2);
    } else {
        const uint64_t bits = uint64_t(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&d, &bits, 8);
    }
    return rk & 1 ? d / 100 : d;
}

// Where a string's characters go: a QString, or the open text of a TextStore.
struct QStringSink {
    QString &out;
    void reserve(uint32_t n) { out.reserve(qsizetype(std::min<uint32_t>(n, 65535))); }
    void wide(const uint8_t *p, size_t n)
    {
        const qsizetype at = out.size();
        out.resize(at + qsizetype(n));
        char16_t *d = reinterpret_cast<char16_t *>(out.data()) + at;
        for (size_t i = 0; i < n; ++i)
            d[i] = u16(p + 2 * i);
    }
    void narrow(const uint8_t *p, size_t n, QStringDecoder *decoder)
    {
        out.append(decoder ? decoder->decode(QByteArrayView(p, qsizetype(n))) : QString::fromLatin1(reinterpret_cast<const char *>(p), qsizetype(n)));
    }
};

// Leaves the text open, since one string may arrive in several runs; readSst() closes or drops it.
struct StoreSink {
    TextStore &out;
    void reserve(uint32_t) {}
    void wide(const uint8_t *p, size_t n)
    {
        // All n units asked for are filled, so nothing has to be handed back to the store.
        char16_t *d = out.room(n);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        std::memcpy(d, p, 2 * n);
#else
        for (size_t i = 0; i < n; ++i)
            d[i] = u16(p + 2 * i);
#endif
    }
    void narrow(const uint8_t *p, size_t n, QStringDecoder *decoder)
    {
        if (decoder) {
            // The decoded length is not known from the byte count in a multi-byte code page, so
            // the text is decoded first and then appended.
            const QString s = decoder->decode(QByteArrayView(p, qsizetype(n)));
            out.append(reinterpret_cast<const char16_t *>(s.utf16()), size_t(s.size()));
            return;
        }
        // Latin-1 bytes equal the first 256 code points, so widening each byte is the whole
        // conversion.
        char16_t *d = out.room(n);
        for (size_t i = 0; i < n; ++i)
            d[i] = p[i];
    }
};

// One record, with the CONTINUE records that follow it: the parts are kept apart because a
// string's characters that go on in a CONTINUE record begin there with a new flags byte.
class RecordReader {
public:
    // Borrowed bytes: the pointers lead into the reader's stream, which must stay unchanged while
    // a RecordReader is in use.
    struct Part { const uint8_t *data; size_t size; };
    std::vector<Part> parts;

    // Becomes true only once the position has moved past the last part. Right after the last byte
    // is read it is still false while leftInPart() is already 0; the next byte() settles, finds
    // the end and throws.
    bool atEnd() const { return part_ >= parts.size(); }
    size_t leftInPart() const { return atEnd() ? 0 : parts[part_].size - pos_; }

    uint8_t byte()
    {
        if (part_ < parts.size() && pos_ < parts[part_].size)
            return parts[part_].data[pos_++];
        settle();
        if (atEnd())
            damaged("record cut short");
        return parts[part_].data[pos_++];
    }
    // A value may straddle two parts, its low byte ending one and its high byte starting the next;
    // byte() then fetches each half.
    uint16_t word()
    {
        if (part_ < parts.size() && pos_ + 2 <= parts[part_].size) {
            pos_ += 2;
            return u16(parts[part_].data + pos_ - 2);
        }
        const uint8_t a = byte();
        return uint16_t(a | byte() << 8);
    }
    // The low word is read in a statement of its own because the order in which operands of | are
    // evaluated is not fixed.
    uint32_t dword() { const uint32_t a = word(); return a | uint32_t(word()) << 16; }
    // Crosses part borders without expecting a flags byte, unlike chars(). With 4 bytes left, a
    // skip of 10 takes 4 here and 6 from the next part.
    void skip(uint64_t n)
    {
        while (n > 0) {
            settle();
            if (atEnd())
                damaged("record cut short");
            const size_t k = size_t(std::min<uint64_t>(n, leftInPart()));
            pos_ += k;
            n -= k;
        }
    }
    // `count` characters, one or two bytes each; each CONTINUE part restates the width.
    template <typename Sink>
    void chars(uint32_t count, bool wide, QStringDecoder *narrow, Sink &&out)
    {
        out.reserve(count);
        while (count > 0) {
            // Must not go through settle(), which would take the flags byte for a character. The
            // test also covers a string whose header ended exactly at the border. With 10 wide
            // characters due and 8 bytes left, 4 are read here; if the next part's flags have bit
            // 0 clear, the other 6 take one byte each. A string that ends at the border leaves the
            // loop first, so no flags byte is consumed for it.
            if (leftInPart() == 0) {
                ++part_;
                pos_ = 0;
                if (atEnd())
                    damaged("string cut short");
                wide = parts[part_].data[pos_++] & 1;
            }
            const uint8_t *p = parts[part_].data + pos_;
            if (wide) {
                // An odd byte left at the end of a part gives n = 0. Throwing then also keeps the
                // loop from spinning without progress.
                const size_t n = std::min<size_t>(count, leftInPart() / 2);
                if (n == 0)
                    damaged("character split between records");
                out.wide(p, n);
                pos_ += 2 * n;
                count -= uint32_t(n);
            } else {
                const size_t n = std::min<size_t>(count, leftInPart());
                out.narrow(p, n, narrow);
                pos_ += n;
                count -= uint32_t(n);
            }
        }
    }

private:
    // Moves to the next part when this one is used up (not inside a string).
    void settle()
    {
        // A loop rather than a single step, so that empty parts are passed over too.
        while (!atEnd() && pos_ >= parts[part_].size) {
            ++part_;
            pos_ = 0;
        }
    }
    size_t part_ = 0;
    size_t pos_ = 0;
};

class XlsReader : public Reader {
public:
    explicit XlsReader(const QByteArray &file) : file_(file)
    {
        CompoundFile cf(file_);
        // "Workbook" is tried first, so it wins in a file that holds both streams.
        if (!cf.readStream(QStringLiteral("Workbook"), stream_) && !cf.readStream(QStringLiteral("Book"), stream_)) {
            // A password-protected .xlsx is itself wrapped in a compound file, so it can arrive
            // here and deserves the password message rather than "not a workbook".
            if (cf.hasStream(QStringLiteral("EncryptedPackage")))
                throw Error(QStringLiteral("工作簿有密码保护，不能读取：请先在 Excel 中取消密码"));
            throw Error(QStringLiteral("文件不是 Excel 工作簿（没有工作簿数据）"));
        }
        readGlobals();
    }

    // Takes the first entry of type 0 in the order of the sheet records. Visibility is not looked
    // at, so a hidden worksheet can be the one returned.
    Sheet firstSheet() override
    {
        for (const SheetEntry &s : sheets_)
            if (s.type == 0)
                return readSheet(s.offset);
        throw Error(QStringLiteral("工作簿中没有工作表"));
    }

private:
    struct SheetEntry { uint32_t offset; uint8_t type; };

    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(stream_.constData()); }
    size_t size() const { return size_t(stream_.size()); }

    // The record at `pos`: its type and body, `pos` moved past it. False at the stream's end.
    bool next(size_t &pos, uint16_t &type, const uint8_t *&body, size_t &length) const
    {
        // Fewer than four bytes left is an ordinary end, and `pos` stays put; a header whose body
        // does not fit is damage. Once this returns true, `length` bytes at `body` are readable,
        // but handlers must still check that the length suffices for their fields.
        if (pos + 4 > size())
            return false;
        type = u16(data() + pos);
        length = u16(data() + pos + 2);
        if (pos + 4 + length > size())
            damaged("record past the end of the stream");
        body = data() + pos + 4;
        pos += 4 + length;
        return true;
    }

    // The record at `body` together with the CONTINUE records that follow (at `pos`).
    RecordReader continued(const uint8_t *body, size_t length, size_t &pos) const
    {
        RecordReader r;
        r.parts.push_back({body, length});
        uint16_t type;
        const uint8_t *b;
        size_t len;
        // Looks ahead on a copy: `pos` advances only over CONTINUE records, so the first record of
        // another type is still there for the caller's loop.
        size_t p = pos;
        while (next(p, type, b, len) && type == kContinue) {
            r.parts.push_back({b, len});
            pos = p;
        }
        return r;
    }

    template <typename Sink>
    void unicodeString(RecordReader &r, bool shortLength, Sink &&out)
    {
        // BIFF5 strings are just a length and bytes in the workbook's code page, with no flags
        // byte.
        if (!biff8_) {
            const uint32_t n = shortLength ? r.byte() : r.word();
            r.chars(n, false, narrow_.get(), out);
            return;
        }
        const uint32_t n = shortLength ? r.byte() : r.word();
        const uint8_t flags = r.byte();
        uint32_t runs = 0, ext = 0;
        // The optional counts come in this order, before the characters, while the data they
        // measure lies after them. Flags 0x0D, for example, mean wide characters with both counts
        // present.
        if (flags & 0x08)
            runs = r.word();
        if (flags & 0x04)
            ext = r.dword();
        // No decoder here: one-byte characters in BIFF8 are UTF-16 units with the zero high byte
        // left out, not code page text.
        r.chars(n, flags & 1, nullptr, out);
        // Shared strings lie back to back, so without this skip the next one would start inside
        // this one's extras. The sum is 64-bit because `ext` alone can fill 32 bits.
        r.skip(uint64_t(runs) * 4 + ext);  // formatting runs and phonetic data
    }

    QString unicodeString(RecordReader &r, bool shortLength)
    {
        QString s;
        unicodeString(r, shortLength, QStringSink{s});
        return s;
    }

    void readGlobals()
    {
        size_t pos = 0;
        uint16_t type;
        const uint8_t *b;
        size_t len;
        if (!next(pos, type, b, len) || type != kBof || len < 4)
            throw Error(QStringLiteral("文件不是可读的 Excel 97-2003 工作簿（版本不支持或已损坏）"));
        const uint16_t version = u16(b);
        biff8_ = version == 0x0600;
        if (!biff8_ && version != 0x0500)
            throw Error(QStringLiteral("不支持这个版本的 Excel 工作簿，请另存为 Excel 97-2003 格式"));
        // A default for BIFF5 texts, in force until a code page record replaces it.
        if (!biff8_)
            setCodePage(1252);
        while (next(pos, type, b, len)) {
            if (type == kEof)
                break;
            switch (type) {
            case kFilePass:
                // Stops at once, since the record bodies after this one are encrypted and would be
                // read as nonsense.
                throw Error(QStringLiteral("工作簿有密码保护，不能读取：请先在 Excel 中取消密码"));
            case kCodePage:
                if (len >= 2 && !biff8_)
                    setCodePage(u16(b));
                break;
            case kDateMode:
                if (len >= 2)
                    date1904_ = u16(b) == 1;
                break;
            case kBoundSheet:
                // The offset counts from the start of the stream and is used unchanged by
                // readSheet().
                if (len >= 6)
                    sheets_.push_back({u32(b), b[5]});
                break;
            case kXf:
                // Cells name a format by its position in this list, so the records' order must be
                // kept.
                if (len >= 4)
                    xfFormat_.push_back(u16(b + 2));
                break;
            case kFormat:
                // `pos` is moved past the CONTINUE records as well, so the loop goes on behind
                // them.
                readFormat(continued(b, len, pos));
                break;
            case kSst:
                readSst(continued(b, len, pos));
                break;
            case kRecalcId:
                calculated_ = true;
                break;
            default:
                break;
            }
        }
    }

    void setCodePage(uint16_t cp)
    {
        QByteArray name;
        switch (cp) {
        case 936: name = "GBK"; break;
        case 950: name = "Big5"; break;
        case 932: name = "Shift_JIS"; break;
        case 949: name = "windows-949"; break;
        case 1200: name = "UTF-16LE"; break;
        case 367: case 20127: name = "US-ASCII"; break;
        case 10000: case 32768: name = "macintosh"; break;
        case 32769: name = "windows-1252"; break;
        // Numbers from 874 to 1258 not listed above become a Windows name, 1251 giving
        // "windows-1251"; anything else falls back to 1252.
        default: name = cp >= 874 && cp <= 1258 ? "windows-" + QByteArray::number(cp) : "windows-1252"; break;
        }
        narrow_ = std::make_unique<QStringDecoder>(name.constData());
        if (!narrow_->isValid())
            narrow_.reset();  // Latin-1
    }

    void readFormat(RecordReader r)
    {
        const uint16_t id = r.word();
        // The length of a format code is one byte in BIFF5 and two in BIFF8.
        const QString code = unicodeString(r, !biff8_);
        dateFormats_[id] = isDateFormatCode(code);
    }

    void readSst(RecordReader r)
    {
        r.dword();  // references
        const uint32_t unique = r.dword();
        if (!sst_)
            sst_ = std::make_shared<TextStore>();
        TextStore &sst = *sst_;
        // The count comes from the file, so the room reserved for it is capped at 1,048,576 texts;
        // the loop itself may go beyond that.
        sst.reserve(sst.size() + std::min<uint32_t>(unique, 1u << 20), 0);
        for (uint32_t i = 0; i < unique; ++i) {
            if (r.atEnd() || (r.leftInPart() == 0 && r.parts.empty()))
                break;
            try {
                unicodeString(r, false, StoreSink{sst});
                sst.close();
            } catch (const Error &) {
                // Fewer strings than announced: the cells that name a missing one fail below.
                sst.drop();
                break;
            }
        }
    }

    // Whether each cell format shows dates, worked out once for all cells of the sheet.
    void findDateFormats()
    {
        // Run after the globals are complete, so it does not matter whether a format code was
        // stored before or after the cell formats using it.
        xfDate_.resize(xfFormat_.size());
        for (size_t xf = 0; xf < xfFormat_.size(); ++xf) {
            const uint16_t id = xfFormat_[xf];
            const auto it = dateFormats_.find(id);
            // A format code given in the file takes precedence over the meaning of the bare id.
            xfDate_[xf] = it != dateFormats_.end() ? it->second : isDateFormatId(id);
        }
    }

    bool isDate(uint16_t xf) const
    {
        // A cell naming a format that does not exist is treated as a plain number.
        return xf < xfDate_.size() && xfDate_[xf];
    }

    void number(Sheet &sheet, uint16_t row, uint16_t col, uint16_t xf, double value) const
    {
        sheet.add(row, col, isDate(xf) ? CellKind::Date : CellKind::Number, value);
    }

    Sheet readSheet(uint32_t offset)
    {
        Sheet sheet;
        sheet.date1904 = date1904_;
        sheet.shared = sst_;
        // Has to precede the first cell: number() asks isDate(), which answers false for
        // everything while the table is empty.
        findDateFormats();
        // Room for the cells at once (a cell record takes 10 bytes or more; what is not
        // used of it is never touched).
        if (offset < size())
            sheet.cells.reserve(std::min<size_t>((size() - offset) / 10 + 16, kMaxCells));
        // Zero without a shared string table, so that any cell naming a shared string is reported
        // as damage.
        const size_t sstCount = sst_ ? sst_->size() : 0;
        size_t pos = offset;
        uint16_t type;
        const uint8_t *b;
        size_t len;
        if (!next(pos, type, b, len) || type != kBof)
            damaged("sheet not found");
        // Starts at 1 for the BOF just read. An embedded chart raises it to 2 and its EOF brings
        // it back; records in between are ignored, and the sheet's own EOF brings it to 0.
        int depth = 1;
        bool pendingString = false;  // a formula's text result follows in a STRING record
        uint16_t pendingRow = 0, pendingCol = 0;
        while (depth > 0) {
            if (!next(pos, type, b, len))
                damaged("sheet cut short");
            if (type == kBof) {
                ++depth;  // an embedded chart's substream
                continue;
            }
            if (type == kEof) {
                --depth;
                continue;
            }
            if (depth > 1)
                continue;
            // The three types listed may stand between a formula and its STRING record without
            // ending the wait, and so may records shorter than four bytes.
            if (type != kString && len >= 4 && pendingString && type != 0x04BC && type != 0x0221 && type != 0x0236)
                pendingString = false;  // no text followed: the cell stays as written
            // Read ahead of the switch because the cell records share this start; for other types
            // the two values are meaningless and go unused.
            const uint16_t row = len >= 2 ? u16(b) : 0;
            const uint16_t col = len >= 4 ? u16(b + 2) : 0;
            switch (type) {
            case kNumber:
                if (len >= 14)
                    number(sheet, row, col, u16(b + 4), f64(b + 6));
                break;
            case kRk:
                if (len >= 10)
                    number(sheet, row, col, u16(b + 4), rkValue(u32(b + 6)));
                break;
            case kMulRk:
                // After row and first column come groups of six bytes, a format and a packed
                // number, then two closing bytes that are no group. A length of 18 gives two
                // cells: the groups end at 10 and 16, and 16 is the limit. Requiring at least 6
                // keeps `len - 2` from wrapping around.
                for (size_t i = 0; len >= 6 && 4 + 6 * i + 6 <= len - 2; ++i)
                    number(sheet, row, uint16_t(col + i), u16(b + 4 + 6 * i), rkValue(u32(b + 6 + 6 * i)));
                break;
            case kBlank:
                if (len >= 6)
                    sheet.add(row, col, CellKind::Blank);
                break;
            case kMulBlank:
                // The same shape with two-byte groups holding only a format: a length of 12 gives
                // three blanks.
                for (size_t i = 0; len >= 6 && 4 + 2 * i + 2 <= len - 2; ++i)
                    sheet.add(row, uint16_t(col + i), CellKind::Blank);
                break;
            case kLabelSst:
                if (len >= 10) {
                    const uint32_t index = u32(b + 6);
                    if (index >= sstCount)
                        damaged("shared string missing");
                    // Stores only the index; kSharedText marks it as pointing into `sheet.shared`
                    // rather than the sheet's own texts.
                    sheet.addTextIndex(row, col, index, kSharedText);
                }
                break;
            case kLabel:
            case kRString:
                if (len >= 8) {
                    RecordReader r = continued(b + 6, len - 6, pos);
                    sheet.addText(row, col, unicodeString(r, false));
                }
                break;
            case kBoolErr:
                // b[7] tells whether b[6] is an error code or a truth value.
                if (len >= 8)
                    sheet.add(row, col, b[7] ? CellKind::Error : CellKind::Boolean, 0, b[6]);
                break;
            case kFormula:
            case kFormulaOld:
                if (len >= 20)
                    pendingString = formula(sheet, row, col, b);
                pendingRow = row;
                pendingCol = col;
                break;
            case kString:
                if (pendingString) {
                    RecordReader r = continued(b, len, pos);
                    // Uses the remembered position, since a STRING record carries no row or
                    // column; formula() has already entered an empty text there.
                    sheet.addText(pendingRow, pendingCol, unicodeString(r, false));
                    pendingString = false;
                }
                break;
            default:
                break;
            }
        }
        sheet.finish();
        return sheet;
    }

    // The cached result of a formula; true when it is a text that a STRING record brings.
    bool formula(Sheet &sheet, uint16_t row, uint16_t col, const uint8_t *b) const
    {
        const uint8_t *v = b + 6;
        // The eight result bytes are a double unless the top two are 0xFFFF. A double with those
        // bits would be NaN, so no ordinary number is mistaken for a marker.
        if (u16(v + 6) != 0xFFFF) {
            number(sheet, row, col, u16(b + 4), f64(v));
            return false;
        }
        // The first byte now gives the kind and the third the value: 01 00 01 00 00 00 FF FF is
        // the Boolean TRUE.
        switch (v[0]) {
        case 0:
            sheet.addText(row, col, QString());  // until its STRING record
            return true;
        case 1: sheet.add(row, col, CellKind::Boolean, 0, v[2]); break;
        case 2: sheet.add(row, col, CellKind::Error, 0, v[2]); break;
        case 3:
            // An empty text: the result of ="" from a program that calculates, but also
            // what a writer that calculates nothing (xlwt) puts in every formula's place.
            if (calculated_)
                sheet.addText(row, col, QString());
            else
                sheet.add(row, col, CellKind::NoResult);
            break;
        default: sheet.addText(row, col, QString()); break;
        }
        return false;
    }

    QByteArray file_;    // kept: the stream may be a view of its bytes
    QByteArray stream_;
    bool biff8_ = true;
    bool date1904_ = false;
    bool calculated_ = false;  // a RECALCID record: written by a program that calculates formulas
    // Null for BIFF8 and for a code page Qt has no decoder for; one-byte text is then read as
    // Latin-1.
    std::unique_ptr<QStringDecoder> narrow_;
    std::vector<SheetEntry> sheets_;
    std::vector<uint16_t> xfFormat_;
    std::map<uint16_t, bool> dateFormats_;
    // Parallel to xfFormat_, filled by findDateFormats().
    std::vector<uint8_t> xfDate_;
    // Shared with each Sheet handed out, which may therefore outlive the reader; null when the
    // workbook has no such table.
    std::shared_ptr<TextStore> sst_;
};

} // namespace

// The globals are read before this returns, so a password or an unsupported version throws here,
// while damage in the cells shows only in firstSheet().
std::unique_ptr<Reader> openXls(const QByteArray &file)
{
    return std::make_unique<XlsReader>(file);
}

} // namespace workbook
