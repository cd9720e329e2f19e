// An open scan survives changes made between two steps: inserts, growing updates (the row
// moves to an overflow slot, more than once), shrinking updates, deletes and re-packed
// pages, through the same table object or a second open of the file, with a cache small
// enough that pages are read again. The scan never returns a row twice or a torn row,
// returns every row left alone exactly once, and ends.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <map>
#include <random>
#include <set>

#include "engine.h"
#include "jet.h"
#include "testutil.h"

namespace {

using jet::Value;

// Name = "<id>:<n>:" followed by n letters, so a row mixed from two versions shows.
std::string nameFor(int64_t id, size_t n) { return std::to_string(id) + ":" + std::to_string(n) + ":" + std::string(n, 'a' + char(id % 26)); }

bool wellFormed(const std::vector<Value>& v) {
    if (v.size() != 2 || v[0].kind != Value::Kind::Int || v[1].kind != Value::Kind::Text) return false;
    const std::string& s = v[1].s;
    size_t a = s.find(':'), b = s.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos || s.substr(0, a) != std::to_string(v[0].i)) return false;
    size_t n = std::stoul(s.substr(a + 1, b - a - 1));
    return s.size() == b + 1 + n && s.substr(b + 1) == std::string(n, 'a' + char(v[0].i % 26));
}

std::string makeFile(const std::string& dir, int rows) {
    std::string file = dir + "/scan.mdb";
    jet::TableSpec t;
    t.name = "T";
    t.columns = {{"Id", jet::Type::Long}, {"Name", jet::Type::Text, 255}};
    t.indexes = {{"PrimaryKey", {"Id"}, true, true}};
    jet::Database::create(file, "", {t});
    auto db = jet::Database::open(file);
    jet::Table& tab = db->table("T");
    for (int i = 0; i < rows; ++i) tab.insert({Value::integer(i), Value::text(nameFor(i, size_t(i % 7)))});
    return file;
}

// Random writes to the odd-numbered rows (inserts get odd ids too); even rows are left alone.
class Writer {
public:
    Writer(jet::Database& db, unsigned seed) : db_(db), t_(db.table("T")), rnd_(seed) {
        jet::Table& t = t_;
        for (auto c = t.scan(); c->next();)
            if (c->values()[0].i % 2) rows_[c->values()[0].i] = c->rowId();
    }
    void burst() {
        for (int w = int(rnd_() % 3); w > 0; --w) {
            auto it = std::next(rows_.begin(), long(rnd_() % rows_.size()));
            int64_t id = it->first;
            switch (rnd_() % 5) {
            case 0:  // a new row
                rows_[nextId_] = t_.insert({Value::integer(nextId_), Value::text(nameFor(nextId_, rnd_() % 40))});
                nextId_ += 2;
                break;
            case 4:  // a new row, moved at once, in a transaction kept or rolled back
                transaction();
                break;
            case 1:  // grows: moves to an overflow slot (again, when it already moved)
            case 2:  // grows or shrinks
                t_.update(it->second, {Value::integer(id), Value::text(nameFor(id, rnd_() % 230))});
                break;
            default:
                if (rows_.size() < 10) break;
                t_.remove(it->second);
                rows_.erase(it);
            }
        }
    }

private:
    void transaction() {
        db_.begin();
        jet::RowId rid = t_.insert({Value::integer(nextId_), Value::text(nameFor(nextId_, 5))});
        t_.update(rid, {Value::integer(nextId_), Value::text(nameFor(nextId_, 200))});
        if (rnd_() % 2) {
            db_.rollback();
            return;
        }
        db_.commit();
        rows_[nextId_] = rid;
        nextId_ += 2;
    }

    jet::Database& db_;
    jet::Table& t_;
    std::mt19937 rnd_;
    std::map<int64_t, jet::RowId> rows_;
    int64_t nextId_ = 100001;
};

std::vector<Value> rowOf(jet::Cursor& c) { return c.values(); }
std::vector<Value> rowOf(jet::FieldCursor& c) { return {c.value(0), c.value(1)}; }

