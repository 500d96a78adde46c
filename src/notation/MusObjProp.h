// The object properties window: one tool window that shows and edits what
// is selected in the notation or arrange window. Fourteen page controls, one
// per group of object kinds, only the current one visible; the shared boxes
// (position, passage, offsets, bar select, score panel) move onto the active
// sheet. Pages fill their controls from the selection (differing values in
// their mixed look) and write a change into every entry the sheet applies to.
#pragma once
#include <QWidget>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/QuorAudioPath.h"
#include "song/GeneralMusObjArr.h"
#include "widgets/ObjectProperties.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStyledItemDelegate;
class QTabWidget;
class QTableWidget;

namespace quor {

class IArrangeState;
class IMixerQueries;
class IPlayerServices;
class Museq_D;
class TExtendedEdit;
class TIntegerEdit;
class TSinglePartData;
struct TNoteRec;
struct TLocalText;
struct TLogFontA;

// The page controls, in the order of the kind table.
enum class TPropPages : int32_t {
  Multiple,
  Playback,
  Passage,
  MidiNote,
  WaveNote,
  Controller,
  PartSymbol,
  GlobalSymbol,
  Tempo,
  Part,
  Buffer,
  Layout,
  Bar,
  Score,
};
constexpr int32_t kPropPageCount = 14;

using TKindSet = std::bitset<256>;

// The kinds the "Multiple object types" page offers.
constexpr uint32_t kMultipleKinds = 0x1EBF8;

// The page control of an object kind (none: -1) and its caption text
// (language table 1).
int32_t PageControlOfKind(int32_t kind);
int32_t CaptionTextOfKind(int32_t kind);

// The caption numbers of the window's components (language table 2).
const std::vector<TLocalText>& PropCaptionTexts();

class TMusPropForm : public QWidget, public IObjectProperties {
 public:
  // When the pages and their controls are made: at once, or when a page is
  // first needed (shown, asked for, or loaded with a part or bar), so that
  // the program's start does not wait for a window it may never show.
  // Until then the control members below are none.
  enum class TBuild { Now, OnFirstUse };
  explicit TMusPropForm(QWidget* parent = nullptr, TBuild build = TBuild::Now);
  ~TMusPropForm() override;
  bool PagesBuilt() const { return built_; }
  void BuildPagesNow();
  // Showing the window makes its pages first.
  void setVisible(bool visible) override;

  // ---- what the controller and the editors call ----
  void SetCommon(IArrangeState* common) { Common = common; }
  void SetMixer(IMixerQueries* mixer) { Mixer = mixer; }
  // The array stays the caller's (the song's selection); none empties the
  // window.
  void LoadObjects(TGeneralMusObjArr* objects);
  void LoadObjects(const TGeneralMusObjArr& objects) override;
  void ShowForKind(int32_t kind, int32_t part) override;
  bool IsVisible() const override { return isVisible(); }
  int32_t ShownKind() const override { return Kind; }
  void RefreshLayoutPage() override { RefreshLayoutDependent(); }
  void SelectPage(int32_t n);
  void SetShown(bool visible);
  void RefreshLayoutDependent();
  void UpdateTabSheetVisible();
  void ShowKindPages();
  void ShowObjectProperties(QTabWidget* pageControl);
  void RefreshPassageList();

  // The fill step of a sheet: later pages register theirs here.
  void SetFillStep(QWidget* sheet, std::function<void()> fill) { fillSteps_[sheet] = std::move(fill); }

  // ---- the parts of the form ----
  QTabWidget* PageControl(TPropPages p) const;
  // The page control shown now (none when the kind has none).
  QTabWidget* CurrentPageControl() const;
  QWidget* Sheet(const char* name) const;
  const TKindSet& SheetKinds(const QWidget* sheet) const;
  bool SheetHasHorizontalPosition(const QWidget* sheet) const;
  bool SheetHasVerticalPosition(const QWidget* sheet) const;
  bool SheetHasPartOffsets(const QWidget* sheet) const;
  // Whether the entry is one the sheet works on (its symbol kind or event
  // type in the sheet's set; entries of other kinds always).
  bool SheetApplies(const QWidget* sheet, const TMusObjRef& entry) const;
  const TGeneralMusObjArr* Objects() const { return objects_; }
  const TKindSet& SymbolKindsPresent() const { return symbolKinds_; }
  const TKindSet& EventTypesPresent() const { return eventTypes_; }
  int32_t BarSelectFromValue() const { return barSelectFrom_; }
  int32_t BarSelectToValue() const { return barSelectTo_; }

