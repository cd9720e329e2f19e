/*
 * Turns a byte buffer into XML tokens by moving one pointer, p_, forward through it. next() stops
 * past each tag or run of text and leaves views of the name, attributes or text in members, which
 * attribute() and attributes() then read for the latest tag. elementText(), elementBytes() and
 * skipElement() go on from a start tag just returned and leave p_ past its end tag. The views
 * point into the caller's buffer, so it must outlive the scanner and whatever was taken from it.
 */
#include "xmlscan.h"

#include "workbook.h"

#include <cstring>

namespace workbook {
namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The same set of bytes as the table below: next() cuts names with the table and skipElement()
// checks them with this, so a change to one must be made in both.
bool isNameEnd(char c)
{
    return isSpace(c) || c == '>' || c == '/' || c == '=';
}

// Where a name ends, looked up at once in the hot loop of a tag.
struct ByteClasses {
    bool nameEnd[256] = {};
    constexpr ByteClasses()
    {
        for (unsigned char c : {' ', '\t', '\n', '\r', '>', '/', '='})
            nameEnd[c] = true;
    }
};
constexpr ByteClasses kBytes;

// Names are a few bytes long: compared in line rather than by a call of memcmp.
bool sameName(const char *a, const char *b, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

QByteArrayView localName(QByteArrayView qualified)
{
    const char *b = qualified.data();
    // Searched from the back, so the last colon counts: "x:row" gives "row".
    for (const char *q = b + qualified.size(); q > b; --q)
        if (q[-1] == ':')
            return QByteArrayView(q, b + qualified.size() - q);
    return qualified;
}

const char *find(const char *p, const char *end, const char *what)
{
    const size_t n = std::strlen(what);
    for (; p + n <= end; ++p) {
        // The first byte is searched for in bulk and the rest compared only there; `what` must not
        // be empty, as its first byte is read.
        p = static_cast<const char *>(std::memchr(p, what[0], size_t(end - p)));
        if (!p || p + n > end)
            return nullptr;
        if (std::memcmp(p, what, n) == 0)
            return p;
    }
    return nullptr;
}

void appendCode(QString &out, uint code)
{
    // Zero, values past the Unicode range and lone surrogate halves are refused.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
        return;  // no character: left out
    // QString holds UTF-16, so a code above 0xFFFF takes two units: 0x1F600 becomes 0xD83D,
    // 0xDE00.
    if (code > 0xFFFF) {
        out.append(QChar::highSurrogate(code));
        out.append(QChar::lowSurrogate(code));
    } else {
        out.append(QChar(char16_t(code)));
    }
}

} // namespace

XmlScan::XmlScan(QByteArrayView xml) : p_(xml.data()), end_(xml.data() + xml.size()) {}

void XmlScan::damaged(const char *what) const
{
    throw Error(QStringLiteral("文件已损坏，不能作为工作簿读取（XML: %1）").arg(QString::fromLatin1(what)));
}

XmlScan::Token XmlScan::next()
{
    cdata_ = false;
    for (;;) {
        // p_ stays at the end, so further calls return End again.
        if (p_ >= end_)
            return End;
        if (*p_ != '<') {
            // Text runs to the next '<' or to the end of the input. A comment or CDATA section
            // splits it, so one element can give several Text tokens.
            const char *stop = scan::findAny<'<'>(p_, end_);
            text_ = QByteArrayView(p_, stop - p_);
            p_ = stop;
            return Text;
        }
        // Comments and CDATA are tested before the general "<!" case because they may contain '>',
        // which would end that case too early.
        if (end_ - p_ >= 4 && std::memcmp(p_, "<!--", 4) == 0) {
            const char *e = find(p_ + 4, end_, "-->");
            if (!e)
                damaged("comment");
            p_ = e + 3;
            continue;
        }
        if (end_ - p_ >= 9 && std::memcmp(p_, "<![CDATA[", 9) == 0) {
            const char *e = find(p_ + 9, end_, "]]>");
            if (!e)
                damaged("CDATA");
            text_ = QByteArrayView(p_ + 9, e - (p_ + 9));
            cdata_ = true;
            p_ = e + 3;
            return Text;
        }
        if (end_ - p_ >= 2 && (p_[1] == '?' || p_[1] == '!')) {
            const char *e = static_cast<const char *>(std::memchr(p_, '>', size_t(end_ - p_)));
            if (!e)
                damaged("declaration");
            p_ = e + 1;
            continue;
        }
        break;
    }
    const bool closing = end_ - p_ >= 2 && p_[1] == '/';
    const char *n = p_ + (closing ? 2 : 1);
    const char *ne = n;
    // The cast matters: bytes of non-ASCII names are negative where char is signed and would index
    // before the table.
    while (ne < end_ && !kBytes.nameEnd[uint8_t(*ne)])
        ++ne;
    if (ne == n || ne >= end_)
        damaged("tag");
    qname_ = QByteArrayView(n, ne - n);
    name_ = localName(qname_);
    // The tag's end: the first '>' outside a quoted attribute value.
    bool unclosedValue = false;
    const char *q = scan::tagClose(ne, end_, &unclosedValue);
    if (q >= end_)
        damaged(unclosedValue ? "attribute" : "tag");
    // For `<c r="A1"/>` the slash is cut off and attrs_ is ` r="A1"`; for `<c>` q equals ne and
    // there is no byte to look at. A self-closed element gives a StartElement and no EndElement,
    // so code that counts depth must check selfClosing_.
    selfClosing_ = !closing && q > ne && q[-1] == '/';
    attrs_ = QByteArrayView(ne, (selfClosing_ ? q - 1 : q) - ne);
    p_ = q + 1;
    return closing ? EndElement : StartElement;
}

QByteArrayView XmlScan::attribute(QByteArrayView wanted) const
{
    QByteArrayView value;
    attributes({wanted}, &value);
    return value;
}

void XmlScan::attributes(std::initializer_list<QByteArrayView> wanted, QByteArrayView *values) const
{
    // `values` needs room for one view per wanted name. Null marks a slot as not yet filled, so
    // leftovers from an earlier tag must go first.
    for (size_t i = 0; i < wanted.size(); ++i)
        values[i] = {};
    size_t found = 0;
    const char *a = attrs_.data();
    const char *e = a + attrs_.size();
    while (a < e && found < wanted.size()) {
        while (a < e && isSpace(*a))
            ++a;
        const char *n = a;
        while (a < e && *a != '=' && !isSpace(*a))
            ++a;
        // The prefix is dropped, so `r:id` answers to "id"; if a tag has both, the one written
        // first wins.
        const QByteArrayView name = localName(QByteArrayView(n, a - n));
        while (a < e && isSpace(*a))
            ++a;
        // Malformed attributes end the search without an error; names not found by then stay null.
        if (a >= e || *a != '=')
            return;
        ++a;
        while (a < e && isSpace(*a))
            ++a;
        if (a >= e || (*a != '"' && *a != '\''))
            return;
        const char quote = *a++;
        const char *v = a;
        a = quote == '"' ? scan::findAny<'"'>(a, e) : scan::findAny<'\''>(a, e);
        if (a >= e)
            return;
        size_t i = 0;
        for (const QByteArrayView w : wanted) {
            if (values[i].isNull() && name.size() == w.size() && sameName(name.data(), w.data(), name.size())) {
                // An empty value, `r=""`, still gets a non-null pointer with size 0, which tells
                // it apart from an absent attribute.
                values[i] = QByteArrayView(v, a - v);
                ++found;
                break;
            }
            ++i;
        }
        ++a;
    }
}

QString XmlScan::elementText()
{
    QString out;
    walkElement(&out);
    return out;
}

void XmlScan::walkElement(QString *text)
{
    // No end tag will come for this element; reading on would swallow the parent's content.
    if (selfClosing_)
        return;
    int depth = 1;
    while (depth > 0) {
        switch (next()) {
        case StartElement:
            if (!selfClosing_)
                ++depth;
            break;
        case EndElement:
            --depth;
            break;
        case Text:
            // CDATA is literal, so "&lt;" inside it stays four characters, while in ordinary text
            // it becomes '<'.
            if (text)
                *text += cdata_ ? QString::fromUtf8(text_) : decode(text_);
            break;
        case End:
            damaged("element not closed");
        }
    }
}

QByteArray XmlScan::elementBytes()
{
    if (selfClosing_)
        return QByteArray();
    const char *save = p_;
    // The quick way needs exactly one text run without '&', followed directly by an end tag.
    if (next() == Text && !cdata_ && !text_.contains('&')) {
        const QByteArrayView plain = text_;
        // The array refers to the scanned buffer without copying or owning it, and has no
        // terminating zero of its own.
        if (next() == EndElement)
            return QByteArray::fromRawData(plain.data(), plain.size());
    }
    p_ = save;  // anything else: the general way
    // The trial may have read a self-closed child such as `<b/>`, which set this flag; left set,
    // walkElement() would return at once with no text.
    selfClosing_ = false;
    return elementText().toUtf8();
}

void XmlScan::skipElement()
{
    if (selfClosing_)
        return;
    // Straight to the matching end tag, looking only at tags of the same name (formatting
    // runs, formulas: nothing inside them is read).
    int depth = 1;
    const char *q = p_;
    const qsizetype n = qname_.size();
    auto named = [&](const char *at) {  // `at` starts the name: is it this one, whole?
        // The byte after the name must end it, or `<row>` would count as `<r>`. The comparison
        // uses the name with its prefix, as the raw bytes have it.
        return end_ - at > n && sameName(at, qname_.data(), n) && isNameEnd(at[n]);
    };
    while (depth > 0) {
        const char *lt = scan::findAny<'<'>(q, end_);
        if (lt >= end_ || end_ - lt < 2)
            damaged("element not closed");
        const bool closing = lt[1] == '/';
        const char *name = lt + (closing ? 2 : 1);
        if (!named(name)) {
            q = lt + 1;
            continue;
        }
        const char *gt = scan::findAny<'>'>(name, end_);
        if (gt >= end_)
            damaged("tag");
        if (closing)
            --depth;
        else if (gt[-1] != '/')
            ++depth;
        q = gt + 1;
    }
    p_ = q;
}

QString XmlScan::decode(QByteArrayView raw)
{
    if (!raw.contains('&'))
        return QString::fromUtf8(raw);
    QString out;
    out.reserve(raw.size());
    qsizetype i = 0;
    while (i < raw.size()) {
        const qsizetype amp = raw.indexOf('&', i);
        if (amp < 0) {
            out += QString::fromUtf8(raw.sliced(i));
            break;
        }
        // Cutting at '&' is sound in UTF-8, since an ASCII byte never occurs inside a longer
        // sequence.
        out += QString::fromUtf8(raw.sliced(i, amp - i));
        const qsizetype semi = raw.indexOf(';', amp);
        // At most 11 bytes may stand between '&' and ';'. In "AT&T" no ';' follows, so the '&' is
        // kept and reading resumes at the second T.
        if (semi < 0 || semi - amp > 12) {
            out += QLatin1Char('&');  // a bare ampersand, kept as written
            i = amp + 1;
            continue;
        }
        const QByteArrayView ent = raw.sliced(amp + 1, semi - amp - 1);
        if (ent == "lt")
            out += QLatin1Char('<');
        else if (ent == "gt")
            out += QLatin1Char('>');
        else if (ent == "amp")
            out += QLatin1Char('&');
        else if (ent == "quot")
            out += QLatin1Char('"');
        else if (ent == "apos")
            out += QLatin1Char('\'');
        else if (ent.startsWith('#')) {
            bool ok = false;
            // "&#65;" and "&#x41;" both give 'A'. The size test keeps ent[1] in range for a bare
            // "&#;", whose empty number fails to parse and adds nothing.
            const uint code = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X') ? ent.sliced(2).toUInt(&ok, 16) : ent.sliced(1).toUInt(&ok, 10);
            if (ok)
                appendCode(out, code);
        } else {
            out += QString::fromUtf8(raw.sliced(amp, semi - amp + 1));  // unknown: as written
        }
        // Going on past the ';' decodes each reference once: "&amp;lt;" becomes "&lt;", not '<'.
        i = semi + 1;
    }
    return out;
}

} // namespace workbook
