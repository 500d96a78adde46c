// The song's interchange layer: the song flattened into a format-0 MIDI
// file.
#pragma once
#include <cstdint>
#include <memory>

#include "song/Sequence_B.h"

namespace quor {

class IProgramSources;
class TMidiFileOutMan;
class TSyxList;

class Museq_D : public Museq_B {
 public:
  using Museq_B::Museq_B;

  // ---- MIDI file export (SequenceMidiExport.cpp) ------------------------------
  // Every MIDI part on lines 0-15 as channel events of its line, with the
  // song's texts, tempo, meters, keys and bar events, and the initial
  // SysEx messages first (none: no messages). Without a player no bank or
  // program messages are written. The caller writes the result.
  std::unique_ptr<TMidiFileOutMan> ExportMidiFile(const TSyxList* initialSysex, const IProgramSources* player) const;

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
