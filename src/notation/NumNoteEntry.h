// The small grid under the ruler in which a chord is typed on a digit
// staff (numbered notation): one row per tone, the last one typed on top,
// each a scale degree with its octave dots. Its tones are held keys of
// step entry until Enter puts them into the song; its keys go to the
// notation window.
#pragma once
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "song/Museq.h"

namespace quor {

class Museq_D;
class TNoteStepEntryStruc;
struct barheadtyp;

struct TNumEntryRec {
  int32_t Pitch = 0;
  int32_t Octave = 0;  // relative to the chord's first tone
  int32_t Digit = 1;   // 1-7
};

class TNumNoteEntry : public QWidget {
 public:
  using TKeyHandler = std::function<void(uint16_t key, uint8_t shift)>;
  static constexpr int32_t kColumnWidth = 20, kRowHeight = 40, kGridLine = 1;

  TNumNoteEntry(QWidget* surface, TKeyHandler keyHandler);

  // What the tones are entered into, set when the grid opens.
  Museq_D* Song = nullptr;
  TNoteStepEntryStruc* StepEntry = nullptr;
  int32_t Part = 0;
  int32_t DigitMode = 0;     // the staff's base octave
  barheadtyp* Bar = nullptr;  // the bar of the chord

  // A tone on top of the chord (first: the chord's first tone); refused
  // (false, with a beep) when its pitch would leave 0..127.
  bool AddDigit(int32_t digit, bool first);
  // Removes the current row's tone (only with two or more).
  void RemoveCurrent();
  int32_t PreferredHeight() const;
  // The current row's tone an octave up or down, within 0..127.
  bool ShiftOctave(bool up);
  void MoveRow(int32_t delta);

  const std::vector<TNumEntryRec>& Tones() const { return tones_; }
  int32_t Row() const { return row_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void DrawCell(QPainter& p, int32_t row, const QRect& cell);
  void Resized();

  TKeyHandler keyHandler_;
  std::vector<TNumEntryRec> tones_{TNumEntryRec{}};
  int32_t row_ = 0;
};

}  // namespace quor