// Steps a scan of `rows` rows, calling `between` after each step; checks what it returns.
template <class Scan>
void scanAcross(Scan scan, int rows, const std::function<void()>& between) {
    auto cursor = scan();
    std::set<jet::RowId> seenIds;
    std::set<int64_t> seenKeys;
    for (int step = 0; cursor->next(); ++step) {
        ASSERT_LT(step, 20000) << "the scan does not end";
        ASSERT_TRUE(seenIds.insert(cursor->rowId()).second) << "row " << cursor->rowId() << " returned twice";
        std::vector<Value> row = rowOf(*cursor);
        ASSERT_TRUE(wellFormed(row)) << row[1].s;
        ASSERT_TRUE(seenKeys.insert(row[0].i).second);
        between();
    }
    for (int id = 0; id < rows; id += 2) EXPECT_TRUE(seenKeys.count(id)) << "row " << id << " left alone but not returned";
}

constexpr int kRows = 600;

// Both kinds of scan: whole rows, and column by column (SQL).
TEST(ScanChanges, WritesThroughTheSameTableBetweenSteps) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::string file = makeFile(jettest::scratchDir(), kRows);
        auto db = jet::DatabaseImpl::openFile(file, {"", false});
        db->pager().setCacheLimit(4);  // pages are read again between steps
        jet::Table& t = db->table("T");
        Writer w(*db, seed);
        if (seed % 2)
            scanAcross([&] { return t.scan(); }, kRows, [&] { w.burst(); });
        else
            scanAcross([&] { return t.scanFields(); }, kRows, [&] { w.burst(); });
        EXPECT_EQ(jettest::run({jettest::jetTool(), "check", file}).out, "ok\n");
    }
}

TEST(ScanChanges, WritesThroughASecondOpenBetweenSteps) {
    std::string file = makeFile(jettest::scratchDir(), kRows);
    auto reader = jet::DatabaseImpl::openFile(file, {"", false});
    reader->pager().setCacheLimit(4);
    auto writer = jet::Database::open(file);
    Writer w(*writer, 4);
    jet::Table& t = reader->table("T");
    scanAcross([&] { return t.scanFields(); }, kRows, [&] { w.burst(); });
    EXPECT_EQ(jettest::run({jettest::jetTool(), "check", file}).out, "ok\n");
}

// A writer process does a burst of writes whenever the scan has taken a step.
TEST(ScanChanges, WritesByAnotherProcessBetweenSteps) {
    std::string file = makeFile(jettest::scratchDir(), kRows);
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            auto db = jet::Database::open(file);
            Writer w(*db, 5);
            char c;
            while (::read(go[0], &c, 1) == 1 && c == 'w') {
                w.burst();
                if (::write(done[1], "k", 1) != 1) ::_exit(3);
            }
            ::_exit(0);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "writer: %s\n", e.what());
            ::_exit(2);
        }
    }
    {
        auto reader = jet::Database::open(file);
        jet::Table& t = reader->table("T");
        scanAcross([&] { return t.scan(); }, kRows, [&] {
            char c = 0;
            ASSERT_EQ(::write(go[1], "w", 1), 1);
            ASSERT_EQ(::read(done[0], &c, 1), 1) << "the writer process failed";
        });
    }
    ASSERT_EQ(::write(go[1], "q", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(jettest::run({jettest::jetTool(), "check", file}).out, "ok\n");
}

// Pages a rolled-back transaction appended are gone from the file when the scan reaches them.
TEST(ScanChanges, PagesOfARolledBackTransaction) {
    std::string file = makeFile(jettest::scratchDir(), 20);
    auto db = jet::Database::open(file);
    jet::Table& t = db->table("T");
    db->begin();
    for (int i = 0; i < 400; ++i) t.insert({Value::integer(1000 + i), Value::text(nameFor(1000 + i, 100))});
    auto cursor = t.scan();
    ASSERT_TRUE(cursor->next());
    db->rollback();
    std::set<jet::RowId> seen = {cursor->rowId()};
    try {
        while (cursor->next()) {
            EXPECT_TRUE(seen.insert(cursor->rowId()).second);
            EXPECT_TRUE(wellFormed(cursor->values()));
        }
    } catch (const jet::Error& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_GE(seen.size(), 20u);
}

}  // namespace
