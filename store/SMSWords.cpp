/*
 * Keeps a word index of stored SMS texts. splitSMSWords splits a text in C++, and
 * smsWordDefinitions gives the DDL of the index: the SMSSERVER_WORDS table and its two indexes, a
 * procedure that splits texts inside the database, a trigger per list of SC_SMSWORDLISTS, and the
 * SMSSERVER_WORDFILL table. Both splitters cut at SC_WORDSEPARATORS and cut words to
 * IC_SMSWORDLENGTH characters; only the procedure upper-cases. smsWordStartsWith gives the search
 * condition and upper-cases and cuts the searched text before comparing.
 */
#include "store/SMSWords.h"

#include "common/TextEncoding.h"
#include "common/UniCodeTools.h"

#include <algorithm>

namespace {

// The characters that end a word, as code points.
constexpr char32_t SC_WORDSEPARATORS[] = {
    U'\t',     U'\n',     U'\r',     U' ',      U'!',      U'"',      U'#',      U'$', U'%',
    U'&',      U'\'',     U'(',      U')',      U'*',      U'+',      U',',      U'-', U'.',
    U'/',      U':',      U';',      U'<',      U'=',      U'>',      U'?',      U'@', U'[',
    U'\\',     U']',      U'^',      U'_',      U'`',      U'{',      U'|',      U'}', U'~',
    U'\u00A0',                                                                   // no-break space
    U'\u00A1', U'\u00A7', U'\u00AB', U'\u00B0', U'\u00B7', U'\u00BB', U'\u00BF', // ¡ § « ° · » ¿
    U'\u2013', U'\u2014',                                                        // – —
    U'\u2018', U'\u2019', U'\u201A', U'\u201C', U'\u201D', U'\u201E', // ‘ ’ ‚ “ ” „
    U'\u2026', U'\u20AC',                                             // … €
};

// A linear search of the table for each code point of a text.
bool isSeparator(char32_t aCodePoint) {
  return std::find(std::begin(SC_WORDSEPARATORS), std::end(SC_WORDSEPARATORS), aCodePoint) !=
         std::end(SC_WORDSEPARATORS);
}

// A separator as an SQL expression that means the same character under any connection
// character set: ASCII as a literal, line breaks and tabs by their code, the rest as its UTF-8
// bytes.
std::string separatorExpression(char32_t aCodePoint) {
  // A tab (9) gives "ASCII_CHAR(9)".
  if (aCodePoint < 0x20) {
    return "ASCII_CHAR(" + std::to_string(static_cast<int>(aCodePoint)) + ")";
  }
  if (aCodePoint < 0x80) {
    const char c = static_cast<char>(aCodePoint);
    // The quote becomes the SQL literal of one quote, with the quote doubled inside it.
    return c == '\'' ? "''''" : "'" + std::string(1, c) + "'";
  }
  std::string bytes;
  // The no-break space U+00A0 has the UTF-8 bytes C2 A0, which go into the X'' literal as hex
  // digits.
  appendUtf8(bytes, aCodePoint);
  return "CAST(X'" + encodeHexBytes(bytes) + "' AS VARCHAR(1) CHARACTER SET UTF8)";
}

// The procedure that splits a stored text into its words: upper-cased, separators made blanks,
// then cut at the blanks. A text blob is read 4000 characters at a time (a word cut by a piece's
// end goes on in the next); each word comes once per piece, the callers take each once.
std::string wordsProcedure() {
  // Each separator except the blank wraps the expression in one more REPLACE; the blank is the
  // target and needs none.
  std::string blanks = "UPPER(CHUNK)";
  for (const char32_t separator : SC_WORDSEPARATORS) {
    if (separator != U' ') {
      blanks = "REPLACE(" + blanks + ", " + separatorExpression(separator) + ", ' ')";
    }
  }
  const std::string length = std::to_string(IC_SMSWORDLENGTH);
  // CHUNK holds the carry, at most IC_SMSWORDLENGTH characters, ahead of the next 4000. A word
  // that reaches a chunk's end while text remains becomes the carry rather than a result. At the
  // text's end it is returned. WORDEND > WORDSTART skips the empty words of adjacent blanks.
  return "CREATE PROCEDURE SMSSERVER_WORDS_OF (SMSTEXT BLOB SUB_TYPE TEXT CHARACTER SET UTF8)\n"
         "RETURNS (WORD VARCHAR(" +
         length +
         ") CHARACTER SET UTF8)\n"
         "AS\n"
         "DECLARE TEXTLENGTH INTEGER;\n"
         "DECLARE CHUNKSTART INTEGER = 1;\n"
         "DECLARE CHUNK VARCHAR(4030) CHARACTER SET UTF8;\n"
         "DECLARE CARRY VARCHAR(" +
         length +
         ") CHARACTER SET UTF8 = '';\n"
         "DECLARE WORDSTART INTEGER;\n"
         "DECLARE WORDEND INTEGER;\n"
         "BEGIN\n"
         "  IF (SMSTEXT IS NULL) THEN EXIT;\n"
         "  TEXTLENGTH = CHAR_LENGTH(SMSTEXT);\n"
         "  WHILE (CHUNKSTART <= TEXTLENGTH) DO\n"
         "  BEGIN\n"
         "    CHUNK = CARRY || SUBSTRING(SMSTEXT FROM CHUNKSTART FOR 4000);\n"
         "    CHUNKSTART = CHUNKSTART + 4000;\n"
         "    CHUNK = " +
         blanks +
         ";\n"
         "    CARRY = '';\n"
         "    WORDSTART = 1;\n"
         "    WHILE (WORDSTART <= CHAR_LENGTH(CHUNK)) DO\n"
         "    BEGIN\n"
         "      WORDEND = POSITION(' ', CHUNK, WORDSTART);\n"
         "      IF (WORDEND = 0) THEN\n"
         "      BEGIN\n"
         "        IF (CHUNKSTART <= TEXTLENGTH) THEN\n"
         "          CARRY = LEFT(SUBSTRING(CHUNK FROM WORDSTART), " +
         length +
         ");\n"
         "        ELSE\n"
         "        BEGIN\n"
         "          WORD = LEFT(SUBSTRING(CHUNK FROM WORDSTART), " +
         length +
         ");\n"
         "          SUSPEND;\n"
         "        END\n"
         "        WORDSTART = CHAR_LENGTH(CHUNK) + 1;\n"
         "      END\n"
         "      ELSE\n"
         "      BEGIN\n"
         "        IF (WORDEND > WORDSTART) THEN\n"
         "        BEGIN\n"
         "          WORD = LEFT(SUBSTRING(CHUNK FROM WORDSTART FOR WORDEND - WORDSTART), " +
         length +
         ");\n"
         "          SUSPEND;\n"
         "        END\n"
         "        WORDSTART = WORDEND + 1;\n"
         "      END\n"
         "    END\n"
         "  END\n"
         "END";
}

// The trigger that keeps the words of one list's rows.
std::string wordsTrigger(const TSMSWordList& aList) {
  // Other column updates leave the words alone; a changed ID or text deletes the words under
  // OLD.ID and inserts those under NEW.ID.
  const std::string changed =
      "(UPDATING AND (NEW.ID IS DISTINCT FROM OLD.ID OR NEW.SMSTEXT IS DISTINCT FROM "
      "OLD.SMSTEXT))";
  const std::string list = std::string("'") + aList.List + "'";
  // DISTINCT because the procedure can give a word once per chunk; the trigger's name matches the
  // definition name built in smsWordDefinitions.
  return std::string("CREATE TRIGGER ") + aList.Table + "_WORDS FOR " + aList.Table +
         " AFTER INSERT OR UPDATE OR DELETE POSITION 10 AS\n"
         "BEGIN\n"
         "  IF (DELETING OR " +
         changed +
         ") THEN\n"
         "    DELETE FROM SMSSERVER_WORDS WHERE LIST = " +
         list +
         " AND SMSID = OLD.ID;\n"
         "  IF (INSERTING OR " +
         changed +
         ") THEN\n"
         "    INSERT INTO SMSSERVER_WORDS (LIST, SMSID, WORD)\n"
         "      SELECT DISTINCT " +
         list + ", NEW.ID, WORD FROM SMSSERVER_WORDS_OF(NEW.SMSTEXT);\n" + "END";
}

} // namespace

