// The song's interchange layer: the song flattened into a format-0 MIDI
// file, and a song built from a read MIDI file.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "layout/Sequence_C2.h"

namespace quor {

class IProgramActivation;
class IProgramSources;
class TMidiChanContainer;
class TMidiFileContainer;
class TImportedEvents;
class TMidiFileOutMan;
class TSyxList;

// Container keys past this many are not imported (song files hold part
// numbers up to 1023).
constexpr int32_t kMaxImportedChannels = 1024;

// What an import could not take over as it stood, for the user.
struct TMidiImportReport {
  std::vector<std::string> Warnings;
  int32_t NotesGivenEnd = 0;
  int32_t NotesShortened = 0;
  int32_t EventsPastLimit = 0;
  int32_t DroppedChannels = 0;
  int32_t DroppedKeys = 0;
};

// A GS rhythm-part assignment (map other than 0): true with the channel
// its block names.
bool IsGsDrumPartSysex(std::span<const uint8_t> message, int32_t& channel);

class Museq_D : public Museq_C2 {
 public:
  using Museq_C2::Museq_C2;

  // ---- MIDI file export (SequenceMidiExport.cpp) ------------------------------
  // Every MIDI part on lines 0-15 as channel events of its line, with the
  // song's texts, tempo, meters, keys and bar events, and the initial
  // SysEx messages first (none: no messages). Without a player no bank or
  // program messages are written. The caller writes the result.
  std::unique_ptr<TMidiFileOutMan> ExportMidiFile(const TSyxList* initialSysex, const IProgramSources* player) const;

  // ---- MIDI file import (SequenceMidiImport.cpp) ------------------------------
  // A song from a read MIDI file: one part per channel container (at most
  // kMaxImportedChannels), drum parts for the drum channels, the initial
  // instrument, bank and pitch-bend range of every line, tempo, meters,
  // keys, lyrics, notes, bar events and SysEx messages, with the score
  // defaults of the program folder's "MidifiDefs.dat". The initial SysEx
  // messages are copied into sysex (created when there is one). The file
  // is emptied of its items. activation may be none: every program then
  // keeps its word as its key. What could not be placed is in report.
  static std::unique_ptr<Museq_D> CreateFromMidiFile(TMidiFileContainer& file, ITimingCallback* timing,
                                                     TSongCallbacks callbacks, std::unique_ptr<TSyxList>& sysex,
                                                     IProgramActivation* activation, TMidiImportReport& report);
  // One channel container's events as notes of the part and bar events
  // collected in barEvents.
  void ImportChannelEvents(const TMidiChanContainer& channel, int32_t part, IProgramActivation* activation,
                           TImportedEvents& barEvents, TMidiImportReport& report);

  // Initial instruments (bank, program, pitch-bend range) and initial
  // controller values of lines 0-15 at tick 0.
  void AddInitialStateEvents(TMidiFileOutMan& out, const IProgramSources* player) const;
  // Bank select MSB and LSB at the tick and the program one tick later,
  // from the word the player gives for the line; nothing when it names
  // nothing.
  static void AddBankProgramEvents(TMidiFileOutMan& out, const IProgramSources* player, int32_t line,
                                   int32_t programWord, int32_t tick);
  // Registered parameter 0 (pitch-bend range) set to semitones.
  static void AddRpnEvents(TMidiFileOutMan& out, int32_t line, int32_t semitones, int32_t tick);
  // Non-registered parameter msb/lsb set to value, data entry one tick later.
  static void AddNrpnEvents(TMidiFileOutMan& out, int32_t line, uint8_t msb, uint8_t lsb, int32_t value,
                            int32_t tick);
  // A bar event or initial value of a type as the messages of its line.
  static void AddBarEventAsMidi(TMidiFileOutMan& out, const IProgramSources* player, int32_t tick, uint8_t type,
                                int32_t param, int32_t value, int32_t line);
};

}  // namespace quor
