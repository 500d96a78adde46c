/*
 * Lets a chord be typed as scale degrees and keeps its rows matched with the held keys of step
 * entry. The newest tone is at the front of tones_ and so in the top row; row_ picks the one that
 * RemoveCurrent and ShiftOctave act on. Those two and AddDigit change the rows and StepEntry
 * together. Song and Bar must be set before a digit is accepted, and keys pressed here go on to
 * the handler given at construction.
 */
#include "notation/NumNoteEntry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

#include "files/Sequence_D.h"
#include "layout/VoicePasses.h"
#include "notation/NoteStepEntryStruc.h"
#include "song/BarStructure.h"
#include "widgets/VirtualKeys.h"

namespace quor {

TNumNoteEntry::TNumNoteEntry(QWidget* surface, TKeyHandler keyHandler)
    : QWidget(surface), keyHandler_(std::move(keyHandler)) {
  setObjectName("NumNoteEntry");
  setFocusPolicy(Qt::StrongFocus);
  resize(25, 46);
  hide();
}

bool TNumNoteEntry::AddDigit(int32_t digit, bool first) {
  if (digit < 1 || digit > 7 || !Song || !Bar) return false;
  TNumEntryRec tone;
  tone.Digit = digit;
  if (!first && !tones_.empty()) {
    // A degree not above the one before goes to the next octave up.
    const TNumEntryRec& previous = tones_.front();
    // After a 5, a 3 or another 5 goes one octave up, while a 6 stays in the same one. The next
    // octave up is taken as -4 at the lowest.
    tone.Octave = digit > previous.Digit ? previous.Octave : std::max(previous.Octave + 1, -4);
  }
  int32_t pitch = 0, step = 0;
  const int32_t key = Bar->Keys ? KeyOfPart(*Bar->Keys, Part) : 0;
  DigitToPitch(key, digit, tone.Octave, DigitMode, pitch, step);
  // A note holds a pitch of 0..127 only: the degree's pitch before it is
  // held to that range (the middle octave's is always inside it).
  int32_t middle = 0, ignored = 0;
  DigitToPitch(key, digit, 0, 0, middle, ignored);
  // With a middle pitch of 60 and DigitMode 0, octave 1 gives 72, while octave 6 gives 132 and is
  // refused.
  const int64_t wanted = middle + (int64_t{tone.Octave} - DigitMode) * 12;
  if (wanted < 0 || wanted > 127) {
    QApplication::beep();
    return false;
  }
  tone.Pitch = pitch;
  // Cleared only after the checks, so a refused first digit leaves the old chord standing.
  if (first) tones_.clear();
  tones_.insert(tones_.begin(), tone);
  if (StepEntry)
    StepEntry->AddHeldKey(pitch, std::clamp(step, 0, 6), 100, Part, Song->CurrentPos.BarIndex,
                          {Song->GridStep, Song->GridSteps, Song->GridDenominator, Song->GridNumerator});
  row_ = 0;
  Resized();
  return true;
}

void TNumNoteEntry::RemoveCurrent() {
  if (tones_.size() < 2) return;
  if (StepEntry) StepEntry->RemovePitch(tones_[static_cast<size_t>(row_)].Pitch);
  tones_.erase(tones_.begin() + row_);
  // The row above becomes current; the top row stays at 0.
  row_ = std::max(row_ - 1, 0);
  Resized();
}

int32_t TNumNoteEntry::PreferredHeight() const {
  const int32_t rows = static_cast<int32_t>(tones_.size());
  if (rows <= 1) return kRowHeight + 6;
  // The bottom of the second-to-last row's cell.
  const int32_t bottom = (rows - 2) * (kRowHeight + kGridLine) + kRowHeight;
  // The last row adds its own height and a border of 6: one row gives 46, two give 86, three give
  // 81 + 46 = 127.
  return bottom + kRowHeight + 6;
}

bool TNumNoteEntry::ShiftOctave(bool up) {
  if (tones_.empty()) return false;
  TNumEntryRec& tone = tones_[static_cast<size_t>(row_)];
  const int32_t target = tone.Pitch + (up ? 12 : -12);
  if (target < 0 || target > 127) return false;
  // Must come before tone.Pitch changes, because the held key is found by its old pitch.
  if (StepEntry) StepEntry->ReplacePitch(tone.Pitch, target);
  tone.Pitch = target;
  tone.Octave += up ? 1 : -1;
  update();
  return true;
}

void TNumNoteEntry::MoveRow(int32_t delta) {
  const int32_t rows = static_cast<int32_t>(tones_.size());
  // The inner max keeps the clamp's bounds in order when there are no rows.
  row_ = std::clamp(row_ + delta, 0, std::max(rows - 1, 0));
  update();
}

void TNumNoteEntry::Resized() {
  resize(width(), PreferredHeight());
  update();
}

void TNumNoteEntry::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(192, 192, 192));
  for (int32_t r = 0; r < static_cast<int32_t>(tones_.size()); ++r)
    DrawCell(p, r, QRect(kGridLine, kGridLine + r * (kRowHeight + kGridLine), kColumnWidth, kRowHeight));
  p.setPen(QColor(128, 128, 128));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TNumNoteEntry::DrawCell(QPainter& p, int32_t row, const QRect& cell) {
  const TNumEntryRec& tone = tones_[static_cast<size_t>(row)];
  const bool current = row == row_ && hasFocus();
  p.fillRect(cell, current ? QColor(0, 0, 128) : Qt::white);
  const QColor ink = current ? Qt::white : Qt::black;
  QFont f = font();
  f.setPixelSize(16);
  f.setBold(true);
  p.setFont(f);
  p.setPen(ink);
  const QString text = QString::number(tone.Digit);
  const QFontMetrics m(f);
  const QRect box = m.tightBoundingRect(text);
  // The digit centred in the cell.
  const int32_t x = cell.left() + (cell.width() - box.width()) / 2 - box.left();
  // The box is measured from the baseline, with its top negative. A digit 12 high in a cell of 40
  // gets its baseline 26 below the cell's top.
  const int32_t baseline = cell.top() + (cell.height() + box.height()) / 2;
  p.drawText(x, baseline, text);
  const int32_t top = baseline + box.top(), bottom = baseline + box.bottom() + 1;
  const int32_t dotX = cell.left() + cell.width() / 2 - 1;
  // Octave dots: above the digit going up, below it going down.
  for (int32_t k = 0; k < std::min(std::abs(tone.Octave), 8); ++k) {
    // Dots of two pixels, four apart, moving away from the digit; at most eight are drawn.
    const int32_t y = tone.Octave > 0 ? top - 1 - 2 - 4 * k : bottom + 4 * k;
    p.fillRect(dotX, y, 2, 2, ink);
  }
}

void TNumNoteEntry::keyPressEvent(QKeyEvent* event) {
  const TVirtualKey key = VirtualKeyOf(*event);
  // Keys without a virtual key code fall back to Qt's own handling.
  if (!key.Key || !keyHandler_) {
    QWidget::keyPressEvent(event);
    return;
  }
  keyHandler_(key.Key, key.Shift);
  event->accept();
}

}  // namespace quor
