// Undo by snapshots: before an edit changes the song, the pieces it is
// about to change are written as a partial song file into the undo folder;
// undo reads the newest step's files back and puts their contents into the
// song. The steps form a stack without a bound; there is no redo.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/SaveAndLoad.h"
#include "files/SongOpen.h"
#include "song/UndoStack.h"

namespace quor {

class Museq_B;
struct TPendingSnapshot;

// One undo step: its caption and its snapshot files, oldest first. The
// step owns the files and deletes them when it goes.
class TUndoObj {
 public:
  TUndoObj(std::string description, std::filesystem::path firstFile);
  ~TUndoObj();
  TUndoObj(const TUndoObj&) = delete;
  TUndoObj& operator=(const TUndoObj&) = delete;

  std::unique_ptr<TUndoObj> Next;  // the step pushed before
  std::string Description;
  std::vector<std::filesystem::path> Files;
  // Per file, its bytes while the writer thread has not written them (and
  // for good when the write failed): they are read from memory then.
  std::vector<std::shared_ptr<TPendingSnapshot>> Pending;
  // The song's bar count when the step was pushed; -1 without a song.
  int32_t SongBars = -1;
};

// The snapshots of a popped step, newest first.
struct TUndoReaders {
  std::vector<std::unique_ptr<TQuorReader>> Readers;
  // The step's first snapshot (the one PushUndo wrote) opened: it is the
  // last reader then, and the song-wide pieces come from it alone.
  bool OldestOpened = false;
  // Some snapshot of the step did not open.
  bool Partial = false;
  int32_t SongBars = -1;
  // The bars read hold no selected object (PopUndo reads them so).
  bool Unselected = false;
};

// What a restore did.
struct TUndoRestoreResult {
  bool Restored = false;  // a step was put back
  bool Partial = false;   // some snapshot of it could not be read
  std::vector<std::string> Warnings;
  // The bars the step replaced, unlinked: nothing of the song points into
  // them any more.
  std::vector<TBarChainPtr> Replaced;
};

// Puts a popped step back into the song (see TUndoStack::PopUndo): under
// the edit lock the bars and passages of every snapshot, newest first, the
// song-wide pieces of the step's first snapshot, then positions, selection,
// controllers, timing and clefs. The instruments are resolved, the notes
// reloaded and the mixer and input maps handed on once the locks are free.
TUndoRestoreResult RestoreUndoStep(Museq_B& song, TUndoReaders& step, const TSongOpenServices& services);

class TUndoStack final : public IUndoStack {
 public:
  TUndoStack();
  ~TUndoStack() override;
  TUndoStack(const TUndoStack&) = delete;
  TUndoStack& operator=(const TUndoStack&) = delete;

  // What the snapshot writer hands the engine's chunks to; the shell sets it.
  void SetFileServices(const TSongFileServices& services) { fileServices_ = services; }
  // What a restore hands the notes, mixer and instruments to.
  void SetOpenServices(const TSongOpenServices& services) { openServices_ = services; }
  const TSongOpenServices& OpenServices() const { return openServices_; }
  // What resolves the program changes of restored and pasted bars.
  IPartSoundResolver* Resolver() const { return openServices_.Resolver; }
  void SetUndoDir(const std::filesystem::path& folder) { folder_ = folder; }
  const std::filesystem::path& UndoDir() const { return folder_; }

  // Snapshots the song's bars firstBar..lastBar (none when firstBar >
  // lastBar) and the pieces of flags into a new step. Without a song only
  // the mixer and input-map pieces are written. The snapshot is made in
  // memory and its file created here; the bytes go to the file on the
  // stack's writer thread, so the edit never waits for the disk. Once it
  // is written, the writer also grows the note and event pools until they
  // hold as many free records as the snapshot's bars: undoing the step
  // then reads them into memory the system has already handed over (after
  // the first large undo the pools hold that much free anyway: the bars
  // an undo replaces go back to them). Throws
  // EQuor when the file cannot be created; nothing is pushed then and no
  // file is left. A write that fails later keeps the bytes in memory (the
  // step undoes as before) and is reported to the write error handler.
  void PushUndo(const std::string& description, Museq_A* song, uint32_t flags, int32_t firstBar,
                int32_t lastBar) override;
  // Adds one more snapshot to the newest step (none: nothing is written).
  void AddUndoSnapshot(Museq_A* song, uint32_t flags, int32_t firstBar, int32_t lastBar) override;
  // Opens the newest step's snapshots, newest first, and removes the step
  // with its files. False (step untouched) when the stack is empty.
  bool PopUndo(TUndoReaders& step);
  void ClearUndo() override;
  bool RestoreNewestStep(Museq_B& song) override;
  // The newest step's description; empty when there is none.
  std::string GetUndoCaption() const;
  // A new, empty snapshot file "KXR<hex>.tmp" in the undo folder, created
  // exclusively. Throws EQuor when the folder cannot take it.
  std::filesystem::path NewUndoFileName();
  bool Empty() const { return !top_; }
  // Called on the writer thread with the reason when a snapshot could not
  // be written to its file. Set it before the first push.
  void SetWriteErrorHandler(std::function<void(const std::string&)> handler);
  // Waits until the writer is through with every snapshot handed to it
  // (and has freed the chains of FreeAside).
  void FlushWrites();
  // Frees the chains on the writer thread (a restore's replaced bars: a
  // large step's take as long to free as to read).
  void FreeAside(std::vector<TBarChainPtr> chains);

 private:
  class TSnapshotWriter;
  // A snapshot's bytes and the records its bars hold.
  struct TSnapshotImage {
    std::vector<uint8_t> Bytes;
    size_t Notes = 0;
    size_t Events = 0;
  };
  void QueueSnapshot(TUndoObj& step, std::filesystem::path file, TSnapshotImage image);

  TSnapshotImage Snapshot(Museq_A* song, uint32_t flags, int32_t firstBar, int32_t lastBar);

  std::unique_ptr<TUndoObj> top_;
  std::filesystem::path folder_;
  TSongFileServices fileServices_;
  TSongOpenServices openServices_;
  uint32_t nextName_ = 0;
  std::function<void(const std::string&)> writeError_;
  std::unique_ptr<TSnapshotWriter> writer_;  // last: it goes first
};

}  // namespace quor
