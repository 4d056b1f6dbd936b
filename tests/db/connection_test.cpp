#include "db/connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vantore::db {
namespace {

using vantore::testing::TempDir;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open((dir_ / "test.sqlite3").string());
    ASSERT_TRUE(opened) << opened.error().message;
    connection_.emplace(std::move(*opened));
    ASSERT_TRUE(db().exec_script("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT);"));
  }
  Connection& db() { return *connection_; }

  TempDir dir_;
  std::optional<Connection> connection_;
};

TEST_F(ConnectionTest, BoundValuesReadBackUnchanged) {
  const std::string with_nul("a\0b'\"; DROP TABLE t; --", 23);
  struct Case {
    SqlValue i, r, s;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr},
      {std::int64_t{0}, 0.0, std::string()},
      {std::numeric_limits<std::int64_t>::max(), 1.5, std::string("plain")},
      {std::numeric_limits<std::int64_t>::min(), -2.25, with_nul},
      {std::int64_t{-1}, 1e300, std::string("\xc3\xa9t\xc3\xa9 \xe2\x9c\x93")},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    const auto& c = cases[n];
    auto inserted = db().execute("INSERT INTO t (id, i, r, s) VALUES (?1, ?2, ?3, ?4)",
                                 {static_cast<std::int64_t>(n), c.i, c.r, c.s});
    ASSERT_TRUE(inserted) << inserted.error().message;
    EXPECT_EQ(*inserted, 1);

    int rows = 0;
    auto read = db().query("SELECT i, r, s FROM t WHERE id = ?1", {static_cast<std::int64_t>(n)}, [&](const Row& row) {
      ++rows;
      if (std::holds_alternative<std::nullptr_t>(c.i)) {
        EXPECT_TRUE(row.is_null(0));
        EXPECT_EQ(row.optional_int64(0), std::nullopt);
        EXPECT_EQ(row.optional_text(2), std::nullopt);
        EXPECT_EQ(row.text(2), "");
      } else {
        EXPECT_EQ(row.int64(0), std::get<std::int64_t>(c.i));
        EXPECT_EQ(row.optional_int64(0), std::get<std::int64_t>(c.i));
        EXPECT_DOUBLE_EQ(row.real(1), std::get<double>(c.r));
        EXPECT_EQ(row.text(2), std::get<std::string>(c.s));
        EXPECT_EQ(row.optional_text(2), std::get<std::string>(c.s));
      }
    });
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(rows, 1);
  }
  // The quoted text above was data, not SQL: the table is still there with every row.
  EXPECT_EQ(db().query_int64("SELECT COUNT(*) FROM t").value(), static_cast<std::int64_t>(cases.size()));
}

