#pragma once

#include <string>
#include <vector>

// The word index of the message lists: the table SMSSERVER_WORDS holds, for every received
// (LIST "I", smsserver_in) and sent (LIST "O", smsserver_out) SMS, each word of its text once,
// upper-cased by the database and cut to IC_SMSWORDLENGTH characters, so that a search for
// the words a text begins with is answered by an index instead of reading every text.
// Triggers on the two tables keep it: an inserted row adds its words, a changed text replaces
// them and a deleted row takes them along, in the statement's transaction and whichever
// program writes. SMSSERVER_WORDFILL records how far the words of the rows that existed
// before the index were added (the schema upgrade at connect adds them).
//
// A word is a run of characters between separators: blanks, line breaks, the ASCII
// punctuation and a few typographic marks (quotes, dashes, ellipsis, non-breaking space).
// Every other character, umlauts, accented and non-Latin letters and emoji among them, is part
// of a word. The database procedure SMSSERVER_WORDS_OF splits stored texts and splitSMSWords
// typed ones, by the same list.
// Pure functions; any thread.

// The length words are cut to, in characters.
inline constexpr int IC_SMSWORDLENGTH = 30;

// A list of messages and its tag in the word table.
struct TSMSWordList {
  const char* Table; // as the database keeps it
  const char* List;  // SMSSERVER_WORDS.LIST
};
inline constexpr TSMSWordList SC_SMSWORDLISTS[] = {{"SMSSERVER_IN", "I"}, {"SMSSERVER_OUT", "O"}};

// The words of a typed text in their order, each once (as typed: the database upper-cases) and
// cut to IC_SMSWORDLENGTH characters: "Grüße, „Anna“!" gives "Grüße" and "Anna".
std::vector<std::string> splitSMSWords(const std::string& aText);

// The definitions of the word index in the order they are made: the table, its indexes, the
// procedure, the triggers of the two lists and the table of the fill's progress. Each is one
// statement, the same that db/schema.sql holds.
struct TSMSWordDefinition {
  std::string Name; // of the table, index, procedure or trigger
  std::string Kind; // "table", "index", "procedure" or "trigger"
  std::string SQL;
};
std::vector<TSMSWordDefinition> smsWordDefinitions();

// The condition that a word of the table, by the column aWordColumn, begins with a typed word
// given as the parameter "?" (cut to IC_SMSWORDLENGTH characters by the caller): the typed word
// is upper-cased as the stored ones are, and the index on the word serves it.
std::string smsWordStartsWith(const std::string& aWordColumn);
