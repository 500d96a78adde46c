// The learn-chords dialog: chords played on a MIDI keyboard are taken when
// their keys are released together and stored under a typed name as user
// chords; the user's chords are listed and can be deleted. Step entry hands
// it the captured MIDI input while it is shown.
#pragma once
#include <QDialog>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "notation/Chordana.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace quor {

struct TCaptureEntryRec;

// Milliseconds of the release window's clock; tests step their own.
class ICaptureClock {
 public:
  virtual ~ICaptureClock() = default;
  virtual int64_t NowMs() const = 0;
};

class TLearnChordDia : public QDialog {
 public:
  // The tables of DataDir()/"Appchord.dat", or of file when given.
  explicit TLearnChordDia(QWidget* parent = nullptr, const std::filesystem::path& file = {});
  // Frees the chord creator, which saves the tables when they changed.
  ~TLearnChordDia() override;

  QLabel* Lab_notesentered = nullptr;
  QLabel* Lab_chordname = nullptr;
  QLabel* Lab_userdef = nullptr;
  QLabel* NotesEntered = nullptr;
  QLineEdit* ChordNameEntry = nullptr;
  QPushButton* IncludeButton = nullptr;
  QPushButton* DeleteButton = nullptr;
  QPushButton* CloseButton = nullptr;
  QListWidget* UserList = nullptr;

  TChordCreator& ChordCreator() { return *creator_; }

  // One captured MIDI message (status | data1 << 8 | data2 << 16). A release
  // opens a window of kReleaseWindowMs in which further releases join the
  // chord; when it ends without input the held keys are the chord.
  void CaptureChord(int32_t message);
  // Ends the release window once its time is up (the window's timer calls it).
  void CheckReleaseWindow();
  static constexpr int64_t kReleaseWindowMs = 200;
  bool ReleaseWindowOpen() const { return windowOpen_; }
  const TChordNoteSet& LastChord() const { return lastChord_; }

  void IncludeButtonClick();
  void DeleteButtonClick();
  void FillUserList();

  // The clock of the release window (the steady clock unless replaced; the
  // caller keeps it and replaces it before it goes).
  void SetClock(const ICaptureClock* clock);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void EndReleaseWindow();
  void CloseReleaseBurst();
  std::unique_ptr<TChordCreator> creator_;
  const ICaptureClock* clock_;
  QTimer* releaseTimer_ = nullptr;
  TChordNoteSet held_, released_, lastChord_;
  bool windowOpen_ = false;
  int64_t windowEnd_ = 0;
};

// The program's learn-chords dialog while one exists (the newest made).
TLearnChordDia* LearnChordDia();
// True when the dialog exists and is shown: step entry then feeds it the
// MIDI input instead of entering notes.
bool LearnChordDiaVisible();
// Hands one captured input entry to the dialog (short messages only).
void PassInputToLearnChordDia(const TCaptureEntryRec& entry);

}  // namespace quor
