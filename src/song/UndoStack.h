// The undo stack as the song model sees it: closing a song clears it, and
// the editing operations push their steps before they change the song. The
// undo layer installs its stack; until then the calls do nothing.
#pragma once
#include <cstdint>
#include <string>

namespace quor {

class Museq_A;
class Museq_B;

// The song piece flag word of snapshots.
enum TSongPieceFlags : uint32_t {
  kPiecePlayArea = 0x0001,
  kPieceAudio = 0x0002,
  kPieceParts = 0x0004,
  kPieceLines = 0x0008,
  kPieceAttributes = 0x0010,
  kPieceScores = 0x0020,
  kPieceDrums = 0x0040,
  kPieceFonts = 0x0080,
  kPieceMixerList = 0x0100,
  kPieceMixerMap = 0x0200,
  kPieceMixerTmp = 0x0400,
  kPieceInputMaps = 0x0800,
  kPieceNotes = 0x1000,
};

class IUndoStack {
 public:
  virtual ~IUndoStack() = default;
  virtual void ClearUndo() = 0;
  // Opens a step with the description and snapshots the song's bars
  // firstBar..lastBar with the pieces of flags. Throws when the snapshot
  // cannot be written; the caller then changes nothing.
  virtual void PushUndo(const std::string& description, Museq_A* song, uint32_t flags, int32_t firstBar,
                        int32_t lastBar) {
    (void)description, (void)song, (void)flags, (void)firstBar, (void)lastBar;
  }
  // Adds a further snapshot to the open step.
  virtual void AddUndoSnapshot(Museq_A* song, uint32_t flags, int32_t firstBar, int32_t lastBar) {
    (void)song, (void)flags, (void)firstBar, (void)lastBar;
  }
  // Takes the newest step off and puts what it holds back into the song.
  // False when there was no step or it could be put back only in part.
  virtual bool RestoreNewestStep(Museq_B& song) {
    (void)song;
    return false;
  }
};

// The installed stack; a stack that does nothing when none is installed.
IUndoStack& UndoStack();
// Installs a stack (null: none). The caller keeps ownership.
void SetUndoStack(IUndoStack* stack);

}  // namespace quor
