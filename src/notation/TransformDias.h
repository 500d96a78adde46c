// The note transform dialog: one non-modal window with a panel per
// transform (transpose, quantize, velocity, duration, clock shift) working
// on the notes of the arrange selection or the selected notes. The
// transposition and velocity transforms live in TransformDias.cpp, the
// timing transforms in TimingTransforms.cpp.
#pragma once
#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/BigSet.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QWidget;

namespace quor {

class IArrangeState;
class Museq_D;
class TExtendedEdit;
class TGeneralMusObjArr;
class TIntegerEdit;
class TMarkStruc;
struct TSymbolNode;
struct barheadtyp;

// The name a note written on degree (0-6, C..B) with the pitch class gets
// when it is transposed by n semitones from key oldKey to key newKey.
std::string SpellTransposedNote(int32_t degree, int32_t pitchClass, int32_t oldKey, int32_t newKey, int32_t n);
// The chord symbol's text with its root and bass note respelled for the
// transposition; the rest of the text stays as it was. The text itself
// when it does not begin with a note name.
std::string RespellChordText(const std::string& text, int32_t n, int32_t oldKey, int32_t newKey);
// The key signature (-6..+6) a key k has after a transposition by n.
int32_t TransposedKey(int32_t key, int32_t n);

// The parameters of the timing operations.
struct TQuantizeParams {
  int32_t Percentage = 100;
  bool Endpoints = false;
  int32_t Offset8 = 0;
  int32_t Offset16 = 0;
};

class TTransformDialogs : public QDialog {
 public:
  explicit TTransformDialogs(QWidget* parent = nullptr);
  ~TTransformDialogs() override;

  void SetCommon(IArrangeState* common) { Common = common; }
  IArrangeState* GetCommon() const { return Common; }
  // 1 transpose, 2 quantize, 3 velocity, 4 duration, 5 clock shift; any
  // other kind hides the dialog.
  void ShowTransform(int32_t kind);
  int32_t Kind() const { return kind_; }

  void TransposeApplyClick();
  void Veloc_levelshiftApplyClick();
  void Veloc_CompExpApplyClick();
  void Quantize_ApplyClick();
  void Duration_ApplyClick();
  void ClockShift_ApplyClick();
  void CloseClick() { hide(); }
  void Dur_SelectOperation(QRadioButton* sender);

  // The quantized position of an absolute tick (a note's start or end).
  int32_t QuantizeNoteTime(bool isStart, int32_t tick, const TQuantizeParams& params) const;

  QWidget* TransposePanel = nullptr;
  TIntegerEdit* Trans_NumSemitones = nullptr;
  QGroupBox* Trans_Direction = nullptr;
  QRadioButton* Trans_Up = nullptr;
  QRadioButton* Trans_Down = nullptr;
  QGroupBox* Trans_ChangeKeyGroup = nullptr;
  QRadioButton* Trans_KeyKeep = nullptr;
  QRadioButton* Trans_KeyRange = nullptr;
  QRadioButton* Trans_KeyWhole = nullptr;
  QPushButton* Trans_Apply = nullptr;

  QWidget* QuantizePanel = nullptr;
  TIntegerEdit* QuantPercentage = nullptr;
  QCheckBox* QuantIncludeEndpoints = nullptr;
  TIntegerEdit* QuantOffset8 = nullptr;
  TIntegerEdit* QuantOffset16 = nullptr;
  QGroupBox* QuantBasis = nullptr;
  QRadioButton* QuantNotation = nullptr;
  QRadioButton* QuantRuler = nullptr;
  QPushButton* Quantize_Apply = nullptr;

  QWidget* VelocityPanel = nullptr;
  TIntegerEdit* Veloc_levelunits = nullptr;
  QCheckBox* Veloc_LevelByPercentage = nullptr;
  TExtendedEdit* Veloc_CompExpFactor = nullptr;
  QPushButton* Veloc_levelshiftApply = nullptr;
  QPushButton* Veloc_CompExpApply = nullptr;

  QWidget* DurationPanel = nullptr;
  QRadioButton* Dur_SetPercentOfCurrent = nullptr;
  QRadioButton* Dur_SetPercentOfNotated = nullptr;
  QRadioButton* Dur_Setticks = nullptr;
  QRadioButton* Dur_ChangeByTicks = nullptr;
  TIntegerEdit* Dur_percentofcurrent = nullptr;
  TIntegerEdit* Dur_percentofnotated = nullptr;
  TIntegerEdit* Dur_Ticks = nullptr;
  TIntegerEdit* Dur_changeticks = nullptr;
  QPushButton* Duration_Apply = nullptr;

  QWidget* ClockShiftPanel = nullptr;
  TIntegerEdit* ClockShift_ticks = nullptr;
  QCheckBox* ClockShift_newnotation = nullptr;
  QPushButton* ClockShift_Apply = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Museq_D* Song() const;
  // Fills Marks and Objects with the notes of the rectangle or the
  // selected notes; False when there are none.
  bool CollectSelection();
  void TransposeSelection(int32_t firstBar, int32_t lastBar, int32_t changeKeys, int32_t n, const TBigSet& parts);
  void RespellChordSymbol(TSymbolNode& symbol, int32_t n, int32_t oldKey, int32_t newKey);
  // Timing modes 0-5 over the collected notes. listed: the song knew its
  // selection array named every selected object before the collection.
  void ApplyTimingTransform(int32_t mode, const TQuantizeParams& params, int32_t value, bool listed);
  bool CheckClockShift(uint32_t kinds);
  bool DoClockShift(uint32_t kinds);
  // Whether tick moved by Shift lies within what the song can grow to
  // (else Shift becomes the largest that does); widens MaxBar.
  bool Reachable(int64_t tick);

  IArrangeState* Common = nullptr;
  std::unique_ptr<TMarkStruc> Marks;
  std::unique_ptr<TGeneralMusObjArr> Objects;
  int32_t kind_ = 0;
  int32_t Shift = 0;
  int32_t MinBar = 0;
  int32_t MaxBar = 0;
  bool TempoMoved = false;
  int64_t ExtendTo = -1;
};

}  // namespace quor
