// The two text settings dialogs of the symbol tool: the free-text dialog
// (the alignment and user font of the next free or system text, and the
// song's user fonts: new, renamed, changed) and the lyric dialog (the
// distances of the verses from the staff and from each other, which move
// the song's lyrics, and the lyric font). Both are made for one use.
#pragma once
#include <QDialog>

#include <cstdint>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace quor {

class Museq_A;
class TIntegerEdit;

class TFreeTextsettingsDia : public QDialog {
 public:
  explicit TFreeTextsettingsDia(QWidget* parent = nullptr);

  QGroupBox* Alignment = nullptr;
  QRadioButton* AlignLeft = nullptr;
  QRadioButton* AlignCenter = nullptr;
  QRadioButton* AlignRight = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QListWidget* UserFonts = nullptr;
  QPushButton* Name = nullptr;
  QPushButton* New_Type = nullptr;
  QPushButton* ChangeFont = nullptr;
  QPushButton* ExitButton = nullptr;

  // The song's user fonts listed and fontItem selected; with
  // alignmentFixed the alignment is "Left" and cannot change, else the
  // letter ('L', 'C', 'R') is shown. fontChanged gets a changed record's index.
  void Setup(Museq_A* song, bool alignmentFixed, char alignmentLetter, int32_t fontItem,
             std::function<void(int32_t record)> fontChanged);
  // 'L', 'C' or 'R' as chosen; fallback when none is.
  char AlignmentCode(char fallback) const;
  // The chosen user font (list item; -1 none).
  int32_t FontItem() const;

  void ChangeFontClick();
  void New_TypeClick();
  void NameClick();

 private:
  int32_t RecordOf(int32_t item) const;
  Museq_A* song_ = nullptr;
  std::function<void(int32_t)> fontChanged_;
};

class TLyricTextsettingsDia : public QDialog {
 public:
  explicit TLyricTextsettingsDia(QWidget* parent = nullptr);

  QGroupBox* Vertical_Positioning = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  TIntegerEdit* id_disttostaff = nullptr;
  TIntegerEdit* id_distbetwlines = nullptr;
  QCheckBox* id_forceequal = nullptr;
  QPushButton* ApplyButton = nullptr;
  QPushButton* Changefontbutton = nullptr;
  QPushButton* CloseButton = nullptr;

  // The song's distances into the edits; refresh is called after Apply,
  // fontChanged after the lyric font changed (record 7).
  void Setup(Museq_A* song, std::function<void()> refresh, std::function<void(int32_t record)> fontChanged);

  void ApplyButtonClick();
  void ChangefontbuttonClick();

 private:
  Museq_A* song_ = nullptr;
  std::function<void()> refresh_;
  std::function<void(int32_t)> fontChanged_;
};

// The font-list entry of the lyrics.
inline constexpr int32_t kLyricFontRecord = 7;

}  // namespace quor