// Values are bound without a copy, whatever form they come in: literals, temporaries that end
// with the call, views, held values, other integer widths, and a SqlParams built before. All go
// through one kept statement, so a binding left over from one use would show in the next.
TEST_F(ConnectionTest, EveryFormOfValueBindsWhatItHolds) {
  constexpr const char* kInsert = "INSERT INTO t (id, i, r, s) VALUES (?1, ?2, ?3, ?4)";
  const std::string long_text(300, 'x');  // beyond any short-string buffer
  const std::string_view view = "a view of text";
  const SqlValue held = std::string(40, 'h');
  const SqlParams built{std::int64_t{6}, std::int64_t{-6}, 6.5, long_text};
  struct Case {
    const char* name;
    std::function<DbResult<std::int64_t>()> insert;
    std::int64_t id;
    std::optional<std::int64_t> i;
    std::optional<double> r;
    std::optional<std::string> s;
  } cases[] = {
      {"a literal, an int and null",
       [&] {
         return db().execute(kInsert, {1, 7, nullptr, "literal"});
       },
       1, 7, std::nullopt, "literal"},
      {"a temporary string",
       [&] {
         return db().execute(kInsert, {2, std::int64_t{-3}, 2.5, std::string(200, 'y') + "z"});
       },
       2, -3, 2.5, std::string(200, 'y') + "z"},
      {"a view, a flag and an unsigned",
       [&] {
         return db().execute(kInsert, {std::uint32_t{3}, true, 0.5, view});
       },
       3, 1, 0.5, std::string(view)},
      {"held and temporary SqlValues",
       [&] {
         return db().execute(kInsert, {SqlValue{std::int64_t{4}}, SqlValue{nullptr}, SqlValue{1.25}, held});
       },
       4, std::nullopt, 1.25, std::get<std::string>(held)},
      {"a long string held by the caller",
       [&] {
         return db().execute(kInsert, {5, 0, 0.0, long_text});
       },
       5, 0, 0.0, long_text},
      {"a SqlParams built before", [&] { return db().execute(kInsert, built); }, 6, -6, 6.5, long_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto inserted = c.insert();
    ASSERT_TRUE(inserted) << inserted.error().message;
    int rows = 0;
    ASSERT_TRUE(db().query("SELECT i, r, s FROM t WHERE id = ?1", {c.id}, [&](const Row& row) {
      ++rows;
      EXPECT_EQ(row.optional_int64(0), c.i);
      EXPECT_EQ(row.is_null(1) ? std::nullopt : std::optional<double>(row.real(1)), c.r);
      EXPECT_EQ(row.optional_text(2), c.s);
      EXPECT_EQ(row.text_view(2), c.s.value_or(""));
    }));
    EXPECT_EQ(rows, 1);
  }
}

TEST_F(ConnectionTest, ExecuteReportsChangedRowsAndQueryInt64HandlesEmptyResults) {
  ASSERT_TRUE(db().exec_script("INSERT INTO t (i) VALUES (1), (2), (3), (NULL);"));
  EXPECT_EQ(db().execute("UPDATE t SET s = 'x' WHERE i >= ?1", {std::int64_t{2}}).value(), 2);
  EXPECT_EQ(db().execute("DELETE FROM t WHERE i = ?1", {std::int64_t{99}}).value(), 0);

  EXPECT_EQ(db().query_int64("SELECT i FROM t WHERE i > ?1 ORDER BY i", {std::int64_t{1}}).value(), 2);
  EXPECT_EQ(db().query_int64("SELECT i FROM t WHERE i > 100").value(), std::nullopt);
  EXPECT_EQ(db().query_int64("SELECT i FROM t WHERE i IS NULL").value(), std::nullopt);
}

TEST_F(ConnectionTest, FailuresCarrySqliteTextAndAreRefusedBeforeRunning) {
  struct Case {
    const char* name;
    const char* sql;
    SqlParams params;
    const char* message_part;
  };
  const std::vector<Case> cases = {
      {"unknown table", "SELECT * FROM missing_table", {}, "no such table: missing_table"},
      {"syntax", "SELEC 1", {}, "syntax error"},
      {"constraint", "INSERT INTO t (id) VALUES (1)", {}, "UNIQUE constraint failed: t.id"},
      {"too few parameters", "INSERT INTO t (i, s) VALUES (?1, ?2)", {std::int64_t{1}}, "expects 2 parameters but 1"},
      {"too many parameters", "DELETE FROM t WHERE i = ?1", {std::int64_t{1}, std::int64_t{2}}, "expects 1"},
      {"second statement", "DELETE FROM t WHERE id = 5; DELETE FROM t", {}, "more than one SQL statement"},
  };
  ASSERT_TRUE(db().exec_script("INSERT INTO t (id, i) VALUES (1, 1), (5, 5);"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = db().execute(c.sql, c.params);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find(c.message_part), std::string::npos) << result.error().message;
  }
  // None of the refused statements ran any part of itself.
  EXPECT_EQ(db().query_int64("SELECT COUNT(*) FROM t").value(), 2);

  auto script = db().exec_script("INSERT INTO t (id) VALUES (7); INSERT INTO nowhere VALUES (1);");
  ASSERT_FALSE(script);
  EXPECT_NE(script.error().message.find("no such table: nowhere"), std::string::npos) << script.error().message;
}

TEST_F(ConnectionTest, TransactionCommitsOnSuccessAndRollsBackOnFailure) {
  auto committed = db().transaction([](Connection& c) -> DbResult<void> {
    if (auto r = c.execute("INSERT INTO t (id) VALUES (1)"); !r) return std::unexpected(r.error());
    return {};
  });
  ASSERT_TRUE(committed) << committed.error().message;

  auto failed = db().transaction([](Connection& c) -> DbResult<void> {
    if (auto r = c.execute("INSERT INTO t (id) VALUES (2)"); !r) return std::unexpected(r.error());
    if (auto r = c.execute("INSERT INTO t (id) VALUES (1)"); !r) return std::unexpected(r.error());
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("UNIQUE"), std::string::npos);

  auto ids = std::vector<std::int64_t>{};
  ASSERT_TRUE(db().query("SELECT id FROM t ORDER BY id", {}, [&](const Row& row) { ids.push_back(row.int64(0)); }));
  EXPECT_EQ(ids, std::vector<std::int64_t>{1});
  // No transaction is left open: a new one can begin.
  EXPECT_TRUE(db().exec_script("BEGIN DEFERRED; COMMIT;"));
}

TEST_F(ConnectionTest, ColumnsReadByNameWhateverTheirOrder) {
  ASSERT_TRUE(
      db().exec_script("CREATE TABLE named (a INTEGER, b TEXT, c TEXT); INSERT INTO named VALUES (7, 'bee', NULL)"));
  for (const char* select :
       {"SELECT a, b, c FROM named", "SELECT c, b, a FROM named", "SELECT b, c, 0 AS x, a FROM named"}) {
    int seen = 0;
    ASSERT_TRUE(db().query(select, {}, [&](const Row& row) {
      ++seen;
      EXPECT_EQ(row.int64("a"), 7) << select;
      EXPECT_EQ(row.text("b"), "bee") << select;
      EXPECT_EQ(row.optional_text("c"), std::nullopt) << select;
    }));
    EXPECT_EQ(seen, 1);
  }
}

// Statements are kept prepared between calls; each use must still behave as a fresh one.
TEST_F(ConnectionTest, AStatementUsedAgainBehavesAsAFreshOne) {
  ASSERT_TRUE(db().exec_script("INSERT INTO t (id, i, s) VALUES (1, 1, 'a'), (2, 5, 'b'), (3, 5, 'c')"));
  constexpr const char* kCount = "SELECT count(*) FROM t WHERE i = ?1";
  // The values bound for one use are not those of the next.
  EXPECT_EQ(db().query_int64(kCount, {std::int64_t{5}}).value(), 2);
  EXPECT_EQ(db().query_int64(kCount, {std::int64_t{1}}).value(), 1);
  EXPECT_EQ(db().query_int64(kCount, {nullptr}).value(), 0);

  // A failed run leaves the statement fit for the next one, also after a wrong parameter count.
  constexpr const char* kInsert = "INSERT INTO t (id, i) VALUES (?1, ?2)";
  EXPECT_FALSE(db().execute(kInsert, {std::int64_t{1}, std::int64_t{9}}));
  EXPECT_FALSE(db().execute(kInsert, {std::int64_t{4}}));
  EXPECT_EQ(db().execute(kInsert, {std::int64_t{4}, std::int64_t{9}}).value(), 1);

  // The same text while it is still being read: answered by a statement of its own.
  constexpr const char* kRows = "SELECT id FROM t WHERE id >= ?1 ORDER BY id";
  std::vector<std::int64_t> pairs;
  ASSERT_TRUE(db().query(kRows, {std::int64_t{3}}, [&](const Row& outer) {
    ASSERT_TRUE(db().query(kRows, {outer.int64(0)},
                           [&](const Row& inner) { pairs.push_back(outer.int64(0) * 10 + inner.int64(0)); }));
  }));
  EXPECT_EQ(pairs, (std::vector<std::int64_t>{33, 34, 44}));

  // A changed table is seen by a statement prepared before the change.
  constexpr const char* kAll = "SELECT * FROM t WHERE id = 1";
  int columns = 0;
  ASSERT_TRUE(db().query(kAll, {}, [&](const Row& row) { columns = row.column_count(); }));
  EXPECT_EQ(columns, 4);
  ASSERT_TRUE(db().exec_script("ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x'"));
  ASSERT_TRUE(db().query(kAll, {}, [&](const Row& row) {
    columns = row.column_count();
    EXPECT_EQ(row.text("extra"), "x");
  }));
  EXPECT_EQ(columns, 5);

  // More texts than are kept: all run, and none is left running (the table can go).
  for (int k = 0; k < 100; ++k) {
    const std::string sql = "SELECT count(*) + " + std::to_string(k) + " FROM t";
    EXPECT_EQ(db().query_int64(sql).value(), 4 + k);
  }
  EXPECT_TRUE(db().exec_script("DROP TABLE t"));
}

TEST_F(ConnectionTest, AMissingColumnNameThrowsAndLeavesNoStatementRunning) {
  ASSERT_TRUE(db().exec_script("CREATE TABLE named (a INTEGER); INSERT INTO named VALUES (1), (2)"));
  EXPECT_THROW((void)db().query("SELECT a FROM named", {}, [](const Row& row) { (void)row.int64("b"); }),
               std::out_of_range);
  // A statement left open in the middle of its rows would keep the table locked.
  EXPECT_TRUE(db().exec_script("DROP TABLE named"));
}

TEST(ConnectionOpen, FailsWithSqliteTextWhenTheFileCannotBeOpened) {
  TempDir dir;
  auto opened = Connection::open((dir / "no-such-folder" / "x.sqlite3").string());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("unable to open database file"), std::string::npos) << opened.error().message;
}

}  // namespace
}  // namespace vantore::db
