// Songs of the older flat format (versions 2.50 to 3.10): a short header
// with the product word and the version, a long run of sections whose sizes
// depend on the version, then the music. Read only; the import fills a new
// song object with everything the current model keeps of them.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "song/SystemsManager.h"

namespace quor {

class Museq_A;
class TPackerProgress;
class TStream;
class TSyxList;
struct TSongFontRec;

// Imports the file into song (new, with its containers made). False, with
// nothing of the song changed, when the file is not of this format (it
// cannot be opened or its header is not accepted); version is then -1. A
// damaged file raises EQuor and leaves no scratch file behind. sysex is the
// song's SysEx list (none when the file has none); notesFile the kept
// scratch file holding the song notes, empty when there are none. The
// packer window, when given, shows the unpacking of embedded audio.
bool ImportOldSongFile(Museq_A& song, const std::filesystem::path& fileName, std::unique_ptr<TSyxList>& sysex,
                       int32_t& version, std::filesystem::path& notesFile, TPackerProgress* packer = nullptr);

// Reads the 15-byte header: true with the version when the product word
// matches and the version is one of the accepted ones; else version -1.
bool CheckOldSongHeader(int32_t& version, TStream& file);

// The global initial value an import left for a line (the volume and pan
// of its audio parts); -1 when none.
int32_t GetGlobalIniValue(int32_t line, uint16_t category, uint16_t controller);

// ---- Record conversions ------------------------------------------------------

using TOldPageRecord = std::array<uint8_t, 160>;
// A stored page record of 130 bytes (up to 2.97) or 154 bytes (2.98) in the
// 160-byte layout of the later versions.
TOldPageRecord WidenOldPageRecord(std::span<const uint8_t> stored);
TPageFormatRec ConvertOldPageFormat(const TOldPageRecord& rec);
// A 76-byte stored font record.
TSongFontRec ConvertOldFontRec(std::span<const uint8_t, 76> rec);
// 1001 system numbers (bars 0 to 1000): a break wherever the number changes.
TBarNumStaffbreaks BarSystemsToStaffBreaks(std::span<const int32_t, 1001> systems);
// A part's 251-byte bit table: bit (i mod 4) of byte (i div 4) starts a new
// system at bar i.
TBarNumStaffbreaks BitsToStaffBreaks(std::span<const uint8_t, 251> bits);

}  // namespace quor
