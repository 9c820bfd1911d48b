/*
 * Tests the SQL text helpers without a database: turning named parameters into positional markers,
 * and splitting a script into statements. Both must ignore what sits inside quoted literals,
 * quoted identifiers and comments; the splitter also follows SET TERM lines that change the
 * statement terminator.
 */
#include "firebird/FbSQLText.h"

#include <gtest/gtest.h>

namespace {

struct TParamCase {
  std::string Input;
  std::string SQL;
  std::vector<std::string> Names;
};

TEST(FbSQLTextTest, NamedParametersBecomePositionalOutsideLiteralsAndComments) {
  // A plain ? keeps its place with an empty name, so Names lines up with the markers by position,
  // and a name used twice appears twice; a colon not followed directly by a name, and anything
  // after an unterminated quote, stays as text. A q'{...}' literal hides a single quote and a
  // colon inside it, while eq'x' is an ordinary quoted string because the q belongs to a word.
  const TParamCase cases[] = {
      {"select * from accounts acc where (acc.accountname = :var0)",
       "select * from accounts acc where (acc.accountname = ?)",
       {"var0"}},
      {"values (:0, :1, :varID, :var$x_1)", "values (?, ?, ?, ?)", {"0", "1", "varID", "var$x_1"}},
      {"where a = :v and b = :v", "where a = ? and b = ?", {"v", "v"}},
      {"select ':var0', 'it''s :x', \"col:y\" from t where c = :z",
       "select ':var0', 'it''s :x', \"col:y\" from t where c = ?",
       {"z"}},
      {"select q'{a :b ' c}' , :d from t", "select q'{a :b ' c}' , ? from t", {"d"}},
      {"select 1 -- :commented\nfrom t /* :also */ where x = :real",
       "select 1 -- :commented\nfrom t /* :also */ where x = ?",
       {"real"}},
      {"where a = ? and b = :n", "where a = ? and b = ?", {"", "n"}},
      {"select a: from t where b = : c", "select a: from t where b = : c", {}},
      {"where x = 'unterminated :p", "where x = 'unterminated :p", {}},
      {"select eq'x' from t where y = :p", "select eq'x' from t where y = ?", {"p"}},
      {"", "", {}},
  };
  for (const TParamCase& c : cases) {
    const TFbParsedSQL parsed = parseNamedParameters(c.Input);
    EXPECT_EQ(parsed.SQL, c.SQL) << c.Input;
    EXPECT_EQ(parsed.Names, c.Names) << c.Input;
  }
}

TEST(FbSQLTextTest, ScriptSplitsAtSemicolonsOutsideLiteralsAndDropsEmptyStatements) {
  // The header comment stays with the first statement and the trailing comment with the last; the
  // lone semicolon makes an empty statement that is dropped, and semicolons inside quotes or
  // comments do not split.
  const std::string script = "-- header comment\n"
                             "CREATE TABLE a (x VARCHAR(10) DEFAULT ';');\n"
                             "\n;\n"
                             "/* a; b */ INSERT INTO a VALUES ('x;y')  ;\n"
                             "CREATE SEQUENCE s\n"
                             "-- trailing comment; with a semicolon\n";
  const std::vector<std::string> expected = {
      "-- header comment\nCREATE TABLE a (x VARCHAR(10) DEFAULT ';')",
      "/* a; b */ INSERT INTO a VALUES ('x;y')",
      "CREATE SEQUENCE s\n-- trailing comment; with a semicolon",
  };
  EXPECT_EQ(splitSQLScript(script), expected);
  // A script of nothing but comments and spaces gives no statement at all.
  EXPECT_TRUE(splitSQLScript("  -- only a comment\n /* and another */ ").empty());
}

TEST(FbSQLTextTest, SetTermChangesTheTerminatorForProcedureBodies) {
  // After SET TERM ^ the semicolons inside the procedure body do not split; the SET TERM lines
  // themselves are not returned, the spacing between their words does not matter, and a terminator
  // may be longer than one character.
  const std::string script = "CREATE TABLE a (x INTEGER);\n"
                             "set term ^ ;\n"
                             "CREATE PROCEDURE p AS BEGIN INSERT INTO a VALUES (1); END^\n"
                             "-- a comment before the next one\n"
                             "SET  TERM ; ^\n"
                             "CREATE SEQUENCE s;\n"
                             "SET TERM !! ;\n"
                             "CREATE TRIGGER t FOR a AFTER INSERT AS BEGIN x = ';^'; END!!";
  const std::vector<std::string> expected = {
      "CREATE TABLE a (x INTEGER)",
      "CREATE PROCEDURE p AS BEGIN INSERT INTO a VALUES (1); END",
      "CREATE SEQUENCE s",
      "CREATE TRIGGER t FOR a AFTER INSERT AS BEGIN x = ';^'; END",
  };
  EXPECT_EQ(splitSQLScript(script), expected);
  // SET alone, or SET with another word, is a statement like any other.
  EXPECT_EQ(splitSQLScript("SET GENERATOR g TO 5; SET TERM"),
            (std::vector<std::string>{"SET GENERATOR g TO 5", "SET TERM"}));
}

} // namespace
