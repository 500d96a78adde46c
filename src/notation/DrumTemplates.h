// The fields of a drum display set's 2816-byte block, per pitch 0..127, and
// the ".drs" text templates they are saved as and loaded from: a name line,
// then one line a pitch: pitch, staff position, note-head symbol, stem
// direction and stem group, each followed by a blank, then the drum name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "song/SongFonts.h"

namespace quor {

using TDrumBlock = TDrumInformation::TBlock;

inline constexpr int32_t kDrumPitches = 128;
inline constexpr size_t kDrumNameMax = 16;

int32_t DrumPosition(const TDrumBlock& b, int32_t pitch);
// 1..4, 0 none.
int32_t DrumSymbol(const TDrumBlock& b, int32_t pitch);
// 1 up, -1 down.
int32_t DrumStemDirection(const TDrumBlock& b, int32_t pitch);
int32_t DrumStemGroup(const TDrumBlock& b, int32_t pitch);
// The name's Windows-1252 bytes (a length byte above 16 reads as 16).
std::string DrumNameBytes(const TDrumBlock& b, int32_t pitch);

// Each answers false, storing nothing, for a value the field cannot hold
// (a position outside -128..127, a stem direction outside 16 bits, a group
// outside 0..255). A symbol outside 0..4 is stored as 0.
bool SetDrumPosition(TDrumBlock& b, int32_t pitch, int64_t value);
void SetDrumSymbol(TDrumBlock& b, int32_t pitch, int64_t value);
bool SetDrumStemDirection(TDrumBlock& b, int32_t pitch, int64_t value);
bool SetDrumStemGroup(TDrumBlock& b, int32_t pitch, int64_t value);
// Cut to 16 bytes.
void SetDrumNameBytes(TDrumBlock& b, int32_t pitch, std::string_view bytes);

// The template's text for the block under the name (Windows-1252 bytes).
std::string WriteDrumTemplate(const TDrumBlock& b, std::string_view name);
// The template's name: its first line.
std::string DrumTemplateName(std::string_view text);
// Reads a template into a zeroed block. False at the first line that is not
// five whole numbers each followed by a blank, or holds a value its field
// cannot take; block is then whatever was read so far (the caller keeps its
// own block until this answers true). Lines of pitches outside 0..127 and
// blank lines are skipped; missing pitches stay zero.
bool ReadDrumTemplate(std::string_view text, TDrumBlock& block);

}  // namespace quor
