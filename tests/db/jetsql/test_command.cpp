// `jet sql FILE "STATEMENTS"`: the rows of a select exactly as `jet export` writes them,
// several statements as one transaction, named parameters, errors.
#include "sqltestdb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The code stays -1 when the command could not be started or did not exit normally.
struct Result {
    int code = -1;
    std::string out, err;
};

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result runJet(const std::vector<std::string>& args) {
    const char* tool = std::getenv("JET_TOOL");
    // Without JET_TOOL the command is looked up on the PATH, though SetUp has skipped the test by
    // then.
    std::string cmd = shellQuoted(tool && *tool ? tool : "jet");
    for (const auto& a : args) cmd += " " + shellQuoted(a);
    const char* tmp = std::getenv("TEST_TMP");
    // popen gives back only standard output, so errors go to a file and are read after the command
    // ends. The process id keeps test programs running side by side from sharing it.
    std::string errFile = std::string(tmp && *tmp ? tmp : "/tmp") + "/jetsql-stderr-" + std::to_string(getpid());
    Result r;
    FILE* p = popen((cmd + " 2>" + shellQuoted(errFile)).c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the command and returns a wait status, which has to be decoded to get the
    // exit code.
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream e(errFile);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    return r;
}

}  // namespace

class Command : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tool = std::getenv("JET_TOOL");
        // GTEST_SKIP returns from SetUp, and the test body is then not run.
        if (!tool || !std::ifstream(tool)) GTEST_SKIP() << "the jet command is not built (JET_TOOL)";
        path = sqltest::freshPath();
        auto db = sqltest::makeDatabase(path);
        // Declared after the database, so it is destroyed first. Both are closed when SetUp
        // returns, before a test starts the tool on the same file.
        sqltest::Sql sql(*db);
        // The name has a comma and quotes and the note a line break, which the printed rows must
        // quote properly. The next two inserts add extreme numbers, an empty string and columns
        // left unset.
        sql.run("insert into Types (Flag, Small, Amount, Ratio, Big, Stamp, Name, Raw, Uid, Exact, Notes) values "
                "(1, 7, 0.0001, 0.1, 1e-7, '2024-05-06 07:08:09', 'a,\"b\"', x'0aff', "
                "'{0FC49B7B-E656-4228-AEDC-DF8BDF4C4A64}', '-12.5', '两行\r\n文字')");
        sql.run("insert into Types (Amount, Big, Name) values ('-922337203685477.5807', 1e300, '')");
        sql.run("insert into Types (Flag) values (0)");
        // This row gets Auid 1; the tests below count on it.
        sql.run("insert into Areatb (Area) values ('一组')");
    }
    std::string path;
};

TEST_F(Command, SelectPrintsWhatExportPrints) {
    for (const char* table : {"Types", "Areatb"}) {
        Result exported = runJet({"export", path, table});
        ASSERT_EQ(exported.code, 0) << exported.err;
        Result selected = runJet({"sql", path, std::string("select * from ") + table});
        ASSERT_EQ(selected.code, 0) << selected.err;
        EXPECT_EQ(selected.out, exported.out) << table;
    }
}

TEST_F(Command, StatementsRunAsOneTransactionWithParameters) {
    // The parameters are given once without and once with the colon, and both forms must work.
    // With :min as 1 the row from SetUp is left out, so only the new row 2 is printed.
    Result r = runJet({"sql", path, "insert into Areatb (Area) values (:name); select Auid, Area from areatb where Auid > :min;",
                    "--param", "name=二组", "--param", ":min=1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Auid,Area\r\n2,二组\r\n");

    // A failing statement undoes the ones before it; a statement that does not prepare stops
    // everything before it starts.
    for (const char* bad : {"delete from Areatb; insert into Areatb (Area) values (printf('%060d', 0))",
                            "delete from Areatb; select GetDate() as ServerDateTime"}) {
        // The first text fails while running, after its delete, on a 60-character value for Area.
        // The second fails on GetDate before the delete starts.
        r = runJet({"sql", path, bad});
        EXPECT_EQ(r.code, 1) << bad;
        EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    }
    EXPECT_NE(runJet({"sql", path, "select * from Nowhere"}).err.find("Nowhere"), std::string::npos);
    // One row from SetUp and one inserted above: both deletes were undone or never ran.
    EXPECT_EQ(runJet({"sql", path, "select count(*) as n from Areatb"}).out, "n\r\n2\r\n");
    EXPECT_EQ(runJet({"sql", path}).code, 2);
    EXPECT_EQ(runJet({"sql", path, "select :x"}).code, 1);  // a parameter without a value
}

// The statements of one call are one transaction; an explicit BEGIN ... COMMIT around them
// says the same and is accepted, BEGIN ... ROLLBACK is a trial run. Transaction statements
// anywhere else would split the call and are refused before anything runs.
TEST_F(Command, ExplicitTransactionAroundTheStatements) {
    Result r = runJet({"sql", path, "BEGIN; insert into Areatb (Area) values ('二组'); COMMIT;"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = runJet({"sql", path, "begin transaction; insert into Areatb (Area) values ('三组'); end"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = runJet({"sql", path, "/* try */ BEGIN; delete from Areatb; select count(*) as n from Areatb; ROLLBACK"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Inside the trial run the select sees its own delete and prints 0. The next call finds three
    // rows: one from SetUp and one from each of the two committed calls.
    EXPECT_EQ(r.out, "n\r\n0\r\n");
    EXPECT_EQ(runJet({"sql", path, "select count(*) as n from Areatb"}).out, "n\r\n3\r\n");
    // The four cases are two transactions in one call, a COMMIT without BEGIN, a BEGIN left open
    // and a savepoint inside.
    for (const char* split : {"BEGIN; delete from Areatb; COMMIT; BEGIN; select 1; COMMIT",
                              "delete from Areatb; COMMIT", "BEGIN; delete from Areatb",
                              "BEGIN; savepoint a; delete from Areatb; COMMIT"}) {
        r = runJet({"sql", path, split});
        EXPECT_EQ(r.code, 1) << split;
        EXPECT_NE(r.err.find("one transaction"), std::string::npos) << split << ": " << r.err;
    }
    // Each refused text held a delete, so an unchanged count of 3 shows that none of them took
    // effect.
    EXPECT_EQ(runJet({"sql", path, "select count(*) as n from Areatb"}).out, "n\r\n3\r\n");
    EXPECT_NE(runJet({"sql"}).err.find("BEGIN"), std::string::npos);  // the usage tells
}
