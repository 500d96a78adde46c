/*
 * Looks up a text by its number, from a replaceable source function if one is set and otherwise
 * from a fixed English list. The source is a single program-wide pointer, so a change takes effect
 * for all callers at their next lookup.
 */
#include "song/SongTexts.h"

namespace quor {

namespace {
// Null selects the English list.
std::string (*g_source)(int) = nullptr;

std::string English(int n) {
  switch (n) {
    case 6: return "Rehearsal marks of this older song version cannot be imported.";
    case 10: return "Arial";
    case 36: return "A System Exclusive message must begin with F0 and end with F7.";
    case 37: return "Only hexadecimal digits (0-9, A-F) and blanks are allowed.";
    case 38: return "The number of hexadecimal digits must be even.";
    case 159: return "Rehearsal marks";
    case 160: return "Lyrics";
    case 161: return "Tablature";
    case 174: return "Title";
    case 175: return "Subtitle";
    case 176: return "Page texts";
    case 177: return "Part names";
    case 178: return "Chord symbols";
    case 179: return "Text small";
    case 180: return "Text medium";
    case 181: return "Text large";
    case 189: return "Numbered notation";
    // An unlisted number gives a visible marker instead of an empty text: 79 yields "#79".
    default: return "#" + std::to_string(n);
  }
}
}  // namespace

std::string SongLangText(int n) { return g_source ? g_source(n) : English(n); }

void SetSongLangTextSource(std::string (*source)(int n)) { g_source = source; }

}  // namespace quor
