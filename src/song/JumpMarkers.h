// The bar markers that decide the playing order: repeat signs, ending
// brackets, final bar lines, segno and to-coda signs and the "Fine",
// "Coda", da capo and dal segno bar texts, each looked up in one bar's
// bar-level symbols; and the ending numbers read from a bracket's text.
#pragma once
#include <cstdint>
#include <string>

#include "song/BarStructure.h"

namespace quor {

// Bar-level symbol kinds and subkinds of the markers.
constexpr uint8_t kSymBarText = 12;
constexpr uint8_t kSymEndingStart = 25;
constexpr uint8_t kSymEndingCont = 26;
constexpr uint8_t kSymEndingEnd = 27;
constexpr uint8_t kSymBarLine = 102;
constexpr uint8_t kSymJumpSign = 105;
constexpr uint8_t kBarLineFinal = 'Z';
constexpr uint8_t kBarLineRepeatStart = 'Y';
constexpr uint8_t kBarLineRepeatEnd = '}';
constexpr uint8_t kJumpSignToCoda = '3';
constexpr uint8_t kJumpSignSegno = '4';

// subkind -1 matches every subkind.
TSymbolNode* FindBarNode(const barheadtyp* bar, int32_t kind, int32_t subkind);
TSymbolNode* FindFinalBarline(const barheadtyp* bar);
TSymbolNode* FindFineText(const barheadtyp* bar);
TSymbolNode* FindCodaText(const barheadtyp* bar);
// Only in a bar without a "Coda" text.
TSymbolNode* FindToCodaSign(const barheadtyp* bar);
// A repeat end, or an ending start whose first number is 1.
TSymbolNode* FindRepeatEndOrEnding(const barheadtyp* bar);
// Bar texts beginning with the language's da capo / dal segno word.
TSymbolNode* FindDaCapoText(const barheadtyp* bar);
TSymbolNode* FindDalSegnoText(const barheadtyp* bar);
bool HasRepeatEnd(const barheadtyp* bar);
bool HasEndingBracket(const barheadtyp* bar);
bool HasEndingNumber(const barheadtyp* bar, int32_t n);
// The bar whose repeat start the repeat ending in bar goes back to, nested
// repeats passed over; the chain's first bar when there is none.
barheadtyp* FindRepeatStart(barheadtyp* bar);
// The bar after a row of ending brackets that starts at bar; none past
// the chain end.
barheadtyp* EndOfEndings(barheadtyp* bar);
// The next number from the 1-based position (which ends after its
// digits); 1 when there is none (error -1) or it does not convert.
int32_t NextNumberInText(const std::string& text, int32_t& position, int32_t& error);
bool TextHasNumber(const std::string& text, int32_t n);
// The first four characters of text are the whole word, case-sensitively.
bool TextBeginsWithWord(const std::string& text, const std::string& word);

}  // namespace quor
