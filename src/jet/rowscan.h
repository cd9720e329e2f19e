// Walking a table's stored rows without decoding them all: the page-at-a-time row walk that
// every scan shares, and the cursor that decodes only the columns its reader asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datapage.h"
#include "engine.h"
#include "row.h"

namespace jet {

// The live rows of a table in storage order, a data page at a time, as stored bytes. A
// page's row bytes stay valid until the next page is loaded (the page itself is held, so a
// write meanwhile does not change them).
class PageRows {
public:
    explicit PageRows(TableImpl& t);  // inside an access scope: reads the owned map

    // Reads the next owned page's live rows (none when it is not a data page of the table);
    // false after the last page. Call inside an access scope.
    bool loadNext();
    size_t size() const { return rows_.size(); }
    RowId id(size_t k) const { return rows_[k].id; }
    const uint8_t* data(size_t k) const { return (rows_[k].moved ? moved_.data() : page_->data()) + rows_[k].start; }
    size_t length(size_t k) const { return rows_[k].length; }

private:
    struct Span {
        RowId id;
        uint32_t start, length;
        bool moved;  // in moved_ (a row whose data lives in an overflow slot), not in the page
    };
    TableImpl& t_;
    DataPageLayout L_;
    std::vector<uint32_t> pages_;
    size_t pi_ = 0;
    PageRef page_;
    std::vector<Span> rows_;
    std::vector<uint8_t> moved_, one_;
};

// Table::scanFields() of the engine: a column is decoded when it is asked for, straight
// from the page bytes. Long values (Memo, OLE) are read with their page, under the same
// access scope as the row, so that another process writing meanwhile cannot leave a row
// pointing at reused pages. Read-ahead columns are decoded a page at a time, like whole-row
// scans do, into one buffer of the page's texts.
class TableFieldCursor : public FieldCursor {
public:
    explicit TableFieldCursor(TableImpl& t);  // inside an access scope

    bool next() override;
    RowId rowId() const override { return rows_.id(at_); }
    Value value(size_t i) override;  // throws Error(Corrupt)
    TextRef text(size_t i) override;
    bool integer(size_t i, int64_t& out) override;  // throws Error(Corrupt)
    bool readAhead(const std::vector<size_t>& columns) override;

private:
    // How a read-ahead column is decoded on the current page.
    enum class Ahead : uint8_t { Jet4Text, LongText, Integer, Other };
    struct Plan {
        Ahead how;
        const Column* column;
    };

    void loadLongValues();
    const Value* longValue(size_t row, size_t i) const;
    const RowFields& fields();  // the current row's, parsed when first needed
    void preparePage();         // the read-ahead fields of every row of the page
    // Column c of row `row` of the page (whose fields_ are parsed), its text put at `out`
    // onwards. Written in place field by field: a copy of a whole Field right after its
    // writes would wait for them.
    void prepare(Field& f, Ahead how, size_t row, const Column& c, char*& out);

    TableImpl& t_;
    const TableDef& def_;  // t_.def(), reloaded in place when another process changed it
    RowCodec codec_;
    PageRows rows_;
    size_t at_ = 0;
    bool started_ = false;
    RowFields fields_;
    bool parsed_ = false;              // fields_ is the current row's
    std::vector<size_t> longColumns_;  // positions of the long-value columns
    std::vector<Value> longValues_;    // per row of the page, per long-value column
    std::vector<char> text_;           // text(): only grows, so its bytes are never cleared
    Value value_;                      // text() of columns decoded through a Value
    std::vector<size_t> aheadColumns_;  // readAhead()
    std::vector<Plan> plan_;            // and how each is decoded on the current page
    std::vector<Field> pageFields_;     // per row of the page, per read-ahead column
    std::vector<char> pageTexts_;       // the texts they point at
};

}  // namespace jet