  // ---- handlers (public so that tests can fire them as the controls do) ----
  void ControllerCurveRadiogroupClick(int32_t item);
  void CalculateChecksumClick();
  void UpdateSysexClick();
  void TempoChangeval();
  void PassageNameChange();
  void PassageListChange(int32_t index);
  void AssignToNewPassageClick();
  void SyxFlagsClick();
  void SelectOneTypeDoubleClick(QListWidgetItem* item);
  void PropsSheetChanging();
  void PropsSheetChange(QTabWidget* pageControl);

  // The mixed look of the controls.
  static const QColor& MixedColor();
  static void SetEditText(QLineEdit* edit, const QString& text, bool mixed);
  static bool EditIsMixed(const QLineEdit* edit);
  // Typing into a grey edit gives it the window text colour again.
  static void ClearMixed(QLineEdit* edit);
  static void SetRadioItem(QButtonGroup* group, int32_t item);  // -1: none checked
  // Check boxes and check-list items show a mixed value partly checked;
  // combo boxes the first value's item in grey.
  static void SetCheckBox(QCheckBox* box, bool checked, bool mixed);
  static void SetCheckItem(QListWidgetItem* item, bool checked, bool mixed);
  static void SetComboItem(QComboBox* combo, int32_t item, bool mixed);

  // ---- the part, buffer, bar, layout and score pages ----
  // (MusObjPropPart.cpp, MusObjPropBar.cpp, MusObjPropLayout.cpp)
  // The player the part page sends transposition and bend range through.
  void SetPlayer(IPlayerServices* player) { Player = player; }
  IPlayerServices* Player = nullptr;
  // The key list's captions in the note-naming style (SeventhStepFormat);
  // at creation the Anglo style keeps the form's captions.
  void LocalizeKeyNames(bool creating);
  void RefreshLineList();
  // source: 0 the line list, 1 "Percussion", 2 "Melodic".
  void PChanselectChange(int32_t source);
  void NamePartChange();
  void NameAbbreviationChange();
  void ChannelInstButtonClick();
  void TransposeChange();
  void PitchbendrangeChange();
  void StaffClefClick(int32_t code);
  void StringItemChange(int32_t string);
  void NumTabStringsChange(int32_t item);
  void PreDefTuningClick(int32_t tuning);  // 0 guitar, 1 bass, 2 guitar low D
  void DrumSetSelectorChange(int32_t item);
  void EditDrumSetParamsClick();
  void AsianNumberDetails();
  void KeyListViewSelectItem(int32_t item, bool selected);
  bool KeyListViewEditing() const;
  void AllPartsForKeyClick();
  void IsMinorClick();
  void BusidClick(int32_t item);
  // The state picture of a key item: 0 the key, 1 mixed keys, -1 none.
  int32_t KeyStatePicture(int32_t item) const;

  QComboBox* PChanselect = nullptr;
  QPushButton* PercButton = nullptr;
  QPushButton* MelodicButton = nullptr;
  QLineEdit* NamePart = nullptr;
  QLineEdit* NameAbbreviation = nullptr;
  QPushButton* ChannelInstButton = nullptr;
  QLineEdit* Transpose = nullptr;
  QLineEdit* Pitchbendrange = nullptr;
  QButtonGroup* StaffClefGroup = nullptr;
  QGroupBox* TabSettingsGroup = nullptr;
  QComboBox* NumTabStrings = nullptr;
  std::array<QLineEdit*, 8> StringEdits{};
  QButtonGroup* DrumSetSelector = nullptr;
  QWidget* NumberNotationDetails = nullptr;
  QButtonGroup* AsianNumberNotationRange = nullptr;
  QCheckBox* AsianNumNoteForceKey = nullptr;
  QListWidget* KeyListView = nullptr;
  QCheckBox* AllPartsForKey = nullptr;
  QCheckBox* RetransForKey = nullptr;
  QCheckBox* IsMinor = nullptr;
  QButtonGroup* Busid = nullptr;

