// Space of deleted rows is used again: data and long-value pages whose rows are all deleted
// go back to the file's free pages, so repeated delete-all / insert cycles keep the file at
// its size. A crash in the middle of a statement that frees and takes pages leaves the file
// as it was before the statement or after it, and sound.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check.h"
#include "engine.h"
#include "jet.h"
#include "testutil.h"

namespace {

using jet::Value;

jet::TableSpec queueSpec() {
    jet::ColumnSpec id{"Id", jet::Type::Long};
    id.autoNumber = true;
    return {"Q",
            {id, {"Seq", jet::Type::Long}, {"Body", jet::Type::Memo}, {"Tel", jet::Type::Text, 20}},
            {{"PrimaryKey", {"Id"}, true, true}, {"Tel", {"Tel"}, false, false}}};
}

// Memos of one LVAL row, of a chain (longer than a page) and inline ones.
std::string body(int seq) {
    const std::string pool[] = {"尊", "敬", "的", "会", "员", "本", "周", "六"};
    size_t chars = seq % 7 == 0 ? 2500 : seq % 3 == 0 ? 10 : 1000;
    std::string s;
    for (size_t k = 0; k < chars; ++k) s += pool[(size_t(seq) + k) % 8];
    return s;
}

void insertRows(jet::Database& db, int from, int count) {
    jet::Table& t = db.table("Q");
    db.begin();
    for (int seq = from; seq < from + count; ++seq)
        t.insert({Value::null(), Value::integer(seq), Value::text(body(seq)), Value::text("139" + std::to_string(seq))});
    db.commit();
}

void deleteRows(jet::Database& db, bool all) {
    jet::Table& t = db.table("Q");
    std::vector<jet::RowId> ids;
    for (auto c = t.scan(); c->next();)
        if (all || c->values()[1].i % 2 == 0) ids.push_back(c->rowId());
    db.begin();
    for (jet::RowId id : ids) t.remove(id);
    db.commit();
}

uint32_t pageCount(jet::Database& db) { return dynamic_cast<jet::DatabaseImpl&>(db).pager().pageCount(); }

void expectSound(jet::Database& db) {
    std::vector<std::string> problems = jet::checkDatabase(db);
    EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST(WriteSpace, DeleteAllAndInsertCyclesKeepTheFileSize) {
    std::string file = jettest::scratchDir() + "/space.mdb";
    jet::Database::create(file, "", {queueSpec()});
    {
        auto db = jet::Database::open(file);
        insertRows(*db, 0, 600);
        uint32_t first = pageCount(*db);
        int next = 600;
        for (int cycle = 0; cycle < 8; ++cycle) {
            // Every other cycle deletes half the rows first: pages then hold live and deleted
            // rows side by side.
            if (cycle % 2) {
                deleteRows(*db, false);
                insertRows(*db, next, 300);
                next += 300;
            }
            deleteRows(*db, true);
            insertRows(*db, next, 600);
            next += 600;
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            EXPECT_LE(pageCount(*db), first + first / 20);
        }
        expectSound(*db);
        jet::Table& t = db->table("Q");
        EXPECT_EQ(t.def().rowCount, 600u);
        int rows = 0;
        for (auto c = t.scan(); c->next(); ++rows) EXPECT_EQ(c->values()[2].s, body(int(c->values()[1].i)));
        EXPECT_EQ(rows, 600);
    }
    auto r = jettest::run({jettest::jetTool(), "check", file});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    if (jettest::haveCommand("mdb-export")) EXPECT_EQ(jettest::mdbExport(file, "Q").size(), 601u);
    if (!jettest::witnessDir().empty() && jettest::haveCommand("node")) EXPECT_EQ(jettest::witnessDump(file, "Q").size(), 600u);
}

// A child process replaces every row in one transaction (freeing pages and taking them
// again) and ends at its nth write or sync; the file then holds the old rows or the new
// ones, and is sound.
TEST(WriteSpace, CrashWhileFreedPagesAreTakenAgain) {
    std::string dir = jettest::scratchDir();
    for (int crashAt : {1, 2, 3, 5, 8, 13, 40, 200, 1000}) {
        SCOPED_TRACE("crash at I/O call " + std::to_string(crashAt));
        std::string file = dir + "/crash" + std::to_string(crashAt) + ".mdb";
        jet::Database::create(file, "", {queueSpec()});
        {
            auto db = jet::Database::open(file);
            insertRows(*db, 0, 120);
            deleteRows(*db, false);  // pages part-filled, some already free
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            try {
                auto db = jet::Database::open(file);
                dynamic_cast<jet::DatabaseImpl&>(*db).pager().injectWriteFailure(crashAt, -1);
                jet::Table& t = db->table("Q");
                std::vector<jet::RowId> ids;
                for (auto c = t.scan(); c->next();) ids.push_back(c->rowId());
                db->begin();
                for (jet::RowId id : ids) t.remove(id);
                for (int seq = 1000; seq < 1120; ++seq)
                    t.insert({Value::null(), Value::integer(seq), Value::text(body(seq)), Value::text("138" + std::to_string(seq))});
                db->commit();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        auto db = jet::Database::open(file);
        expectSound(*db);
        std::vector<int> seqs;
        for (auto c = db->table("Q").scan(); c->next();) {
            seqs.push_back(int(c->values()[1].i));
            EXPECT_EQ(c->values()[2].s, body(seqs.back()));
        }
        bool old = seqs.size() == 60 && seqs[0] < 120, fresh = seqs.size() == 120 && seqs[0] >= 1000;
        EXPECT_TRUE(old || fresh) << seqs.size() << " rows, exit " << WEXITSTATUS(status);
    }
}

}  // namespace