std::vector<std::string> splitSMSWords(const std::string& aText) {
  std::vector<std::string> words;
  std::u32string word;
  // Cuts to IC_SMSWORDLENGTH code points before encoding and keeps the first of equal words. "Hi,
  // hi Hi" gives "Hi" and "hi", because case is kept.
  const auto take = [&] {
    if (!word.empty()) {
      std::string text = codePointsToUtf8(word.substr(0, IC_SMSWORDLENGTH));
      if (std::find(words.begin(), words.end(), text) == words.end()) {
        words.push_back(std::move(text));
      }
      word.clear();
    }
  };
  for (const char32_t c : utf8ToCodePoints(aText)) {
    if (isSeparator(c)) {
      take();
    } else {
      word += c;
    }
  }
  // Takes a word that ends the text without a separator.
  take();
  return words;
}

std::vector<TSMSWordDefinition> smsWordDefinitions() {
  const std::string length = std::to_string(IC_SMSWORDLENGTH);
  // The procedure is listed before the triggers, which call it.
  std::vector<TSMSWordDefinition> definitions = {
      {"SMSSERVER_WORDS", "table",
       "CREATE TABLE SMSSERVER_WORDS (\n"
       "  LIST CHAR(1) CHARACTER SET ASCII NOT NULL,\n"
       "  SMSID BIGINT NOT NULL,\n"
       "  WORD VARCHAR(" +
           length +
           ") CHARACTER SET UTF8 NOT NULL\n"
           ")"},
      {"IX_SMSWORDS_WORD", "index",
       "CREATE INDEX IX_SMSWORDS_WORD ON SMSSERVER_WORDS (LIST, WORD)"},
      {"IX_SMSWORDS_SMS", "index",
       "CREATE INDEX IX_SMSWORDS_SMS ON SMSSERVER_WORDS (LIST, SMSID, WORD)"},
      {"SMSSERVER_WORDS_OF", "procedure", wordsProcedure()},
  };
  for (const TSMSWordList& list : SC_SMSWORDLISTS) {
    definitions.push_back({std::string(list.Table) + "_WORDS", "trigger", wordsTrigger(list)});
  }
  definitions.push_back({"SMSSERVER_WORDFILL", "table",
                         "CREATE TABLE SMSSERVER_WORDFILL (\n"
                         "  LIST CHAR(1) CHARACTER SET ASCII NOT NULL,\n"
                         "  FILLED_TO BIGINT NOT NULL,\n"
                         "  DONE SMALLINT NOT NULL,\n"
                         "  CONSTRAINT PK_SMSSERVER_WORDFILL PRIMARY KEY (LIST)\n"
                         ")"});
  return definitions;
}

std::string smsWordStartsWith(const std::string& aWordColumn) {
  const std::string length = std::to_string(IC_SMSWORDLENGTH);
  // The column name is inserted as given; only the parameter is cast, upper-cased and cut to the
  // stored word length.
  return aWordColumn + " STARTING WITH LEFT(UPPER(CAST(? AS VARCHAR(" + length +
         ") CHARACTER SET UTF8)), " + length + ")";
}