  // The meter controls SignatureChange tells apart.
  enum TMeterControl : int32_t { mcSignatureBeatNo, mcSignatureBeatVal, mcCutOrCommon, mcDisplayBeatNo,
                                 mcDisplayBeatVal, mcPickUpBarCheck };
  void SignatureChange(int32_t control);
  // The beaming picture's rows, slots per beat and slot width.
  struct TBeamingGeometry {
    int32_t Y1 = 0, Y2 = 0, SlotsPerBeat = 1;
    double SlotWidth = 0;
    int32_t SlotX(int32_t i) const;
  };
  TBeamingGeometry BeamingGeometry() const;
  void BeamingPaintBoxPaint(QPainter& painter);
  void BeamingPaintBoxMouseDown(int32_t x);
  void BeamingPaintBoxMouseUp(int32_t x);
  // Beats from..to (1-based) of the edited groups become one group.
  void SetBeatGroupRange(int32_t from, int32_t to);
  const std::array<uint8_t, 21>& BeatGroupsEdit() const { return beatGroupsEdit_; }
  bool BeamingPenGrey() const { return beamingPenGrey_; }
  enum TMarkerControl : int32_t { mkEnable, mkName, mkText, mkPrint, mkTextPrint, mkOffsetVertical,
                                  mkOffsetHoriz };
  void MarkerItemChange(int32_t control);
  void RefreshMarkerOffsets();
  void BarSpecialSheetChange();
  QString PosOffsCellText(int32_t column, int32_t row) const;
  void PosOffsGridSetEditText(int32_t column, int32_t row, const QString& text);
  void PosOffsResetClick();
  // source: 0 From, 1 To, 2 "to end", 3 "to next change".
  void BarSelectRange(int32_t source);

  QCheckBox* PickUpBarCheck = nullptr;
  TIntegerEdit* SignatureBeatNo = nullptr;
  QComboBox* SignatureBeatVal = nullptr;
  QCheckBox* CutOrCommon = nullptr;
  QGroupBox* Pickupgroup = nullptr;
  TIntegerEdit* DisplayBeatNo = nullptr;
  QComboBox* DisplayBeatVal = nullptr;
  QWidget* BeamingPaintBox = nullptr;
  QLineEdit* MarkerName = nullptr;
  QLineEdit* MarkerText = nullptr;
  QCheckBox* Markerprint = nullptr;
  QCheckBox* MarkerTextPrint = nullptr;
  QCheckBox* MarkerEnable = nullptr;
  TIntegerEdit* MarkerOffsetVertical = nullptr;
  TIntegerEdit* MarkerOffsetHoriz = nullptr;
  QCheckBox* IsLastDisplayBarBox = nullptr;
  QTableWidget* PosOffsGrid = nullptr;
  QPushButton* PosOffsReset = nullptr;

  // The margins, in the order score first indent, second indent, right
  // margin, then the same of part pages.
  void LayoutMarginsChange(int32_t margin);
  void RefreshMarginTextOnExit(int32_t margin);
  void PrintSizeChange(int32_t parts);  // 0 the score's, 1 the parts'
  // 0 main title, 1 sub title, 2 reference, 3 composer, 4 arranger, 5 rights.
  void NameTitleChange(int32_t title);
  void CopyrightCharClick();
  void BarNumChange();
  void AppFontsListClick();
  void AppFontsChangeClick();
  void ApplyFontDialog(const TLogFontA& font);
  void BeamParameterChange();
  void NationalClick();
  // The program's distance unit (0 inch, 1 cm) is the shell's: it installs
  // the setter.
  std::function<void(int32_t unit)> SetDistanceUnit;
  QString ScoreGridCellText(int32_t column, int32_t row) const;
  void ScoreGridSelectCell(int32_t column, int32_t row);
  void ScoreGridSetEditText(int32_t column, int32_t row, const QString& text);
  void ScoreGridKeyDown(int32_t key);
  void ScoreGridRowMoved(int32_t from, int32_t to);
  void ScoregridRightclickMenuPopup();
  enum TScoreMenuItem : int32_t { smAddNew, smAddExisting, smHide, smDelete, smNewDefinition, smDeleteDefinition,
                                  smSuppressSilent };
  // For smAddExisting, part names the part to append.
  void ScoregridRightClickproc(int32_t item, int32_t part = -1);
  void ScoreDefinitionChanged();
  QMenu* ScoreGridMenu() const { return scoreGridMenu_; }

