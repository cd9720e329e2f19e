/*
 * Turns a table's stored pages into a forward scan that decodes columns on request. PageRows
 * gathers one page's live rows as byte spans, and TableFieldCursor steps through them, calling
 * loadNext() again once the page is used up. After each load the long values are fetched first and
 * then the read-ahead fields are prepared, because read-ahead memo texts point into the long
 * values. Pointers handed out refer to buffers that are refilled later, so a reader must finish
 * with them before moving on. WholeRowFieldCursor gives the same interface on top of a plain row
 * cursor.
 */
#include "rowscan.h"

#include <cstring>

#include "text.h"

namespace jet {

// ---- PageRows ----

PageRows::PageRows(TableImpl& t) : t_(t), L_(t.database().layout()), pages_(t.ownedPages()) {}

// True means a page was consumed, not that it has rows: a page past the file's end, or one that is
// not the table's, yields true with size() 0. Callers therefore loop until they find a row or get
// false.
bool PageRows::loadNext() {
    rows_.clear();
    moved_.clear();
    if (pi_ >= pages_.size()) return false;
    uint32_t pg = pages_[pi_++];
    Pager& pager = t_.database().pager();
    if (pg >= pager.pageCount()) return true;  // appended by a write since rolled back
    page_ = pager.page(pg);
    if (!t_.holdsRows(*page_)) return true;
    uint16_t n = rowCountOf(L_, *page_);
    for (uint32_t r = 0; r < n; ++r) {
        RowSlot s = rowSlot(L_, *page_, r);
        // This also passes over the slot holding the data of a moved row, which storeUpdatedRow()
        // flags as deleted; that row is reported once, under its home slot's id.
        if (s.deleted()) continue;
        // The id keeps the page above the low 8 bits and the row in them: page 5, row 3 gives 5 *
        // 256 + 3 = 1283.
        RowId id = (pg << 8) | r;
        if (s.overflow()) {
            if (!t_.rowBytes(id, one_)) continue;
            // The span stores an offset taken before the bytes are appended, not a pointer, since
            // moved_ may reallocate as later moved rows are added.
            rows_.push_back({id, uint32_t(moved_.size()), uint32_t(one_.size()), true});
            moved_.insert(moved_.end(), one_.begin(), one_.end());
        } else {
            rows_.push_back({id, s.start, s.end - s.start, false});
        }
    }
    return true;
}

// ---- field cursors ----

namespace {

// The result points into v's own string, so v must outlive it. NULL gives a default TextRef, which
// prepare() tells from empty text by its data pointer.
TextRef textOf(const Value& v) {
    if (v.isNull()) return {};
    return {v.s.c_str(), v.s.size(), std::memchr(v.s.data(), 0, v.s.size()) != nullptr};
}

// Whole rows through Table::scan(), for tables that have no cheaper way.
class WholeRowFieldCursor : public FieldCursor {
public:
    explicit WholeRowFieldCursor(std::unique_ptr<Cursor> c) : c_(std::move(c)) {}
    bool next() override { return c_->next(); }
    RowId rowId() const override { return c_->rowId(); }
    Value value(size_t i) override { return c_->values().at(i); }
    TextRef text(size_t i) override { return textOf(c_->values().at(i)); }

private:
    std::unique_ptr<Cursor> c_;
};

}  // namespace

std::unique_ptr<FieldCursor> Table::scanFields() { return std::make_unique<WholeRowFieldCursor>(scan()); }

namespace {

[[noreturn]] void notInteger() { throw Error(Errc::Unsupported, "The column does not hold whole numbers."); }

}  // namespace

// Fallback that goes through value(). On NULL it returns false and leaves out untouched.
bool FieldCursor::integer(size_t i, int64_t& out) {
    Value v = value(i);
    if (v.isNull()) return false;
    if (v.kind != Value::Kind::Int) notInteger();
    out = v.i;
    return true;
}

std::unique_ptr<FieldCursor> TableImpl::scanFields() {
    // The scope has to be open before the cursor is built, because constructing its PageRows
    // member reads the table's owned pages.
    AccessScope access(db_.pager(), false);  // durability: reads under the inter-process lock
    return std::make_unique<TableFieldCursor>(*this);
}

TableFieldCursor::TableFieldCursor(TableImpl& t) : t_(t), def_(t.def()), codec_(t.database().codec()), rows_(t) {}

bool TableFieldCursor::next() {
    // The first call must stay on row 0, so at_ advances only once the scan has started.
    if (started_) ++at_;
    started_ = true;
    // A loop rather than a single load, since pages without live rows are possible.
    while (at_ >= rows_.size()) {
        AccessScope access(t_.database().pager(), false);  // durability: reads under the inter-process lock
        at_ = 0;
        ahead_ = nullptr;
        parsed_ = false;
        if (!rows_.loadNext()) {
            // loadNext() has emptied the rows and at_ is 0, so another call lands here again
            // instead of advancing. It also keeps readAhead() from preparing a page that is no
            // longer there.
            started_ = false;  // stays at the end
            return false;
        }
        loadLongValues();
        preparePage();
    }
    if (aheadColumns_.empty()) {
        fields_.parse(def_, codec_.format, rows_.data(at_), rows_.length(at_));
        parsed_ = true;
    } else {
        parsed_ = false;  // preparePage() read every row already
        // Fields lie row by row: with 3 read-ahead columns, row 2 starts at index 2 * 3 = 6.
        ahead_ = &pageFields_[at_ * aheadColumns_.size()];
    }
    return true;
}

// With read-ahead on, preparePage() leaves fields_ at the page's last row, so the current row must
// be parsed again before value(), text() or integer() can use it.
const RowFields& TableFieldCursor::fields() {
    if (!parsed_) {
        fields_.parse(def_, codec_.format, rows_.data(at_), rows_.length(at_));
        parsed_ = true;
    }
    return fields_;
}

void TableFieldCursor::loadLongValues() {
    longColumns_.clear();
    for (size_t i = 0; i < def_.columns.size(); ++i)
        if (def_.columns[i].isLongValue()) longColumns_.push_back(i);
    // Every slot starts as NULL, so columns that find() reports as absent need no further work.
    // With 2 long columns, the second one of row 3 is at 3 * 2 + 1 = 7.
    longValues_.assign(longColumns_.size() * rows_.size(), Value());
    if (longColumns_.empty()) return;
    RowFields f;
    for (size_t k = 0; k < rows_.size(); ++k) {
        f.parse(def_, codec_.format, rows_.data(k), rows_.length(k));
        for (size_t j = 0; j < longColumns_.size(); ++j) {
            const Column& c = def_.columns[longColumns_[j]];
            const uint8_t* p;
            size_t n;
            if (f.find(c, p, n)) longValues_[k * longColumns_.size() + j] = decodeField(c, codec_, p, n, t_.database().longValues());
        }
    }
}

// Looks the column up among those that were long when the page was loaded. A miss means def_ has
// since changed in place, so it throws rather than return another column's value.
const Value* TableFieldCursor::longValue(size_t row, size_t i) const {
    for (size_t j = 0; j < longColumns_.size(); ++j)
        if (longColumns_[j] == i) return &longValues_[row * longColumns_.size() + j];
    throw Error(Errc::Unsupported, "The design of table '" + def_.name + "' changed during the scan.");
}

Value TableFieldCursor::value(size_t i) {
    const Column& c = def_.columns.at(i);
    // Yes/No columns come first because their value is the null-mask bit itself; they have no
    // stored bytes for find() to return and are never NULL here.
    if (c.type == Type::Bool) return Value::boolean(fields().present(c));
    if (c.isLongValue()) return *longValue(at_, i);
    const uint8_t* p;
    size_t n;
    if (!fields().find(c, p, n)) return Value();
    return decodeFixedOrVar(c, codec_, p, n);
}

TextRef TableFieldCursor::text(size_t i) {
    const Column& c = def_.columns.at(i);
    if (c.type == Type::Text && !c.isFixed() && codec_.format == Format::Jet4) {
        // The hot path: no Value, and no allocation once the buffer has grown.
        const uint8_t* p;
        size_t n;
        if (!fields().find(c, p, n)) return {};
        // Keeps one byte beyond the decoder's room for the terminating zero. Growing may move the
        // buffer, so text from an earlier call does not survive this one.
        if (text_.size() <= jet4TextRoom(n)) text_.resize(jet4TextRoom(n) + 1);
        TextRef t;
        char* end = jet4TextToUtf8(p, n, text_.data(), t.holdsNul);
        *end = 0;
        t.data = text_.data();
        t.size = size_t(end - text_.data());
        return t;
    }
    if (c.isLongValue()) return textOf(*longValue(at_, i));  // kept until the next page
    // Held in a member because the returned TextRef points into it; a local would be gone on
    // return.
    value_ = value(i);
    return textOf(value_);
}

bool TableFieldCursor::integer(size_t i, int64_t& out) {
    const Column& c = def_.columns.at(i);
    if (!c.isInteger()) notInteger();
    const uint8_t* p;
    size_t n;
    if (!fields().find(c, p, n)) return false;
    out = decodeInteger(c, p, n);
    return true;
}

bool TableFieldCursor::readAhead(const std::vector<size_t>& columns) {
    // All positions are checked before any state changes, so a bad one leaves the previous
    // read-ahead in force.
    for (size_t i : columns)
        if (i >= def_.columns.size()) throw Error(Errc::NotFound, "Table '" + def_.name + "' has no column " + std::to_string(i) + ".");
    aheadColumns_ = columns;
    ahead_ = nullptr;
    // In mid-scan the current page is prepared again from its first row, and ahead_ is set to the
    // current row. An empty list turns read-ahead off.
    if (started_) {
        parsed_ = false;  // preparePage() parses every row of the page
        preparePage();
        if (!aheadColumns_.empty()) ahead_ = &pageFields_[at_ * aheadColumns_.size()];
    }
    return true;
}

inline void TableFieldCursor::prepare(Field& f, Ahead how, size_t row, const Column& c, char*& out) {
    const uint8_t* p;
    size_t n;
    switch (how) {
    case Ahead::Jet4Text:
        if (!fields_.find(c, p, n)) {
            f.kind = Field::Kind::Null;
            return;
        }
        f.kind = Field::Kind::Text;
        f.text.data = out;
        // The last argument is the distance to the end of the whole row, not of this column,
        // telling the decoder how far its input may be read. out moves past the text, and the next
        // field starts after its terminator.
        out = jet4TextToUtf8(p, n, out, f.text.holdsNul, size_t(fields_.end() - p));  // room: preparePage()
        f.text.size = size_t(out - f.text.data);
        *out++ = 0;
        return;
    case Ahead::LongText:
        // The column's position is recovered by pointer subtraction, so c must be an element of
        // def_.columns, not a copy. The text stays in longValues_ and takes no room at out.
        f.text = textOf(*longValue(row, size_t(&c - def_.columns.data())));
        f.kind = f.text.data ? Field::Kind::Text : Field::Kind::Null;
        return;
    case Ahead::Integer:
        if (!fields_.find(c, p, n)) {
            f.kind = Field::Kind::Null;
            return;
        }
        f.kind = Field::Kind::Integer;
        f.integer = decodeInteger(c, p, n);
        return;
    // Types without a prepared form, such as OLE or Double, are only marked here; value() still
    // decodes them.
    case Ahead::Other: f.kind = Field::Kind::Other; return;
    }
}

void TableFieldCursor::preparePage() {
    const size_t k = aheadColumns_.size();
    if (k == 0) return;
    // The plan is rebuilt for each page because it holds pointers into def_.columns, and def_ can
    // be reloaded between pages.
    plan_.resize(k);
    size_t texts = 0;
    for (size_t j = 0; j < k; ++j) {
        const Column& c = def_.columns.at(aheadColumns_[j]);
        plan_[j].column = &c;
        plan_[j].how = c.type == Type::Text && !c.isFixed() && codec_.format == Format::Jet4 ? Ahead::Jet4Text
                       : c.type == Type::Memo                                                ? Ahead::LongText
                       : c.isInteger()                                                       ? Ahead::Integer
                                                                                             : Ahead::Other;
        texts += plan_[j].how == Ahead::Jet4Text;
    }
    // Room for the texts: each takes at most jet4TextRoom of its bytes, all within its row
    // (so the buffer is never moved while fields point into it), and the last may write 8
    // bytes past its own room.
    size_t rowBytes = 0;
    for (size_t r = 0; r < rows_.size(); ++r) rowBytes += rows_.length(r);
    // The rows_.size() term is one terminator per row for each text column. With 2 text columns
    // and 3 rows totalling 100 bytes, this is 2 * (jet4TextRoom(100) + 3) + 8.
    const size_t room = texts * (jet4TextRoom(rowBytes) + rows_.size()) + 8;
    if (pageTexts_.size() < room) pageTexts_.resize(room);
    pageFields_.resize(rows_.size() * k);
    char* out = pageTexts_.data();
    Field* f = pageFields_.data();
    for (size_t r = 0; r < rows_.size(); ++r) {
        fields_.parse(def_, codec_.format, rows_.data(r), rows_.length(r));
        // f advances once per column within each row, giving the row-by-row order that next() and
        // readAhead() index by.
        for (const Plan& p : plan_) prepare(*f++, p.how, r, *p.column, out);
    }
}

}  // namespace jet
