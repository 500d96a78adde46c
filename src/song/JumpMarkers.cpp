/*
 * Finds playing-order marks by walking a bar's BarSymbols and returning the first node that fits,
 * or none. The repeat and ending searches apply these lookups bar by bar along Prev or Next, and
 * the ending tests read numbers from bracket texts. The single-bar lookups need a real bar;
 * FindRepeatStart and EndOfEndings hand back null for null.
 */
#include "song/JumpMarkers.h"

#include "base/LangTable.h"

namespace quor {

namespace {

TSymbolNode* FindBarText(const barheadtyp* bar, const std::string& word) {
  for (TSymbolNode* n : ListOf(bar->BarSymbols))
    if (n->Kind == kSymBarText && TextBeginsWithWord(SymbolText(n->Data.get()), word)) return n;
  return nullptr;
}

bool IsEndingStartNumbered(const TSymbolNode& n, int32_t number) {
  return n.Kind == kSymEndingStart && TextHasNumber(SymbolText(n.Data.get()), number);
}

}  // namespace

// Since four bytes are compared with the whole word, "Fine" matches "Fine al", but a word longer
// than four bytes matches no text.
bool TextBeginsWithWord(const std::string& text, const std::string& word) { return text.substr(0, 4) == word; }

TSymbolNode* FindBarNode(const barheadtyp* bar, int32_t kind, int32_t subkind) {
  for (TSymbolNode* n : ListOf(bar->BarSymbols))
    if (n->Kind == kind && (subkind < 0 || n->SubKind == subkind)) return n;
  return nullptr;
}

TSymbolNode* FindFinalBarline(const barheadtyp* bar) { return FindBarNode(bar, kSymBarLine, kBarLineFinal); }
TSymbolNode* FindFineText(const barheadtyp* bar) { return FindBarText(bar, "Fine"); }
TSymbolNode* FindCodaText(const barheadtyp* bar) { return FindBarText(bar, "Coda"); }
TSymbolNode* FindDaCapoText(const barheadtyp* bar) { return FindBarText(bar, LangText(13)); }
TSymbolNode* FindDalSegnoText(const barheadtyp* bar) { return FindBarText(bar, LangText(14)); }

TSymbolNode* FindToCodaSign(const barheadtyp* bar) {
  return FindCodaText(bar) ? nullptr : FindBarNode(bar, kSymJumpSign, kJumpSignToCoda);
}

TSymbolNode* FindRepeatEndOrEnding(const barheadtyp* bar) {
  for (TSymbolNode* n : ListOf(bar->BarSymbols)) {
    if (n->Kind == kSymBarLine && n->SubKind == kBarLineRepeatEnd) return n;
    if (n->Kind == kSymEndingStart) {
      int32_t pos = 1, error = 0;
      // The error is not looked at: a bracket text without digits also yields 1, so an unnumbered
      // ending counts as a first ending.
      if (NextNumberInText(SymbolText(n->Data.get()), pos, error) == 1) return n;
    }
  }
  return nullptr;
}

bool HasRepeatEnd(const barheadtyp* bar) { return FindBarNode(bar, kSymBarLine, kBarLineRepeatEnd) != nullptr; }

bool HasEndingBracket(const barheadtyp* bar) {
  for (TSymbolNode* n : ListOf(bar->BarSymbols))
    if (n->Kind >= kSymEndingStart && n->Kind <= kSymEndingEnd) return true;
  return false;
}

bool HasEndingNumber(const barheadtyp* bar, int32_t number) {
  for (TSymbolNode* n : ListOf(bar->BarSymbols))
    if (IsEndingStartNumbered(*n, number)) return true;
  return false;
}

barheadtyp* FindRepeatStart(barheadtyp* bar) {
  barheadtyp* first = bar;
  int32_t nested = 0;
  for (barheadtyp* b = bar; b; b = b->Prev) {
    first = b;
    // Each further repeat end on the way back uses up one start. With starts in bars 1 and 2 and
    // ends in 3 and 4, the walk from 4 counts the end in 3, spends it on the start in 2 and
    // returns bar 1.
    if (b != bar && HasRepeatEnd(b)) ++nested;
    if (FindBarNode(b, kSymBarLine, kBarLineRepeatStart)) {
      if (nested == 0) return b;
      --nested;
    }
  }
  return first;
}

barheadtyp* EndOfEndings(barheadtyp* bar) {
  for (barheadtyp* b = bar; b; b = b->Next) {
    // Tested before the other cases so that an ending opened and closed in one bar leads to the
    // bar after it.
    if (FindBarNode(b, kSymEndingEnd, -1)) return b->Next;
    if (b != bar && FindBarNode(b, kSymEndingStart, -1)) return b;
    if (!HasEndingBracket(b)) return b;
  }
  return nullptr;
}

int32_t NextNumberInText(const std::string& text, int32_t& position, int32_t& error) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = position > 0 ? static_cast<size_t>(position - 1) : 0;
  while (i < text.size() && !isDigit(text[i])) ++i;
  if (i >= text.size()) {
    position = static_cast<int32_t>(text.size()) + 1;
    error = -1;
    return 1;
  }
  int64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    // The cap keeps value * 10 within int64 for a digit run of any length, while the loop still
    // moves past the whole run.
    if (value > INT32_MAX) {
      overflow = true;
      value = INT32_MAX;
    }
  }
  position = static_cast<int32_t>(i) + 1;
  error = overflow ? 1 : 0;
  return overflow ? 1 : static_cast<int32_t>(value);
}

bool TextHasNumber(const std::string& text, int32_t n) {
  int32_t pos = 1, error = 0;
  while (true) {
    // Each call resumes at pos. "1.-3." yields 1, then 3, then error -1, so 2 is not found: a
    // range is not expanded.
    const int32_t v = NextNumberInText(text, pos, error);
    if (error == -1) return false;
    if (error == 0 && v == n) return true;
  }
}

}  // namespace quor