  std::array<TExtendedEdit*, 6> MarginEdits{};
  TExtendedEdit* ScorePrintSize = nullptr;
  TExtendedEdit* PartPrintSize = nullptr;
  std::array<QLineEdit*, 6> TitleEdits{};
  QPushButton* CopyrightChar = nullptr;
  QCheckBox* BarNumRectangle = nullptr;
  QButtonGroup* BarNumGroup = nullptr;
  QListWidget* AppFontsList = nullptr;
  QPushButton* AppFontsChange = nullptr;
  std::array<TIntegerEdit*, 4> BeamEdits{};  // min angle, max angle, min interval, min stem
  QButtonGroup* SeventhStep = nullptr;
  QButtonGroup* distanceunits = nullptr;
  QTableWidget* ScoreGrid = nullptr;

 private:
  void BuildPartPages();
  void FillPartSheet();
  void FillStaffTypeSheet();
  void ShowTablatureSettings();
  void ShowStaffTypeBoxes(int32_t code);
  void FillKeySheet();
  void FillBuffer();
  bool OwnBufferRecord(const void* object) const;
  void BuildBarPages();
  void FillMeterSheet();
  void FillMarkerSheet();
  void FillSpecialSheet();
  void FillPosOffsSheet();
  // The bars of the selection (kind 16 entries), first first.
  std::vector<barheadtyp*> SelectedBars() const;
  std::array<uint8_t, 21> beatGroupsEdit_{};
  bool beamingPenGrey_ = false;
  int32_t beamingPressX_ = 0;
  void BuildLayoutPages();
  void FillPositionsSheet();
  void FillTitlesSheet();
  void FillBarDisplaySheet();
  void FillFontsSheet();
  void FillBeamingSheet();
  void FillNationalSheet();
  void FillScoreSheets();
  QWidget* AddScoreSheet(int32_t definition);
  void ActivateScoreSheet(int32_t definition);
  QString scorePendingText_;
  int32_t fontItem_ = 0;
  QMenu* scoreExistingMenu_ = nullptr;
  QAction* scoreHideAction_ = nullptr;
  // The part of the first entry (kind 13), none without one.
  TSinglePartData* FirstEntryPart() const;
  void NotifyPart(int32_t part, uint8_t flags, int32_t detail);
  std::array<int32_t, 13> keyStates_{};

 public:

  // The controller's change callback: code and argument of the change
  // (none installed: nobody is told).
  std::function<void(int32_t code, void* data)> PartChanged;
  IArrangeState* Common = nullptr;
  IMixerQueries* Mixer = nullptr;
  int32_t Kind = 0;
  bool Updating = false;
  bool FirstShow = true;

  // The controls the pages of this file fill.
  QButtonGroup* ControllerCurveGroup = nullptr;
  QPlainTextEdit* SysexDisplay = nullptr;
  QLineEdit* SysexChecksum = nullptr;
  QPushButton* CalculateChecksum = nullptr;
  QPushButton* UpdateSysex = nullptr;
  TExtendedEdit* TempoInput = nullptr;
  QLineEdit* PassageName = nullptr;
  QComboBox* PassageList = nullptr;
  QPushButton* AssignToNewPassage = nullptr;
  QCheckBox* SyxSkipReplay = nullptr;
  QCheckBox* SyxAfterEndPlay = nullptr;
  QListWidget* SelectOneTypefromMultiple = nullptr;
  QGroupBox* PositionBox = nullptr;
  QGroupBox* PassageBox = nullptr;
  QGroupBox* PositionOffsetBox = nullptr;
  QGroupBox* BarSelectorBox = nullptr;
  TIntegerEdit* BarSelectFrom = nullptr;
  TIntegerEdit* BarSelectTo = nullptr;
  QWidget* ScoreControlPanel = nullptr;
  QWidget* ScratchPanel = nullptr;

