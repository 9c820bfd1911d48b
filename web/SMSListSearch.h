#pragma once

#include "web/FbTableDataSet.h"

#include <functional>
#include <string>

// What the search of a message list asks for, as typed: part of a number, part of the text,
// and a range of days ("TT.MM.JJJJ"); empty fields ask for nothing.
struct TSMSListSearch {
  std::string Number = {};
  std::string Text = {};
  std::string From = {};
  std::string To = {};
};

// Where a list's search looks: the SMS table (SMSSERVER_IN or SMSSERVER_OUT, keyed by ID) and
// its number and date columns; fixed names, never typed text. A date column DateInUTC keeps
// UTC: the typed days are days of the gateway's zone.
struct TSMSListColumns {
  std::string Table;
  std::string Number;
  std::string Date;
  bool DateInUTC = false;
};

// How many entries of a list's word index begin with a typed word, counted no further than
// aLimit: the search lets the rarest typed word lead.
using TSMSWordCounter = std::function<int(const std::string& aWord, int aLimit)>;
// Counts in the word index of aTable's list within aTransaction (active while it is used).
// aDatabase and aTransaction are not owned. Raises EFbError.
TSMSWordCounter databaseWordCounter(TFbDatabase& aDatabase, TFbTransaction& aTransaction,
                                    const std::string& aTable);
// Up to this many index entries the rarest typed word leads the search: its rows are found by
// the index and sorted (some 0.1 s for 100,000). Beyond it every typed word is common, and the
// rows are read newest (or oldest) first, each checked for the words by the index, the rarest
// word first, until the data set has its rows.
inline constexpr int IC_SMSWORDLEADLIMIT = 200000;

// The filter of a search on a message list. The number matches numbers that begin with it,
// with or without a "+" ("+4917", "004917" and "4917" all find 4917... and +4917...); the text
// is split into words (store/SMSWords.h) and finds the rows whose text has, for every typed
// word, a word that begins with it, regardless of case and order ("nachricht 4" finds
// "Nachricht 40"; a part from inside a word, "richt", finds nothing); the days run from the
// start of the first to the end of the last (in Berlin 01.07.2026 of a date column DateInUTC
// is from 30.06.2026 22:00 UTC to 01.07.2026 22:00 UTC). Each part is served by an index: the
// number's, the date's, the word index (the rarest typed word by aCountWords leads; without a
// counter the first). False, with a German message in aError, for a number that has other
// characters than digits and separators, a text without a word, a day that is no date, or a range
// that ends before it begins. Typed text goes into the filter's values only.
bool buildSMSListFilter(const TSMSListSearch& aSearch, const TSMSListColumns& aColumns,
                        const TSMSWordCounter& aCountWords, TFbTableFilter& aFilter,
                        std::string& aError);
