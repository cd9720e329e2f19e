#pragma once
// A small pull scanner for the two bulk parts of an .xlsx package, the worksheet and the
// shared strings: machine-written XML of one shape, megabytes long, where Qt's stream reader
// (about 30 MB/s here) would take most of an import's time. Elements, attributes, text,
// the five named entities, character references, CDATA, comments and processing
// instructions; no DTD. Every read is bounds-checked; damage throws workbook::Error.
#include <QByteArrayView>
#include <QString>

#include <cstring>
#include <initializer_list>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace workbook {

namespace scan {

// The first byte at or after p that is `a` (or `b` or `c`), else `end`: sixteen bytes a step,
// and inline, because the distances in a tag are short and a call of memchr for each one
// costs more than the search.
template <char a, char b = a, char c = a>
inline const char *findAny(const char *p, const char *end)
{
#ifdef __SSE2__
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hit = _mm_cmpeq_epi8(v, va);
        if (b != a)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, vb));
        if (c != a)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, vc));
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; p < end; ++p)
        if (*p == a || *p == b || *p == c)
            return p;
    return end;
}

// The first '>' at or after p outside a "-quoted value (p itself outside one), else `end`;
// null where a '-quoted value begins first: the caller then walks that tag's quotes one by
// one. Sixteen bytes a step, the quoted stretches found by a running parity of the quotes.
inline const char *tagEnd(const char *p, const char *end)
{
    bool inside = false;
#ifdef __SSE2__
    const __m128i gt = _mm_set1_epi8('>'), dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\'');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, dq)));
        // Bit i set where byte i lies within a quoted value (its opening quote included).
        unsigned within = quotes;
        within ^= within << 1;
        within ^= within << 2;
        within ^= within << 4;
        within ^= within << 8;
        within = (within ^ (inside ? 0xFFFFu : 0u)) & 0xFFFFu;
        const unsigned ends = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, gt))) & ~within;
        const unsigned singles = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sq))) & ~within;
        if (singles && (!ends || __builtin_ctz(singles) < __builtin_ctz(ends)))
            return nullptr;
        if (ends)
            return p + __builtin_ctz(ends);
        inside ^= (__builtin_popcount(quotes) & 1) != 0;
    }
#endif
    for (; p < end; ++p) {
        if (*p == '"')
            inside = !inside;
        else if (!inside && *p == '>')
            return p;
        else if (!inside && *p == '\'')
            return nullptr;
    }
    return end;
}

// A tag's end from p (outside a quoted value): the first '>' outside quoted values, else
// `end`, with `unclosedValue` set where a quoted value runs to `end`. The search above, and
// where it gives up (a '-quoted value), the quotes walked one by one.
inline const char *tagClose(const char *p, const char *end, bool *unclosedValue = nullptr)
{
    if (const char *gt = tagEnd(p, end); gt && gt < end)
        return gt;
    for (;;) {
        p = findAny<'>', '"', '\''>(p, end);
        if (p >= end || *p == '>')
            return p;
        const char *close = *p == '"' ? findAny<'"'>(p + 1, end) : findAny<'\''>(p + 1, end);
        if (close >= end) {
            if (unclosedValue)
                *unclosedValue = true;
            return end;
        }
        p = close + 1;
    }
}

} // namespace scan

class XmlScan {
public:
    enum Token { StartElement, EndElement, Text, End };

    explicit XmlScan(QByteArrayView xml);

    Token next();
    // The current element's name without its prefix (StartElement, EndElement).
    QByteArrayView name() const { return name_; }
    template <size_t N>
    bool nameIs(const char (&s)[N]) const
    {
        return name_.size() == qsizetype(N - 1) && std::memcmp(name_.data(), s, N - 1) == 0;
    }
    bool selfClosing() const { return selfClosing_; }
    // An attribute of the current start element by name without prefix, raw (entities as
    // written), or a null view when absent.
    QByteArrayView attribute(QByteArrayView localName) const;
    // Several at once, in one pass over the tag: values[i] for wanted[i] (null when absent;
    // the first of a repeated name counts).
    void attributes(std::initializer_list<QByteArrayView> wanted, QByteArrayView *values) const;
    // The raw text of a Text token.
    QByteArrayView rawText() const { return text_; }
    // The text of the current element up to its end tag (child elements' text included),
    // decoded; the scanner is then past the end tag.
    QString elementText();
    // The same as UTF-8 bytes; without a copy of the text when it is plain (one run of text,
    // no reference), the common case of a cell's value.
    QByteArray elementBytes();
    // Skips to the end of the current element (nothing to do when it closed itself).
    void skipElement();

    // Where the scanner stands (past the current token) and where its bytes end, for a
    // caller that reads a common shape of bytes itself; moveTo() goes on from where that
    // reading stopped, which must be the start of a token.
    const char *position() const { return p_; }
    const char *end() const { return end_; }
    void moveTo(const char *p) { p_ = p; }

    // Raw text or attribute value as text: UTF-8, entities and character references decoded.
    static QString decode(QByteArrayView raw);

private:
    [[noreturn]] void damaged(const char *what) const;
    void walkElement(QString *text);  // to the end tag, collecting the text when asked
    const char *p_, *end_;
    QByteArrayView name_, qname_, attrs_, text_;
    bool selfClosing_ = false;
    bool cdata_ = false;
};

} // namespace workbook