  // ---- the note pages (MusObjPropNote.cpp) ----
  void NoteSoundSheetChange(QObject* control);
  void PitchUpDownClick(bool up);
  void TranscriptSheetChange(QObject* control);
  void TransforceapplyClick();
  // Re-creates every selected tone: mode 0 from the sounding start Target
  // (absolute tick), 1 ending at Target, 2 lasting Target ticks.
  void RebuildTones(int32_t mode, int32_t target);
  // Called on a refused resolution (default: the system beep).
  std::function<void()> Beep;
  QLineEdit* PitchItem = nullptr;
  QSpinBox* PitchUpDown = nullptr;
  TIntegerEdit* VelocityItem = nullptr;
  QLineEdit* MidiStartItem = nullptr;
  QLineEdit* MidiEndItem = nullptr;
  QLineEdit* MidiLengthItem = nullptr;
  TIntegerEdit* TransRes = nullptr;
  QButtonGroup* TransResBasis = nullptr;
  TIntegerEdit* TransOffsFront = nullptr;
  TIntegerEdit* TransOffsEnd = nullptr;
  TIntegerEdit* TransForceStart = nullptr;
  TIntegerEdit* TransForceLength = nullptr;
  TIntegerEdit* TransForceRes = nullptr;
  QButtonGroup* TransForceResBasis = nullptr;
  QButtonGroup* TransForceBarPosition = nullptr;
  QCheckBox* TransforceLengthonly = nullptr;
  QPushButton* Transforceapply = nullptr;
  // ---- the notation pages of notes (MusObjPropNotation.cpp) ----
  // item: the list item or button index the control changed (-1 none).
  void NoteSymbol1Change(QObject* control, int32_t item = -1);
  void NoteSymbol2Change(QObject* control, int32_t item = -1);
  void TabulatureChange(QObject* control, int32_t item = -1);
  QButtonGroup* NoteTyp = nullptr;
  QCheckBox* NoteCue = nullptr;
  QCheckBox* FlipStem = nullptr;
  QCheckBox* CrossStaff = nullptr;
  QCheckBox* FlipArt = nullptr;
  QListWidget* ArticulationList = nullptr;
  QListWidget* TupletControlList = nullptr;
  QButtonGroup* HeadGroup = nullptr;
  QCheckBox* BeamBreak = nullptr;
  QPushButton* ToggleBeamBreak = nullptr;
  QSpinBox* StemLengthAdjust = nullptr;
  QPushButton* ResetButton = nullptr;
  QButtonGroup* VoiceAssignment = nullptr;
  QButtonGroup* StaffAssignment = nullptr;
  QButtonGroup* Enharmonic = nullptr;
  QCheckBox* NoteTie = nullptr;
  QPushButton* NoteMerge = nullptr;
  QComboBox* TremoloDivCombo = nullptr;
  QCheckBox* DualNoteTremolo = nullptr;
  QLineEdit* TremInterv = nullptr;
  QLabel* TremIntervLabel = nullptr;
  QButtonGroup* StringAssignment = nullptr;
  QPushButton* TabPosUp = nullptr;
  QPushButton* TabPosDown = nullptr;
  // ---- the symbol pages (MusObjPropSymbol.cpp) ----
  // The handlers of the symbol sheets' controls (item: the radio button or
  // list item chosen, -1 none). None pushes an undo step.
  void SymbPositionChange(QObject* control);
  void SymbClefClick(int32_t code);
  void SymbolSheetChange(QObject* control, int32_t item = -1);
  void GlobalSymbPartoffsChange(QObject* control);
  void LyricSettingClick();
  void FreeTextCreateNewFontClick();
  void FreeTextChangeFontClick();
  void RefreshSymbolPosition();
  void RefreshPartOffsets();
  TExtendedEdit* SymbStartFact = nullptr;
  TIntegerEdit* SymbYCor = nullptr;
  TIntegerEdit* GlobalSymbPartoffsX = nullptr;
  TIntegerEdit* GlobalSymbPartoffsY = nullptr;
  QButtonGroup* SymbClefGroup = nullptr;
  QButtonGroup* SymbClefStaff = nullptr;
  TIntegerEdit* ManualslurTickLen = nullptr;
  TIntegerEdit* ManualSlurEndAdjust = nullptr;
  TIntegerEdit* ManualSlurMidY1 = nullptr;
  TIntegerEdit* ManualSlurMidY2 = nullptr;
  TIntegerEdit* ManualSlurEndY = nullptr;
  TIntegerEdit* AutoSlurTickLen = nullptr;
  QButtonGroup* AutoSlurStaff = nullptr;
  QButtonGroup* AutoSlurVoice = nullptr;
  TIntegerEdit* Strch_ln_tickLen = nullptr;
  TIntegerEdit* Strch_ln_endadjust = nullptr;
  TIntegerEdit* Strch_ln_endy = nullptr;
  QButtonGroup* Strch_ln_Arrow = nullptr;
  TIntegerEdit* CrescTickLen = nullptr;
  TIntegerEdit* CrescEndAdjust = nullptr;
  TIntegerEdit* CrescOpening = nullptr;
  QButtonGroup* CrescDecresc = nullptr;
  QLineEdit* LyricTextCell = nullptr;
  TIntegerEdit* Lyricverse = nullptr;
  QPushButton* LyricSetting = nullptr;
  QLineEdit* FreeTextCell = nullptr;
  QButtonGroup* FreeTextAlign = nullptr;
  QComboBox* FreeTextFont = nullptr;
  QPushButton* FreeTextCreateNewFont = nullptr;
  QPushButton* FreeTextChangeFont = nullptr;
  QLineEdit* ChordTextCell = nullptr;
  QLabel* Chordfont = nullptr;
  TIntegerEdit* ChordEntry_Y = nullptr;
  QLineEdit* HouseTextCell = nullptr;
  QLineEdit* GlobalTextCell = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void BuildPages();
  void BuildControllerPages();
  void BuildOtherSheets();
  void BuildSharedBoxes();
  void TranslatePropCaptions();
  QWidget* AddSheet(TPropPages page, const char* name, const QString& title);
  void SetSheetKinds(const char* name, std::initializer_list<int32_t> kinds);
  void PlaceBarSelectBox(QTabWidget* pc);
  void MoveBox(QWidget* box, QWidget* sheet, bool show);
  bool ObjectsAlive() const;
  Museq_D* Song() const;
  // The first entry of kind 4-7 the Passage box works on, -1 none.
  bool PassageEntry(const TMusObjRef& e) const;
  void FillController();
  void FillTempo();
  void FillPassages();
  void FillPlayback();

