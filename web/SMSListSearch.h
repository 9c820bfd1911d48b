#pragma once

#include "web/FbTableDataSet.h"

#include <string>

// What the search of a message list asks for, as typed: part of a number, part of the text,
// and a range of days ("TT.MM.JJJJ"); empty fields ask for nothing.
struct TSMSListSearch {
  std::string Number = {};
  std::string Text = {};
  std::string From = {};
  std::string To = {};

  bool isEmpty() const;
};

// The filter of a search on a message table whose number and date columns are given (fixed
// names, never typed text). The number matches numbers that begin with it, with or without a
// "+" ("+4917", "004917" and "4917" all find 4917... and +4917...), the text any text that
// holds it regardless of case, the days from the start of the first to the end of the last.
// Each part is served by an index (number and date) or by the rows those leave. False, with a
// German message in aError, for a number that has other characters than digits and
// separators, a day that is no date, or a range that ends before it begins.
bool buildSMSListFilter(const TSMSListSearch& aSearch, const std::string& aNumberColumn,
                        const std::string& aDateColumn, TFbTableFilter& aFilter,
                        std::string& aError);
