// Note names as chord symbols write them: a root letter with an optional
// "#" or "b", read in the program's naming style of the seventh step.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

// At the 1-based position: a letter A-G (either case; H too when the style
// is not Anglo) in upper case and a following "#" or "b"; position and count
// advance by the characters taken. Empty, nothing advanced, when there is no
// such letter there.
std::string ParseChordRoot(std::string_view text, int32_t& position, int32_t& count);

// Degree 0-6 (C..B), accidental and the pitch class it gives, not reduced
// (C flat gives -1, B sharp in the Anglo style 12). For names that begin
// with an upper-case note letter; anything else reads as C.
void ParseNoteName(std::string_view text, int32_t& degree, int32_t& accidental, int32_t& pitchClass);
int32_t NoteNamePitchClass(std::string_view text);

}  // namespace quor