  // The note pages (MusObjPropNote.cpp).
  void BuildNoteSheets();
  void FillNoteSound();
  void FillNoteTranscript();
  void RefillNotePages();
  void BarBeatTickEntered(QLineEdit* edit, int32_t mode);
  void RequantizeTone(barheadtyp* firstBar, TNoteRec* first, int32_t part, int32_t steps,
                      TGeneralMusObjArr& fresh);
  bool ForceToneToGrid(barheadtyp* bar, TNoteRec* first, int32_t part, int32_t steps, double ticksPerStep,
                       int32_t startStep, int32_t barChoice, bool lengthOnly, TGeneralMusObjArr& fresh);
  void ReplaceSelection(const TGeneralMusObjArr& fresh);
  // The pieces the selection held when a re-quantisation began.
  std::vector<const TNoteRec*> runPieces_;
  bool InRun(const TNoteRec* n) const { return std::binary_search(runPieces_.begin(), runPieces_.end(), n); }
  int32_t transResBasis_ = 0, transForceResBasis_ = 0;
  // The notation pages of notes (MusObjPropNotation.cpp).
  void BuildNotationSheets();
  void FillNoteSymbol1();
  void FillNoteSymbol2();
  void FillTabulature();
  bool RespellEnharmonic(barheadtyp* bar, TNoteRec* note, int32_t part, bool sharp);
  bool TieToFollowingNote(barheadtyp* bar, TNoteRec* note, int32_t part);
  bool MergeTieWithNext(barheadtyp* bar, TNoteRec* note, int32_t part);
  // The symbol pages (MusObjPropSymbol.cpp).
  void BuildSymbolSheets();
  void FillSymbolSheet(QWidget* sheet);
  QWidget* ActiveSymbolSheet() const;
  // The part whose offsets the offset box shows: staff 0 of system 0 of
  // the current page; -1 without a laid-out system.
  int32_t TopPagePart() const;
  std::array<QTabWidget*, kPropPageCount> pages_{};
  bool built_ = false;
  // The key names asked for before the pages were made.
  bool keyNamesAsked_ = false;
  std::map<std::string, QWidget*> sheets_;
  std::map<const QWidget*, TKindSet> sheetKinds_;
  std::map<const QWidget*, std::function<void()>> fillSteps_;
  TGeneralMusObjArr* objects_ = nullptr;
  bool fromSelection_ = false;
  std::vector<std::unique_ptr<TMixElemAddr>> bufferRecords_;
  TKindSet symbolKinds_, eventTypes_;
  int32_t barSelectFrom_ = 0, barSelectTo_ = 0;
  bool savedUpdating_ = false;
  QLabel* barSelectFromLabel_ = nullptr;
  QLabel* barSelectToLabel_ = nullptr;
  QPushButton* barSelectToEnd_ = nullptr;
  QPushButton* barSelectToChange_ = nullptr;
  QMenu* scoreGridMenu_ = nullptr;
};

}  // namespace quor
