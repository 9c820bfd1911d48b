/*
 * Scans SQL text character by character. skippedLength finds literals, quoted identifiers and
 * comments, so a ':', '?' or terminator inside them is copied or passed over untouched.
 * parseNamedParameters rewrites each ':name' into '?' and records one name per placeholder.
 * splitSQLScript cuts the script at the current terminator, and SET TERM statements change the
 * terminator in script order as they are met.
 */
#include "firebird/FbSQLText.h"

#include "common/TextTools.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// '$' counts as a name character, so ':a$b' is one parameter named 'a$b'.
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// The closing character of a q'<open>...<close>' literal.
char closingQuote(char aOpen) {
  // Bracket openers close with their pair; any other character closes itself, so q'!text!' ends at
  // "!'".
  switch (aOpen) {
  case '(':
    return ')';
  case '[':
    return ']';
  case '{':
    return '}';
  case '<':
    return '>';
  default:
    return aOpen;
  }
}

// Length of the literal, identifier or comment starting at aPos, or 0 when none starts there.
// An unterminated one reaches to the end of the text.
std::size_t skippedLength(std::string_view aText, std::size_t aPos) {
  const std::size_t size = aText.size();
  const char c = aText[aPos];
  const char next = aPos + 1 < size ? aText[aPos + 1] : '\0';
  // A doubled quote stays inside the literal, so 'it''s' is 7 characters long.
  if (c == '\'' || c == '"') {
    std::size_t i = aPos + 1;
    while (i < size) {
      if (aText[i] == c) {
        if (i + 1 < size && aText[i + 1] == c) {
          i += 2; // a doubled quote stands for one
          continue;
        }
        return i + 1 - aPos;
      }
      ++i;
    }
    return size - aPos;
  }
  // Taken only where the 'q' does not end a longer name. In "seq'x'" the literal starts at the
  // quote, not at the q.
  if ((c == 'q' || c == 'Q') && next == '\'' && aPos + 2 < size &&
      (aPos == 0 || !isNameChar(aText[aPos - 1]))) {
    const char close = closingQuote(aText[aPos + 2]);
    // The search starts after the opener; q'{a}' has the length 6.
    for (std::size_t i = aPos + 3; i + 1 < size; ++i) {
      if (aText[i] == close && aText[i + 1] == '\'') {
        return i + 2 - aPos;
      }
    }
    return size - aPos;
  }
  // A line comment includes its line break.
  if (c == '-' && next == '-') {
    const std::size_t end = aText.find('\n', aPos);
    return (end == std::string_view::npos ? size : end + 1) - aPos;
  }
  if (c == '/' && next == '*') {
    const std::size_t end = aText.find("*/", aPos + 2);
    return (end == std::string_view::npos ? size : end + 2) - aPos;
  }
  return 0;
}

std::string_view trimmed(std::string_view aText) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!aText.empty() && blank(aText.front())) {
    aText.remove_prefix(1);
  }
  while (!aText.empty() && blank(aText.back())) {
    aText.remove_suffix(1);
  }
  return aText;
}

// Whether the text holds anything besides blanks and comments.
bool hasContent(std::string_view aText) {
  std::size_t i = 0;
  while (i < aText.size()) {
    const char c = aText[i];
    // Only comments, which start with '-' or '/', are skipped; a quote or any other character
    // counts as content.
    const bool comment = (c == '-' || c == '/') && skippedLength(aText, i) > 0;
    if (comment) {
      i += skippedLength(aText, i);
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else {
      return true;
    }
  }
  return false;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The next word of aText from aPos on, after blanks and comments; aPos moves past it.
std::string_view nextWord(std::string_view aText, std::size_t& aPos) {
  // A word ends only at a blank, so comments and leading blanks are skipped but nothing else
  // splits a word.
  while (aPos < aText.size()) {
    const char c = aText[aPos];
    const std::size_t skip = (c == '-' || c == '/') ? skippedLength(aText, aPos) : 0;
    if (skip > 0) {
      aPos += skip;
    } else if (isBlank(c)) {
      ++aPos;
    } else {
      break;
    }
  }
  const std::size_t first = aPos;
  while (aPos < aText.size() && !isBlank(aText[aPos])) {
    ++aPos;
  }
  return aText.substr(first, aPos - first);
}

// The terminator "SET TERM ^" names (as isql knows it), or none for another statement.
std::optional<std::string> setTermTerminator(std::string_view aStatement) {
  // Example: with ';' in force, 'SET TERM ^ ;' reaches here as 'SET TERM ^' and names '^'. A later
  // 'SET TERM ; ^' arrives as 'SET TERM ;' and names ';' again.
  std::size_t pos = 0;
  if (!equalsIgnoreCase(nextWord(aStatement, pos), "SET") ||
      !equalsIgnoreCase(nextWord(aStatement, pos), "TERM")) {
    return std::nullopt;
  }
  const std::string_view terminator = nextWord(aStatement, pos);
  if (terminator.empty()) {
    return std::nullopt;
  }
  return std::string(terminator);
}

} // namespace

TFbParsedSQL parseNamedParameters(std::string_view aSQL) {
  TFbParsedSQL result;
  result.SQL.reserve(aSQL.size());
  std::size_t i = 0;
  while (i < aSQL.size()) {
    // Literals and comments are copied whole, so the ':x' in '--:x' stays as text.
    if (const std::size_t skip = skippedLength(aSQL, i)) {
      result.SQL.append(aSQL.substr(i, skip));
      i += skip;
      continue;
    }
    const char c = aSQL[i];
    // In 'WHERE ID = :id', ':id' becomes '?' with the name 'id'; a ':' followed by a blank or '='
    // stays.
    if (c == ':' && i + 1 < aSQL.size() && isNameChar(aSQL[i + 1])) {
      std::size_t end = i + 1;
      while (end < aSQL.size() && isNameChar(aSQL[end])) {
        ++end;
      }
      result.Names.emplace_back(aSQL.substr(i + 1, end - i - 1));
      result.SQL += '?';
      i = end;
      continue;
    }
    // A '?' already in the text gets an empty name, so Names stays aligned with the placeholders.
    if (c == '?') {
      result.Names.emplace_back();
    }
    result.SQL += c;
    ++i;
  }
  return result;
}

std::vector<std::string> splitSQLScript(std::string_view aScript) {
  std::vector<std::string> statements;
  std::string terminator = ";";
  // A "SET TERM" statement is no statement for the database: it names the terminator of the
  // statements that follow it.
  const auto add = [&statements, &terminator](std::string_view aStatement) {
    const std::string_view text = trimmed(aStatement);
    if (!hasContent(text)) {
      return;
    }
    if (auto newTerminator = setTermTerminator(text)) {
      terminator = std::move(*newTerminator);
      return;
    }
    statements.emplace_back(text);
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < aScript.size()) {
    // Literals and comments are passed over, so a terminator inside them does not split.
    if (const std::size_t skip = skippedLength(aScript, i)) {
      i += skip;
      continue;
    }
    // The whole terminator is compared, so a terminator of several characters such as '!!' is
    // matched as one.
    if (aScript.compare(i, terminator.size(), terminator) == 0) {
      const std::size_t length = terminator.size();
      add(aScript.substr(start, i - start));
      i += length;
      start = i;
      continue;
    }
    ++i;
  }
  // The text after the last terminator counts as a statement; add drops it when it holds only
  // blanks and comments.
  add(aScript.substr(start));
  return statements;
}
