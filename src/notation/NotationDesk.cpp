/*
 * Runs the notation window: it builds the paper, tool bars, palette dock and context menu, and
 * turns keys, wheel turns and menu picks into cursor moves, song edits and new layouts. The
 * surface takes its size from the page geometry and zoom_, while ScreenPageWriter takes its scale
 * from zoom_ times the song's layout scale, so a zoom has to update both. Edits to scores, rests
 * and system lengths push an undo step, change the song, invalidate the layout and then ask the
 * surface's adaptor to lay the page out again. Since the display selector is also filled and set
 * by code, selectorHandlerOn_ is switched off around such changes to keep them from starting a
 * layout. SetSong has to come first, because the song commands return early while song_ is null.
 */
#include "notation/NotationDesk.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPrinter>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "base/LangTable.h"
#include "base/Messages.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "layout/NotationGraphics.h"
#include "layout/OutputWriter.h"
#include "layout/Sequence_C.h"
#include "layout/SuperObject.h"
#include "layout/VoicePasses.h"
#include "notation/InterfaceAdaptor.h"
#include "widgets/Resources.h"
#include "notation/NotationHost.h"
#include "notation/NotationModule.h"
#include "notation/NotationSurface.h"
#include "notation/NoteStepEntryStruc.h"
#include "notation/NumNoteEntry.h"
#include "notation/StaffConnectionPalette.h"
#include "notation/SymbolPalette.h"
#include "notation/TextEntryWindow.h"
#include "notation/PrintCancel.h"
#include "platform/AppMessages.h"
#include "song/BarMath.h"
#include "song/PartDataUnit.h"
#include "song/PlayerServices.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "song/UndoStack.h"
#include "base/QuorRegistry.h"
#include "widgets/FocusKeeper.h"
#include "widgets/LocaliseForm.h"
#include "widgets/WindowHost.h"
#include "widgets/WindowPlacement.h"
#include "widgets/ObjectProperties.h"
#include "widgets/VirtualKeys.h"
#include "widgets/WindowUtils.h"

namespace quor {

namespace {

const QColor kPaperColour(255, 250, 234);

// The layout scale of the shown page format (1 when there is none).
double LayoutScale(const Museq_D& song) {
  // The shown page's own format wins, and the score format of the song's attributes is the
  // fallback. A scale that is zero, negative, infinite or not a number counts as 1, so the writer
  // is not given an unusable scale through it.
  const TPageFormatRec* f = song.PageDescr.PageFormat;
  if (!f && song.Attributes) f = &song.Attributes->ScorePageFormat;
  return f && f->Scale > 0 && std::isfinite(f->Scale) ? f->Scale : 1.0;
}

// Converts at 96 pixels per inch and rounds to the nearest pixel: 8.5 inches give 816 pixels at
// zoom 1 and 408 at zoom 0.5.
int32_t Pixels(double inches, double zoom) { return static_cast<int32_t>(std::lround(zoom * inches * 96)); }

}  // namespace

// The tool bar images 0-11: the seven tools, colour coding and the four
// bars-per-system actions.
const char* const kToolImageFiles[kToolImageCount] = {
    "NotToolSelect.bmp",       "NotToolNotes.bmp",        "NotToolSymbol.bmp", "NotToolStaffConnection.bmp",
    "NotToolPositioning.bmp",  "NotToolRest.bmp",         "NotToolInspectSound.bmp",
    "NotColourCoding.bmp",     "NotBarAdd.bmp",           "NotBarRemove.bmp",  "NotBarsForRange.bmp",
    "NotBarsToEnd.bmp"};

namespace {

// An image that cannot be loaded gives an empty icon, and the tool button then falls back on
// showing its action's text.
QIcon ToolImage(int index) {
  const QPixmap p = LoadTransparentProgramBitmap(kToolImageFiles[index]);
  return p.isNull() ? QIcon() : QIcon(p);
}

}  // namespace

TPaper::TPaper(QWidget* parent) : QWidget(parent) {
  setObjectName("Paper");
  // Qt does not clear the background of an opaque widget, so paintEvent has to fill the whole
  // exposed rectangle itself; any pixel it left out would show stale content.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPaper::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), kPaperColour);
  // A raised inner bevel.
  p.setPen(Qt::white);
  // White goes on the top and left edges first and grey on the right and bottom edges after it, so
  // the two corners they share end up grey. The last pixel column is width() - 1 and the last row
  // height() - 1.
  p.drawLine(0, 0, width() - 1, 0);
  p.drawLine(0, 0, 0, height() - 1);
  p.setPen(QColor(160, 160, 160));
  p.drawLine(width() - 1, 0, width() - 1, height() - 1);
  p.drawLine(0, height() - 1, width() - 1, height() - 1);
}

TNotationDeskTop::TNotationDeskTop(QWidget* parent) : QMainWindow(parent) {
  setObjectName("NotationDeskTop");
  // Closing hides the window and keeps the object, so it can be shown again with its song, tool
  // and dock as they were.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // PlaceSurface below computes its sizes from zoom_, so the zoom and the page geometry have to be
  // set before it is called.
  zoom_ = kZoomTable[static_cast<size_t>(CurrentZoomStep())];
  // The paper of the built-in geometry until a printer's is read.
  SetDefaultPageGeometry();
  scrollBox_ = new QScrollArea(this);
  scrollBox_->setObjectName("PaperScrollBox");
  scrollBox_->setWidgetResizable(false);
  scrollBox_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A click on the paper, around it or on a scroll bar leaves the key focus
  // with the focus keeper: the page keys are the window's, not scrolling.
  scrollBox_->setFocusPolicy(Qt::NoFocus);
  // The paper is made without a parent because setWidget hands its ownership to the scroll area.
  paper_ = new TPaper(nullptr);
  scrollBox_->setWidget(paper_);
  // Wheel events over the viewport, and over the surface below, are caught by eventFilter before
  // the scroll area can act on them.
  scrollBox_->viewport()->installEventFilter(this);
  setCentralWidget(scrollBox_);
  surface_ = new TNotationPrintSurface(*this, paper_);
  surface_->installEventFilter(this);
  // Every key of the window goes through the focus keeper.
  focusKeeper_ = new TFocusKeeper(this, [this](uint16_t key, uint8_t shift) { return HandleKey(key, shift); });
  focusKeeper_->setObjectName("FocusKeeper");
  // The digit grid has a key routine of its own, since the arrow, Return and delete keys act on
  // the chord while it is open. NumEntryKeyDown passes the keys it does not want on to HandleKey.
  numEntry_ = new TNumNoteEntry(surface_, [this](uint16_t key, uint8_t shift) { NumEntryKeyDown(key, shift); });
  // The three builders create the objects and give them their names, which TranslateCaptions then
  // refers to, so the captions have to come after them.
  BuildToolBars();
  BuildSymbolDock();
  BuildMenu();
  TranslateCaptions();
  PlaceSurface();
  PrintPages(nullptr, true);
  // setChecked does not emit triggered, so this marks the first tool's button without running
  // SetTool.
  toolActions_[0]->setChecked(true);
  ColorCodingOn = 0;
  resize(900, 700);
  // Maximised, the window fills the screen below the main window strip.
  KeepMaximisedBelowMainWindow(this);
}

// ---- The symbol palette ----

void TNotationDeskTop::BuildSymbolDock() {
  symbolDock_ = new QDockWidget(this);
  symbolDock_->setObjectName("SymbolDock");
  symbolDock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
  symbolDock_->setAllowedAreas(Qt::LeftDockWidgetArea);
  auto* panel = new QWidget(symbolDock_);
  // ShowSymbolDock finds this panel by its object name. If the name changes here only, the symbol
  // strip no longer shows and hides with its tool.
  panel->setObjectName("Symbmother");
  palette_ = BuildSymbolPalettes(*this, *panel);
  palette_->SymbolCallback = [this](int32_t category, int32_t code, int32_t glyph) {
    surface_->SymbolChosen(category, code, glyph);
  };
  // The staff-connection palette shares the dock, under the symbol strip.
  auto* dockPanel = new QWidget(symbolDock_);
  auto* dockLayout = new QVBoxLayout(dockPanel);
  dockLayout->setContentsMargins(0, 0, 0, 0);
  dockLayout->setSpacing(0);
  // The layout moves the panel under dockPanel. It is still a descendant of the dock, so the
  // recursive findChild in ShowSymbolDock reaches it.
  dockLayout->addWidget(panel);
  staffConnToolbar_ = new QWidget(dockPanel);
  staffConnToolbar_->setObjectName("StaffConnToolbar");
  connectionGrid_ = BuildStaffConnectionPalette(*staffConnToolbar_, [this] { surface_->StaffConnectionChosen(); });
  // It takes the symbol strip's colour and width.
  connectionGrid_->setAutoFillBackground(true);
  connectionGrid_->setPalette(palette_->Strip().palette());
  // The wider of the two panels sets the width, so the connection grid is not cut off when it is
  // broader than the symbol strip.
  staffConnToolbar_->setFixedWidth(std::max(panel->width(), connectionGrid_->width()));
  staffConnToolbar_->hide();
  dockLayout->addWidget(staffConnToolbar_);
  dockLayout->addStretch(1);
  symbolDock_->setWidget(dockPanel);
  addDockWidget(Qt::LeftDockWidgetArea, symbolDock_);
  symbolDock_->hide();
  // Registered like any other tool window, the item window is raised with the rest in
  // FormActivate.
  AttachToolWindow(&palette_->ItemWindow(), false);
}

// The dock holds both panels in one column, and the tool decides which of them is visible. SetTool
// does not hide the dock when a tool without a palette is chosen.
void TNotationDeskTop::ShowSymbolDock(uint8_t tool) {
  if (QWidget* panel = symbolDock_->findChild<QWidget*>("Symbmother")) panel->setVisible(tool == kToolSymbol);
  staffConnToolbar_->setVisible(tool == kToolStaffConnection);
  symbolDock_->show();
}

// SetZoom calls this after ApplyScale, so the writer already has its new scale when the text or
// the symbol cursor is set up again. Symbol code 0 means that nothing is picked and there is no
// cursor to renew.
void TNotationDeskTop::SymbolZoomChanged() {
  TInterfaceAdaptor& a = surface_->Adaptor();
  if (a.Tool == kToolSymbol && a.TextCategory()) {
    a.TextZoomChanged();
  } else if (a.Tool == kToolSymbol && a.SymbolCode != 0) {
    surface_->SetSymbolCursor(a.SymbolCode, a.SymbolGlyph);
  }
}

TNotationDeskTop::~TNotationDeskTop() {
  // Only the writer's drawing objects are released here; the writer itself is not deleted.
  if (ScreenPageWriter && song_) ScreenPageWriter->FreeGdiObjects();
}

void TNotationDeskTop::BuildToolBars() {
  auto* dock = addToolBar("TBDock1");
  dock->setObjectName("DisplayselectPanel");
  dock->setMovable(false);
  displaySelector_ = new QComboBox(dock);
  displaySelector_->setObjectName("_Displayselector");
  displaySelector_->setFixedWidth(140);
  // NoFocus on the selector and the zoom buttons leaves the key focus with the focus keeper after
  // a click, so the window's keys go on working.
  displaySelector_->setFocusPolicy(Qt::NoFocus);
  dock->addWidget(displaySelector_);
  zoomIn_ = new QToolButton(dock);
  zoomIn_->setObjectName("ZoomInButton");
  zoomIn_->setText("+");
  zoomIn_->setAutoRaise(true);
  zoomIn_->setFocusPolicy(Qt::NoFocus);
  dock->addWidget(zoomIn_);
  zoomOut_ = new QToolButton(dock);
  zoomOut_->setObjectName("ZoomOutButton");
  zoomOut_->setText("-");
  zoomOut_->setAutoRaise(true);
  zoomOut_->setFocusPolicy(Qt::NoFocus);
  dock->addWidget(zoomOut_);
  QObject::connect(zoomIn_, &QToolButton::clicked, this, [this] { ZoomIn(); });
  QObject::connect(zoomOut_, &QToolButton::clicked, this, [this] { ZoomOut(); });
  // This signal also fires when code fills, clears or sets the box. DisplaySelectorChange
  // therefore ignores it while selectorHandlerOn_ is false.
  QObject::connect(displaySelector_, &QComboBox::currentIndexChanged, this,
                   [this](int index) { DisplaySelectorChange(index); });

  auto* tools = addToolBar("ActionToolBar1");
  tools->setObjectName("ActionToolBar1");
  tools->setMovable(false);
  toolGroup_ = new QActionGroup(this);
  toolGroup_->setExclusive(true);
  // The order is the tool numbering: the position in this list picks the image and the hint, is
  // the value given to SetTool, and is the index into toolActions_. A tool put in the middle has
  // to be moved in all of these.
  static const char* const names[kToolCount] = {"ArrowAction",           "PencilAction",        "SymbolAction",
                                                "StaffConnectionAction", "StaffPositionAction", "RestAction",
                                                "SpeakerAction"};
  tools->setIconSize(QSize(22, 20));
  for (int32_t t = 0; t < kToolCount; ++t) {
    auto* a = new QAction(names[t], this);
    a->setObjectName(names[t]);
    a->setIcon(ToolImage(t));
    a->setToolTip(QString::fromStdString(ToolModeText(t)));
    a->setCheckable(true);
    toolGroup_->addAction(a);
    tools->addAction(a);
    // triggered comes from a click and not from setChecked, so SetTool can check the button itself
    // without being called again.
    QObject::connect(a, &QAction::triggered, this, [this, t] { SetTool(static_cast<uint8_t>(t)); });
    toolActions_.push_back(a);
  }
  auto* bars = addToolBar("ActionToolBar2");
  bars->setObjectName("ActionToolBar2");
  bars->setMovable(false);
  bars->setIconSize(QSize(22, 20));
  static const char* const barNames[4] = {"AddBarToCurrSys", "RemBarFromCurrSys", "SetBarsInSysForRange",
                                          "SetBarsInSysToEnd"};
  static const char* const barTexts[4] = {"+1", "-1", "|..|", "|..>"};
  // One index drives everything: it is the kind given to ChangeBarsInSystem, picks image 8 + i and
  // text 760 + i. For i = 2 that is "NotBarsForRange.bmp", text 762 and the action for a range of
  // bars.
  for (int i = 0; i < 4; ++i) {
    auto* a = new QAction(barTexts[i], this);
    a->setIcon(ToolImage(8 + i));
    a->setToolTip(QString::fromStdString(LangText2(760 + i)));
    a->setObjectName(barNames[i]);
    QObject::connect(a, &QAction::triggered, this, [this, i] { ChangeBarsInSystem(i); });
    bars->addAction(a);
    barsPerSystemActions_.push_back(a);
  }
  toolBar3_ = addToolBar("ActionToolBar3");
  toolBar3_->setObjectName("ActionToolBar3");
  colorCodeEnable_ = new QAction("ColorCodeEnable", this);
  colorCodeEnable_->setObjectName("ColorCodeEnable");
  colorCodeEnable_->setIcon(ToolImage(7));
  colorCodeEnable_->setToolTip("Colour coding");
  toolBar3_->setIconSize(QSize(22, 20));
  colorCodeEnable_->setCheckable(true);
  colorCodeEnable_->setChecked(ColorCodingOn != 0);
  colorCodeEnable_->setVisible(false);
  QObject::connect(colorCodeEnable_, &QAction::triggered, this, [this] { ColorCodeEnableExecute(); });
  toolBar3_->addAction(colorCodeEnable_);
  toolBar3_->hide();
}

void TNotationDeskTop::BuildMenu() {
  noHitMenu_ = new QMenu(this);
  noHitMenu_->setObjectName("RightClickNoHitMenu");
  toolSwitch_ = noHitMenu_->addAction("Toolswitch");
  toolSwitch_->setObjectName("Toolswitch");
  QObject::connect(toolSwitch_, &QAction::triggered, this, [this] { ToolSwitchClick(); });
  // Items bound to the main window's actions, disabled while it has none.
  auto hostItem = [this](QMenu* menu, const char* object, const char* action, int text) {
    // The caption set here stays until BeforeMenuPopup finds a main window action with a text of
    // its own.
    QAction* a = menu->addAction(QString::fromStdString(LangText2(text)));
    a->setObjectName(object);
    a->setEnabled(false);
    // BeforeMenuPopup walks this list to bring each item's enabled state up to date, so an item
    // that is not recorded here would stay disabled.
    hostItems_.push_back({a, action});
    // The main window's action is looked up by name at the click and not when the menu is built,
    // so Host may be set later. The name is held as a std::string copy, which makes the handler
    // independent of the caller's pointer.
    QObject::connect(a, &QAction::triggered, this, [this, name = std::string(action)] {
      if (!Host) return;
      // "metronome" is not looked up among the main window's actions; it goes straight to the
      // dialog.
      if (name == "metronome") {
        Host->ShowMetronomeDialog();
      } else if (QAction* main = Host->MainAction(name)) {
        main->trigger();
      }
    });
    return a;
  };
  hostItem(noHitMenu_, "PartProperties", "actPartProp", 742);
  hostItem(noHitMenu_, "Barproperties", "actBarProp", 741);
  hostItem(noHitMenu_, "ScoreProperties", "actScoreProp", 744);
  hostItem(noHitMenu_, "LayoutProperties", "actLayoutProp", 743);
  hostItem(noHitMenu_, "SelectedObjectsProperties", "actSelectedObjectsProp", 740);
  hostItem(noHitMenu_, "Metronome", "metronome", 770);
  hostItem(noHitMenu_, "ExportGrph", "actGraphicsExportDiaOpen", 767);
  QMenu* transforms = noHitMenu_->addMenu("Note transforms");
  transforms->menuAction()->setObjectName("NoteTransforms");
  hostItem(transforms, "Transpose", "actNoteTranspose", 754);
  hostItem(transforms, "Quantize", "actNoteQuantize", 753);
  hostItem(transforms, "Velocity", "actNoteVelocity", 755);
  hostItem(transforms, "Duration", "actNoteDuration", 756);
  hostItem(transforms, "OneVoice", "actOneVoice", 769);
  hostItem(transforms, "MinimizeRests", "actMinimizeRest", 768);
  QMenu* addRemove = noHitMenu_->addMenu("AddRemovePart1");
  addRemove->menuAction()->setObjectName("AddRemovePart1");
  QMenu* add = addRemove->addMenu("Add1");
  add->menuAction()->setObjectName("Add1");
  QAction* newPart = add->addAction("NewPart");
  newPart->setObjectName("NewPart");
  // A new MIDI part, or the current staff's part deleted, by the controller.
  QObject::connect(newPart, &QAction::triggered, this, [this] {
    if (Gate) Gate->DoAddPart(0);
  });
  existingPart_ = add->addMenu("ExistingPart");
  existingPart_->menuAction()->setObjectName("ExistingPart");
  QMenu* remove = addRemove->addMenu("Removepart1");
  remove->menuAction()->setObjectName("Removepart1");
  QAction* hide = remove->addAction("HidePart");
  hide->setObjectName("HidePart");
  QObject::connect(hide, &QAction::triggered, this, [this] { HidePart(); });
  QAction* deletePart = remove->addAction(QString::fromStdString(LangText2(750)));
  deletePart->setObjectName("DeletePart");
  QObject::connect(deletePart, &QAction::triggered, this, [this] {
    // The current staff decides which part is deleted. Without one, for instance when no system is
    // laid out, the adaptor's current part is used.
    TPartStaff* staff = surface_->Adaptor().CurrentStaff();
    if (Gate && song_) Gate->DoDeletePart(staff ? staff->PartNumber : CurrentPart());
  });
  QMenu* bars = noHitMenu_->addMenu("Bars per system");
  bars->menuAction()->setObjectName("BarsPerSystem");
  // text and kind advance together, in the same order as the tool bar buttons: the second entry
  // gets text 761 and kind 1, which removes a bar. The kind is captured by value while the loop
  // runs, so each item keeps its own number.
  int text = 760;
  int kind = 0;
  for (const char* n : {"AddOneBar", "RemoveOneBar", "BarsInSysRange", "BarsInSysToEnd"}) {
    QAction* a = bars->addAction(QString::fromStdString(LangText2(text++)));
    a->setObjectName(n);
    QObject::connect(a, &QAction::triggered, this, [this, k = kind++] { ChangeBarsInSystem(k); });
  }
  QMenu* rests = noHitMenu_->addMenu("Rests");
  rests->menuAction()->setObjectName("Rests1");
  QAction* hideRests = rests->addAction(QString::fromStdString(LangText2(764)));
  hideRests->setObjectName("HideSelectedRests");
  QObject::connect(hideRests, &QAction::triggered, this, [this] { ChangeRests(0); });
  QAction* resetRests = rests->addAction(QString::fromStdString(LangText2(765)));
  resetRests->setObjectName("ResetRestsInBar");
  QObject::connect(resetRests, &QAction::triggered, this, [this] { ChangeRests(1); });
  // Refreshing on aboutToShow covers any way of opening the menu, not just PopupNoHitMenu.
  QObject::connect(noHitMenu_, &QMenu::aboutToShow, this, [this] { BeforeMenuPopup(); });
}

// The entries refer to controls by the object names given in the builders, so renaming an object
// there means renaming it here too.
void TNotationDeskTop::TranslateCaptions() {
  auto text = [](const char* object, int caption, int hint = 0) { return TLocalText{object, caption, hint, {}}; };
  LocaliseForm(this,
               {
                   text("", 500),
                   text("RulerBarnum", 502),
                   text("AddRemovePart1", 518),
                   text("Add1", 519),
                   text("NewPart", 520),
                   text("ExistingPart", 521),
                   text("Removepart1", 522),
                   text("HidePart", 523),
                   text("ZoomInButton", 0, 776),
                   text("ZoomOutButton", 0, 777),
                   text("ArrowAction", 779),
                   text("PencilAction", 780),
                   text("SymbolAction", 781),
                   text("StaffConnectionAction", 782),
                   text("StaffPositionAction", 783),
                   text("RestAction", 784),
                   text("SpeakerAction", 785)
               },
               501);
  // The print dialog's page range names bars (used by printing).
  PageRangeCaption = LangText2(629);
}

// ---- Paper and zoom ----

void TNotationDeskTop::PlaceSurface() {
  // With a page 8.5 inches wide, a 0.25 inch offset and zoom 1, the paper is 816 pixels wide and
  // the surface starts at 24 and is 816 - 48 = 768 wide. The left and top offsets are used for the
  // opposite sides as well. At least one pixel is kept if the offsets use up the page.
  const int32_t w = Pixels(PageGeometry.PhysicalWidth, zoom_), h = Pixels(PageGeometry.PhysicalHeight, zoom_);
  paper_->resize(w, h);
  const int32_t left = Pixels(PageGeometry.OffsetX, zoom_), top = Pixels(PageGeometry.OffsetY, zoom_);
  surface_->setGeometry(left, top, std::max(w - 2 * left, 1), std::max(h - 2 * top, 1));
  surface_->InvalidatePage();
}

void TNotationDeskTop::ApplyScale() {
  if (!song_ || !ScreenPageWriter) return;
  // The drawing objects made for the old scale are released before the new scale is set.
  ScreenPageWriter->FreeGdiObjects();
  const TSongFontInformation fonts = song_->Fonts ? *song_->Fonts : TSongFontInformation{};
  // A zoom of 1.5 and a layout scale of 0.8 give the writer 1.2. ShowLayout compares the writer's
  // scale with this same product, so the two expressions have to stay alike.
  ScreenPageWriter->SetScale(fonts, zoom_ * LayoutScale(*song_));
}

// Step -1 keeps the current zoom step but goes through the whole update. ShowLayout uses it when
// only the layout scale has changed, where passing the current step would return at once. With
// full set, the page is laid out again rather than just repainted.
void TNotationDeskTop::SetZoom(int32_t step, bool full) {
  if (step == CurrentZoomStep()) return;
  surface_->Ruler().hide();
  if (step != -1) SetCurrentZoomStep(step);
  zoom_ = kZoomTable[static_cast<size_t>(CurrentZoomStep())];
  PlaceSurface();
  // The writer's scale has to be right before the ruler and the symbol cursor are renewed. Setting
  // LastRulerBar to -1 makes the ruler's remembered bar invalid, so a cursor move cannot be
  // mistaken for one within the same bar.
  if (song_) {
    ApplyScale();
    surface_->Adaptor().EraseFeedback();
    surface_->Adaptor().LastRulerBar = -1;
    surface_->UpdateRulerAndCursor();
    SymbolZoomChanged();
  }
  if (full && song_)
    surface_->Adaptor().RelayoutPage();
  else
    surface_->InvalidatePage();
}

// At the last step the minimum gives the current step again, and SetZoom returns without doing
// anything. ZoomOut stops at step 0 in the same way.
void TNotationDeskTop::ZoomIn() { SetZoom(std::min(CurrentZoomStep() + 1, kZoomSteps - 1), false); }

void TNotationDeskTop::ZoomOut() { SetZoom(std::max(CurrentZoomStep() - 1, 0), false); }

// With Ctrl held, each event changes the zoom by one step, whatever the size of delta. Without it
// the paper scrolls by delta in pixels: a usual wheel notch of 120 moves a position of 200 to 80,
// and a position of 50 to 0 after clamping.
bool TNotationDeskTop::WheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (event->modifiers() & Qt::ControlModifier) {
    if (delta < 0) ZoomIn();
    if (delta > 0) ZoomOut();
  } else if (QScrollBar* bar = scrollBox_->verticalScrollBar(); bar->isVisible() && delta != 0) {
    const int pos = std::clamp(bar->value() - delta, 0, bar->maximum());
    if (pos != bar->value()) {
      // Feedback drawn on the surface is erased before the paper moves, and only when it really
      // moves, so a wheel turn at either end leaves it in place.
      surface_->Adaptor().EraseFeedback();
      bar->setValue(pos);
      surface_->update();
    }
  }
  // Accepting the event and returning true ends its handling in eventFilter. The scroll area would
  // otherwise scroll a second time.
  event->accept();
  return true;
}

bool TNotationDeskTop::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && (watched == scrollBox_->viewport() || watched == surface_))
    return WheelEvent(static_cast<QWheelEvent*>(event));
  return QMainWindow::eventFilter(watched, event);
}

// ---- The song ----

void TNotationDeskTop::SetStepEntryStruc(TNoteStepEntryStruc* struc) { surface_->Adaptor().StepEntry = struc; }

TNoteStepEntryStruc* TNotationDeskTop::StepEntryStruc() const { return surface_->Adaptor().StepEntry; }

void TNotationDeskTop::SetSong(Museq_D* song) {
  // A text still in the editor belongs to the song it was typed in.
  surface_->Adaptor().CommitTextEntry();
  // The grid is hidden directly and not through CloseNumEntry, so changing the song does not pull
  // the key focus into this window.
  numEntry_->hide();
  surface_->Adaptor().CancelNoteEntry();
  surface_->Adaptor().EraseFeedback();
  // Until here song_ is still the old song, which the text commit and the cancelled note entry
  // above rely on.
  if (song_ && ScreenPageWriter) ScreenPageWriter->FreeGdiObjects();
  song_ = song;
  surface_->SetSong(song);
  if (!song) {
    // Clearing the box emits an index change to -1; the handler is off so that emptying it has no
    // further effect.
    selectorHandlerOn_ = false;
    displaySelector_->clear();
    selectorHandlerOn_ = true;
    surface_->update();
    return;
  }
  // The fonts are built before ApplyScale hands the song's font information to the writer, and the
  // text styles are clamped after both.
  if (song->Fonts) BuildGlobalFonts(*song->Fonts);
  FillDisplaySelector();
  ApplyScale();
  surface_->Adaptor().ClampTextStyles();
  // The selection is set with the handler off and DisplaySelectorChange(0) is called by hand, so
  // the first entry is shown exactly once, even if the box already stood on it. A hidden window
  // only records the view mode; showEvent makes the layout later.
  if (isVisible()) {
    selectorHandlerOn_ = false;
    displaySelector_->setCurrentIndex(0);
    selectorHandlerOn_ = true;
    DisplaySelectorChange(0);
    surface_->UpdateRulerAndCursor();
  } else {
    selectorHandlerOn_ = false;
    displaySelector_->setCurrentIndex(0);
    selectorHandlerOn_ = true;
    song->SetViewMode(true, 0, false);
  }
}

// The frame is moved first and cut only if it still does not fit. With an area ending at 1920, a
// frame 900 wide at left 1500 would end at 2400 and moves to left 1020. A frame wider than the
// area goes to left 0 and loses its right part. The + 1 and - 1 are there because QRect::right()
// and bottom() name the last pixel inside the rectangle.
void TNotationDeskTop::FitToWorkArea() {
  const TRect area = WindowHost().AreaBelowMainWindow();
  const QRect old = FrameRectOf(this);
  QRect frame = old;
  if (frame.right() + 1 > area.Right) frame.moveLeft(std::max(area.Right - frame.width(), 0));
  if (frame.bottom() + 1 > area.Bottom) frame.moveTop(std::max(area.Bottom - frame.height(), area.Top));
  frame.setRight(std::min(frame.right(), area.Right - 1));
  frame.setBottom(std::min(frame.bottom(), area.Bottom - 1));
  if (frame != old) SetFrameRect(this, frame);
}

void TNotationDeskTop::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  PlaceSurface();
  FitToWorkArea();
  // Without a song or a current bar there is nothing to lay out, and only the paper and the frame
  // are placed.
  if (!song_ || !song_->CurrentPos.Bar) return;
  // closeEvent clears the page and a hidden window is not laid out by CursorChanged, so the page
  // is made anew from the current bar on each show.
  surface_->Adaptor().RelayoutFrom(song_->CurrentPos.BarIndex, false);
  TInterfaceAdaptor& a = surface_->Adaptor();
  if (TGroupStaff* first = song_->PageDescr.Count() > 0 ? song_->PageDescr.System(0) : nullptr) {
    // The staff index may come from a page with more staves, so it is limited to those of the
    // first system. The current part then follows the staff, but only if that system has one.
    a.StaffIndex = std::clamp(a.StaffIndex, 0, std::max(first->Count() - 1, 0));
    if (first->Count() > 0) a.SetCurrentPart(first->PartStaff(a.StaffIndex)->PartNumber);
  }
  surface_->Ruler().hide();
  a.LastRulerBar = -1;
  surface_->UpdateRulerAndCursor();
}

void TNotationDeskTop::FillDisplaySelector() {
  // The previous state is put back at the end rather than true, so a caller that has switched the
  // handler off finds it still off.
  const bool was = selectorHandlerOn_;
  selectorHandlerOn_ = false;
  displaySelector_->clear();
  if (song_) {
    const int32_t definitions = song_->Systems ? song_->Systems->DefinitionCount() : 0;
    // The item data tells the two kinds of entry apart: scores carry -1, -2 and so on, and parts
    // carry their key. DisplaySelectorChange turns -1 back into definition 0 and -3 into
    // definition 2, which works only as long as part keys are not negative.
    for (int32_t n = 1; n <= definitions; ++n) displaySelector_->addItem("Score " + QString::number(n), -n);
    if (song_->Parts)
      for (int32_t i = 0; i < song_->Parts->Count(); ++i) {
        const TSinglePartData* part = song_->Parts->PartAt(i);
        displaySelector_->addItem(QString::fromStdString(part->Name), part->Key);
      }
  }
  selectorHandlerOn_ = was;
}

void TNotationDeskTop::DisplaySelectorChange(int index) {
  // An index of -1 means that the box has no selection, as after clear(), and there is no layout
  // to show for it.
  if (!selectorHandlerOn_ || index < 0) return;
  ++SelectorChanges;
  const int32_t object = displaySelector_->itemData(index).toInt();
  if (object < 0)
    ShowLayout(true, -object - 1);
  else
    ShowLayout(false, object);
}

void TNotationDeskTop::ShowLayout(bool score, int32_t index) {
  if (!song_) return;
  song_->SetViewMode(score, index, isVisible());
  TInterfaceAdaptor& a = surface_->Adaptor();
  // If no system on the page holds the current bar, the first system is taken. The staff index is
  // then fitted to that system, since another layout can have fewer staves.
  a.SystemIndex = std::max(song_->SystemIndexOfBar(song_->CurrentPos.BarIndex), 0);
  if (TGroupStaff* system = a.CurrentSystem(); system && system->Count() > 0) {
    a.StaffIndex = std::clamp(a.StaffIndex, 0, system->Count() - 1);
    a.SetCurrentPart(system->PartStaff(a.StaffIndex)->PartNumber);
  }
  // A part and a score can have different layout scales. When the wanted scale differs from the
  // writer's, the whole zoom update runs with step -1 and a full layout; otherwise a repaint is
  // enough. The tolerance keeps rounding noise from counting as a change.
  if (ScreenPageWriter && std::abs(zoom_ * LayoutScale(*song_) - ScreenPageWriter->Scale) > 1e-9) {
    SetZoom(-1, true);
  } else {
    surface_->Ruler().hide();
    a.LastRulerBar = -1;
    surface_->UpdateRulerAndCursor();
    surface_->RepaintPage();
  }
  if (Properties) Properties->RefreshLayoutPage();
}

void TNotationDeskTop::PartRenamed(int32_t part) {
  if (!song_ || !song_->Parts) return;
  selectorHandlerOn_ = false;
  // Parts are found by the key stored as item data, so their position behind the score entries
  // does not matter. A part that is not in the box gives -1 and leaves the entries alone.
  const int index = displaySelector_->findData(part);
  const TSinglePartData* data = song_->Parts->FindPart(part);
  if (index >= 0 && data) displaySelector_->setItemText(index, QString::fromStdString(data->Name));
  // A new layout is made only when the page shows this very part; in other views the surface is
  // just repainted.
  if (isVisible() && song_->PageDescr.ViewMode == kPartView && song_->PageDescr.ShownPart == part &&
      song_->PageDescr.Count() > 0)
    surface_->Adaptor().RelayoutFrom(song_->PageDescr.System(0)->FirstBar, true);
  surface_->InvalidatePage();
  selectorHandlerOn_ = true;
}

void TNotationDeskTop::SyncDisplaySelector() {
  FillDisplaySelector();
  if (!song_) return;
  selectorHandlerOn_ = false;
  // Only the selection follows the view here; with the handler off no layout is started. In a
  // score view the definition's number is also its position, because the scores are listed first.
  // A shown part that is no longer listed gives -1 and leaves the box without a selection.
  if (song_->PageDescr.ViewMode == kPartView)
    displaySelector_->setCurrentIndex(displaySelector_->findData(song_->PageDescr.ShownPart));
  else
    displaySelector_->setCurrentIndex(song_->Systems ? song_->Systems->Current : 0);
  selectorHandlerOn_ = true;
}

void TNotationDeskTop::RescalePageWriter() {
  if (!song_) return;
  if (song_->Fonts) BuildGlobalFonts(*song_->Fonts);
  ApplyScale();
  surface_->Adaptor().ClampTextStyles();
  surface_->InvalidatePage();
}

// A move within the same bar touches only the ruler's step mark, a move to another bar on the page
// renews ruler and cursor, and a move off the page makes a new layout from that bar. A hidden
// window ignores moves, as showEvent starts from the current bar anyway.
void TNotationDeskTop::CursorChanged(const TBarPos& oldPos, const TGridState& oldGrid) {
  if (!isVisible() || !song_ || !song_->CurrentPos.Bar) return;
  TInterfaceAdaptor& a = surface_->Adaptor();
  Museq_D& song = *song_;
  const int32_t bar = song.CurrentPos.BarIndex;
  const bool onPage =
      song.PageDescr.Count() > 0 && bar >= song.PageDescr.FirstBar() && bar <= song.PageDescr.LastBar();
  if (onPage) {
    // The bar pointer is compared as well as the index, because after an edit another bar can
    // stand at the same index.
    if (bar == a.LastRulerBar && oldPos.Bar == song.CurrentPos.Bar) {
      if (oldGrid.GridStep != song.GridStep || oldGrid.GridSteps != song.GridSteps) {
        surface_->Ruler().DrawMark(oldGrid.GridStep);
        surface_->Ruler().DrawMark(song.GridStep);
      }
    } else {
      surface_->UpdateRulerAndCursor();
      // The player is sent to the start of the bar only while it is stopped; during play the
      // cursor must not set its position. The branch for a bar off the page keeps the same rule.
      if (!IsPlaying() && Gate) Gate->DoSetSongPosition(static_cast<int32_t>(song.CurrentPos.Bar->StartTick));
    }
  } else {
    surface_->Ruler().hide();
    a.EraseFeedback();
    a.LastRulerBar = -1;
    a.RelayoutFrom(bar, true);
    if (!IsPlaying() && Gate) Gate->DoSetSongPosition(static_cast<int32_t>(song.CurrentPos.Bar->StartTick));
  }
  // Stored last, after the layout and ruler updates, so that the next call can tell whether the
  // cursor is still in this bar.
  a.LastRulerBar = bar;
}

void TNotationDeskTop::RelayoutPart(int32_t part) {
  if (!isVisible() || !song_) return;
  // In a part view only changes to the shown part matter. Part -1 stands for no particular part
  // and always leads to a new layout.
  if (song_->PageDescr.ViewMode == kPartView && part != -1 && part != song_->PageDescr.ShownPart) return;
  surface_->Adaptor().EraseFeedback();
  surface_->Adaptor().RelayoutPage();
}

int32_t TNotationDeskTop::CurrentPart() const { return surface_->Adaptor().CurrentPartKey; }

uint8_t TNotationDeskTop::Tool() const { return surface_->Adaptor().Tool; }

bool TNotationDeskTop::IsPlaying() const { return Gate && Gate->DoIsPlaying(); }

bool TNotationDeskTop::PagingDuringPlay() const { return IsPagingDuringPlay(); }

void TNotationDeskTop::SetActiveDocument() {
  SetActiveDocForm(this);
  focusKeeper_->setFocus();
}

// ---- Keys ----

bool TNotationDeskTop::HandleKey(int32_t key, uint32_t shift) {
  // The text editor's keys move between texts.
  if (surface_->TextEntryOpen() && surface_->TextEntry().hasFocus()) {
    // Keys are offered in a fixed order: the text editor with focus, digits on a numbered staff,
    // KeyHandler, and last the paging and arrow keys. Each stage returns before the next can see
    // the key. The result is true for the paging and arrow keys, or KeyHandler's own answer for a
    // shifted digit.
    surface_->TextEntryKey(key, shift);
    return false;
  }
  // Digits on a digit staff type a chord.
  if (key >= '0' && key <= '9' && song_ && song_->Parts) {
    const TSinglePartData* part = song_->Parts->FindPart(CurrentPart());
    if (part && part->StaffKind == kStaffNumbered) {
      if (shift & kShiftBit) return KeyHandler ? KeyHandler(key, shift) : false;
      // Only 1 to 7 open the grid; 0, 8 and 9 are swallowed, so they do not reach KeyHandler on
      // such a staff.
      if (key >= '1' && key <= '7') OpenNumEntry(key - '0');
      return false;
    }
  }
  // KeyHandler comes before the test for a song, so its keys work without one, and it can take the
  // paging keys before the window does.
  if (KeyHandler && KeyHandler(key, shift)) return false;
  if (surface_->TextEntryOpen() && (key == VK_PRIOR || key == VK_NEXT || key == VK_LEFT || key == VK_RIGHT))
    surface_->Adaptor().CommitTextEntry();
  if (!song_ || !song_->CurrentPos.Bar) return false;
  Museq_D& song = *song_;
  TBarPos pos;
  switch (key) {
    case VK_PRIOR:
      if (song.PageDescr.Count() == 0 || song.PageDescr.FirstBar() == 0) return true;
      // SetPosition only fills pos and reports whether the bar exists; SetCurrentPosition then
      // makes the move. On a page with bar indexes 12 to 20, page up goes to 11 and page down to
      // 21. Past the last bar SetPosition fails and the cursor stays.
      if (song.SetPosition(pos, song.PageDescr.FirstBar() - 1, 0, nullptr)) song.SetCurrentPosition(pos);
      return true;
    case VK_NEXT:
      if (song.PageDescr.Count() > 0 && song.SetPosition(pos, song.PageDescr.LastBar() + 1, 0, nullptr))
        song.SetCurrentPosition(pos);
      return true;
    case VK_LEFT:
      surface_->StepCursorBack(false);
      return true;
    case VK_RIGHT:
      surface_->StepCursorForward(false);
      return true;
    default:
      return false;
  }
}


void TNotationDeskTop::OpenNumEntry(int32_t digit) {
  TInterfaceAdaptor& a = surface_->Adaptor();
  TGroupStaff* system = a.CurrentSystem();
  TPartStaff* staff = a.CurrentStaff();
  // All of this is needed to place the grid. An empty BarFormats would also give std::clamp below
  // an upper limit of -1, under its lower limit, which is undefined.
  if (!song_ || !song_->CurrentPos.Bar || !system || !staff || system->BarFormats->Count() == 0) return;
  TNumNoteEntry& grid = *numEntry_;
  grid.Song = song_;
  grid.StepEntry = a.StepEntry;
  grid.Part = staff->PartNumber;
  // The song part's own setting is preferred, and the staff's is used when the staff has no part
  // attached.
  grid.DigitMode = staff->Part ? staff->Part->NumberRange : staff->DigitMode;
  grid.Bar = song_->CurrentPos.Bar;
  // Song, part, bar and digit mode have to be set before the first digit is added. A digit that is
  // refused leaves the grid closed.
  if (!grid.AddDigit(digit, true)) return;
  // Under the ruler, centred on the current step.
  const int32_t displayed = std::clamp(system->DisplayIndexOfBar(song_->CurrentPos.BarIndex), 0,
                                       system->BarFormats->Count() - 1);
  // A grid of 0 steps is passed as 1, so that the step is not placed in a bar without steps. The
  // result is a logical position, which ToDevice turns into surface pixels below.
  const int32_t x = system->Rect.Left + system->TimeToX(displayed, song_->CurrentPos.Bar->Numerator, song_->GridStep,
                                                        std::max<int32_t>(song_->GridSteps, 1));
  const double scale = ScreenPageWriter ? ScreenPageWriter->Scale : 1.0;
  const QRect ruler = surface_->Ruler().geometry();
  // Half the grid's width is taken off to centre it. The gap under the ruler grows with the scale:
  // 5 units at scale 1.5 are 7.5, rounded to 8 pixels.
  grid.move(surface_->ToDevice({x, 0}).x() - grid.width() / 2,
            ruler.bottom() + 1 + static_cast<int32_t>(std::lround(scale * 5)));
  grid.show();
  grid.raise();
  grid.setFocus();
}

void TNotationDeskTop::CloseNumEntry() {
  numEntry_->hide();
  // Focus goes back to the focus keeper; left with the hidden grid, the window's keys would stop
  // working.
  focusKeeper_->setFocus();
}

void TNotationDeskTop::NumEntryKeyDown(uint16_t key, uint8_t shift) {
  TNumNoteEntry& grid = *numEntry_;
  TInterfaceAdaptor& a = surface_->Adaptor();
  const bool ctrl = (shift & kCtrlBit) != 0;
  auto clearHeld = [&a] {
    if (a.StepEntry) a.StepEntry->Clear();
  };
  // Shifted digits are not tones. HandleKey passes them on to KeyHandler when the staff is
  // numbered.
  if (key >= '0' && key <= '9' && (shift & kShiftBit)) {
    HandleKey(key, shift);
    return;
  }
  switch (key) {
    case VK_UP:
    case VK_DOWN:
      if (ctrl)
        grid.ShiftOctave(key == VK_UP);
      else
        grid.MoveRow(key == VK_UP ? -1 : 1);
      return;
    case VK_LEFT:
    // Left and right move the song cursor by way of HandleKey while the grid stays open and keeps
    // its chord.
    case VK_RIGHT:
      HandleKey(key, shift);
      return;
    case VK_ESCAPE:
      clearHeld();
      CloseNumEntry();
      return;
    case VK_RETURN: {
      // Each tone of the chord goes in from the step it was typed at.
      const size_t tones = grid.Tones().size();
      bool inserted = false;
      // The |= operator does not short-circuit, so InsertHeldNotes runs for each tone even after
      // one has succeeded. One success is enough for the notice below.
      for (size_t i = 0; i < tones; ++i) inserted |= a.InsertHeldNotes(0, true, false);
      // One notice, one new layout, for the chord.
      if (inserted && song_) song_->NotifyPartChanged(grid.Part, 3, 16);
      // The held notes are cleared after the inserting that uses them and before the cursor steps
      // on, so they are not carried to the next step.
      clearHeld();
      surface_->StepCursorForward(false);
      CloseNumEntry();
      return;
    }
    case VK_BACK:
    case VK_DELETE:
      // Deleting from a chord of two or more removes the current tone. With one tone or none left
      // there is no chord to keep, so the entry ends as it does with Escape.
      if (grid.Tones().size() > 1) {
        grid.RemoveCurrent();
      } else {
        clearHeld();
        CloseNumEntry();
      }
      return;
    default:
      // The digits 0, 8 and 9, and digits typed with Ctrl or Alt, are ignored here.
      if (key >= '1' && key <= '7' && !ctrl && !(shift & kAltBit)) grid.AddDigit(key - '0', false);
      return;
  }
}

void TNotationDeskTop::GotoBarDialog() {
  if (!song_ || !song_->Tail) return;
  Museq_D& song = *song_;
  // The dialog counts bars from 1 and the song from 0: bar 5 in the dialog becomes target 4.
  int32_t value = song.CurrentPos.BarIndex + 1;
  if (!InputIntInRange("Go to bar", "Bar number:", value, 1, 50000)) return;
  const int32_t target = value - 1, last = song.BarIndex(song.Tail);
  TBarPos pos;
  if (target > last) {
    // Bars of the last bar's meter are appended up to the one asked for.
    {
      const Museq_A::TEditGuard edit(song);
      if (!song.SetPositionExtend(pos, target, 0, nullptr)) return;
    }
    // last was read before the song grew, so the layout is invalidated from the former last bar,
    // whose system can now take up new bars.
    song.InvalidateLayout(last);
  } else if (!song.SetPosition(pos, target, 0, nullptr)) {
    return;
  }
  // Where the gate offers LocateTo, the move goes through it by song tick, and the cursor is not
  // set here. Otherwise the cursor is set directly.
  if (Gate && Gate->LocateTo)
    Gate->DoLocateTo(static_cast<int32_t>(pos.Bar->StartTick));
  else
    song.SetCurrentPosition(pos);
}

// ---- Tools ----

void TNotationDeskTop::SetTool(uint8_t tool) {
  if (tool >= kToolCount) return;
  TInterfaceAdaptor& a = surface_->Adaptor();
  const uint8_t old = a.Tool;
  // Text typed so far is stored while the old tool is still current. Staying on the symbol tool
  // keeps the editor open.
  if (tool != kToolSymbol) a.CommitTextEntry();
  if (old == kToolNotes) {
    a.CancelNoteEntry();
    a.EraseFeedback();
  }
  // A press in progress ends with its tool: nothing it sounds goes on.
  if (tool != old) a.CancelPress();
  // Remembers the tool to return to, and only when select takes over from another one: going from
  // notes to select stores notes, which ToolSwitchClick then brings back. Choosing select twice
  // does not overwrite it.
  if (tool == kToolSelect && old != kToolSelect) previousTool_ = old;
  if (tool == kToolPositioning || old == kToolPositioning) {
    // The flag is set before the ruler is updated, so that UpdateRulerAndCursor already sees
    // whether the ruler may show.
    surface_->RulerSuppressed = tool == kToolPositioning;
    if (tool == kToolPositioning)
      surface_->Ruler().hide();
    else
      surface_->UpdateRulerAndCursor();
    surface_->InvalidatePage();
  } else if (tool == kToolSymbol || tool == kToolStaffConnection) {
    ShowSymbolDock(tool);
  }
  // The tool is stored before UpdateCursor, which needs the new tool to choose the pointer, but
  // after the cancelling above, which belongs to the old one.
  a.Tool = tool;
  toolActions_[tool]->setChecked(true);
  surface_->UpdateCursor();
}

void TNotationDeskTop::ToolSwitchClick() {
  SetTool(Tool() != kToolSelect ? kToolSelect : previousTool_);
}

void TNotationDeskTop::BeforeMenuPopup() {
  SetActiveDocForm(this);
  WindowHost().BeforeContextMenu();
  // The main window's actions as they stand now: enabled state and text.
  for (auto& [item, name] : hostItems_) {
    if (name == "metronome") {
      item->setEnabled(Host != nullptr);
      continue;
    }
    // Without a host, or with a name it does not know, the item is disabled. Its own caption also
    // stays when the main action has no text.
    QAction* main = Host ? Host->MainAction(name) : nullptr;
    item->setEnabled(main && main->isEnabled());
    if (main && !main->text().isEmpty()) item->setText(main->text());
  }
  // clear() deletes the actions the menu owns, so the entries and their handlers do not pile up
  // from one opening to the next.
  existingPart_->clear();
  if (song_ && song_->Parts && song_->Systems)
    for (int32_t i = 0; i < song_->Parts->Count(); ++i) {
      const TSinglePartData* part = song_->Parts->PartAt(i);
      // Only parts that the current score definition does not show are offered, since those are
      // the ones UnhidePart can add.
      if (song_->Systems->IndexOfPart(song_->Systems->Current, part->Key) >= 0) continue;
      QAction* a = existingPart_->addAction(QString::fromStdString(part->Name));
      a->setData(part->Key);
      // The key is captured and not the part pointer, and UnhidePart looks the part up again, so a
      // part deleted in the meantime does no harm.
      QObject::connect(a, &QAction::triggered, this, [this, key = part->Key] { UnhidePart(key); });
    }
  existingPart_->setEnabled(!existingPart_->isEmpty());
  existingPart_->menuAction()->setEnabled(!existingPart_->isEmpty());
  // Adding and deleting parts is the controller's, through the gate.
  if (QAction* a = MenuItem("NewPart")) a->setEnabled(Gate && Gate->AddPart);
  if (QAction* a = MenuItem("DeletePart")) a->setEnabled(Gate && Gate->DeletePart && song_);
  // The caption names the tool that a click would switch to, by the same choice as in
  // ToolSwitchClick.
  toolSwitch_->setText(QString::fromStdString(ToolModeText(Tool() != kToolSelect ? kToolSelect : previousTool_)));
}

void TNotationDeskTop::PopupNoHitMenu(const QPoint& globalPos) { noHitMenu_->popup(globalPos); }

// ---- Scrolling ----

void TNotationDeskTop::ScrollRectIntoView(const QRect& rect) {
  QScrollBar* h = scrollBox_->horizontalScrollBar();
  QScrollBar* v = scrollBox_->verticalScrollBar();
  const QWidget* viewport = scrollBox_->viewport();
  // Surface coordinates into the viewport's. No margin is added: a rect
  // as tall as the visible part (the ruler's own system while it plays)
  // must not scroll the paper on every bar.
  const QRect r(surface_->mapTo(viewport, rect.topLeft()), rect.size());
  auto scroll = [](QScrollBar* bar, int lo, int hi, int client) {
    // lo and hi are the rectangle's edges in the viewport and client is the visible length. With
    // client 600, a rectangle from 500 to 700 scrolls by 100. One from 500 to 1300 is too long, so
    // hi becomes 1100 and the scroll of 500 puts its start at the edge. One from 0 to 700 does not
    // move at all.
    if (lo < 0) {
      bar->setValue(bar->value() + lo);
    } else if (hi > client) {
      if (hi - lo > client) hi = lo + client;
      bar->setValue(bar->value() + hi - client);
    }
  };
  // QRect::right() and bottom() name the last pixel inside, so 1 is added to get the end that the
  // lambda expects.
  scroll(h, r.left(), r.right() + 1, viewport->width());
  scroll(v, r.top(), r.bottom() + 1, viewport->height());
}

void TNotationDeskTop::RelocateToMouse() {
  // Set before the early return, so the flag is raised even when there is no song to relocate in.
  surface_->SkipNextPress = 1;
  if (!song_ || !song_->CurrentPos.Bar) return;
  // Remembered before the stop, because IsPlaying would answer differently afterwards and play
  // could not be resumed from the new place.
  const bool playing = IsPlaying();
  if (playing && Gate) Gate->DoStop();
  if (PagingDuringPlay()) {
    // The pointer's screen position is mapped to the surface and then to layout units, which the
    // adaptor works in. If no staff can be selected there, the position is handled as a plain
    // mouse move.
    const TPoint p = surface_->ToLogical(surface_->mapFromGlobal(QCursor::pos()));
    TInterfaceAdaptor& a = surface_->Adaptor();
    if (!a.SelectStaffAt(p.X, p.Y)) a.SurfaceMouseMove(0, p.X, p.Y);
    surface_->RepaintPage();
  }
  if (Gate)
    Gate->DoSetSongPosition(static_cast<int32_t>(song_->CurrentPos.Bar->StartTick) + song_->CurrentPos.Tick);
  if (playing && Gate) Gate->DoPlay();
}

void TNotationDeskTop::SetExportRect(const QRect& rect) {
  if (rect == exportRect_) return;
  exportRect_ = rect;
  // The rectangle comes in units of 1/2540 inch, that is hundredths of a millimetre: at zoom 1 a
  // value of 2540 becomes 96 pixels and 1270 becomes 48. An empty rectangle removes the frame.
  const double f = zoom_ * 96 / 2540;
  auto px = [f](int v) { return static_cast<int>(std::lround(v * f)); };
  surface_->SetExportFrame(rect.isEmpty() ? QRect()
                                          : QRect(QPoint(px(rect.left()), px(rect.top())),
                                                  QPoint(px(rect.right()), px(rect.bottom()))));
}

// ---- Placement, activation, closing ----

void TNotationDeskTop::SavePlacement() {
  if (const std::optional<TWindowPlacementRec> rec = WindowPlacementOf(this)) {
    TWindowPlacementRec r = *rec;
    // Flag carries the visibility, which LoadPlacement uses to decide whether the window opens
    // again at start.
    r.Flag = isVisible() ? 1 : 0;
    SaveWindowPlacement(QuorRegistry(), "Notation", r);
  }
}

void TNotationDeskTop::LoadPlacement() {
  const std::optional<TWindowPlacementRec> rec = LoadWindowPlacement(QuorRegistry(), "Notation");
  if (!rec) {
    // Nothing stored yet: it opens below the main window like a stored
    // place does, with its tool bars in sight.
    if (const std::optional<TWindowPlacementRec> now = WindowPlacementOf(this)) ApplyWindowPlacement(this, *now, false);
    return;
  }
  // The place is applied before the window is made visible, so it does not first appear somewhere
  // else. FitToWorkArea in showEvent then corrects a stored place that no longer fits the screen.
  ApplyWindowPlacement(this, *rec, false);
  setVisible(rec->Flag != 0);
}

// Detaching a window that is not in the list does nothing, and neither does attaching null or the
// same window twice, so each window is raised once per activation.
void TNotationDeskTop::AttachToolWindow(QWidget* tool, bool remove) {
  auto at = std::find(toolWindows_.begin(), toolWindows_.end(), tool);
  if (remove) {
    if (at != toolWindows_.end()) toolWindows_.erase(at);
    return;
  }
  if (!tool || at != toolWindows_.end()) return;
  // A dock window of this window floats over it already, and may dock.
  if (qobject_cast<QDockWidget*>(tool) && tool->parentWidget() == this) {
    toolWindows_.push_back(tool);
    return;
  }
  // A tool window floats over this window and goes with it.
  MakeToolWindow(tool, this);
  toolWindows_.push_back(tool);
}

void TNotationDeskTop::FormActivate() {
  // Qt keeps tool windows over their window while it is active.
  for (QWidget* tool : toolWindows_)
    if (tool && tool->isVisible()) tool->raise();
  // Activation can still arrive while the application shuts down, when no input should be chosen.
  // Only a MIDI part has its line passed on; with an audio part the earlier choice stays.
  if (!QCoreApplication::closingDown() && song_ && song_->Parts && SelectInputMapper) {
    const TSinglePartData* part = song_->Parts->FindPart(CurrentPart());
    if (part && part->Kind == kPartMidi) SelectInputMapper(part->Line);
  }
  focusKeeper_->setFocus();
  active_ = true;
  SetActiveDocForm(this);
}

void TNotationDeskTop::FormDeactivate() {
  active_ = false;
  // A note pressed for entry, or sounding under the pointer, does not go on
  // sounding in the background.
  surface_->Adaptor().CancelNoteEntry();
  surface_->Adaptor().CancelPress();
}

void TNotationDeskTop::hideEvent(QHideEvent* event) {
  // This runs while the song and the page are still there, so an open text is stored and not lost.
  // FormDeactivate leaves the text open, since the window is then still in view.
  surface_->Adaptor().CommitTextEntry();
  surface_->Adaptor().CancelNoteEntry();
  surface_->Adaptor().CancelPress();
  surface_->Adaptor().EraseFeedback();
  QMainWindow::hideEvent(event);
}

void TNotationDeskTop::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) {
    // Activation changes are compared with active_, so each side runs once per real change even if
    // Qt reports the same state again.
    if (isActiveWindow() && !active_)
      FormActivate();
    else if (!isActiveWindow() && active_)
      FormDeactivate();
  }
  QMainWindow::changeEvent(event);
}

void TNotationDeskTop::closeEvent(QCloseEvent* event) {
  // Hiding first runs hideEvent, which commits text and ends note entry while the page still
  // exists. Clearing the page before that would take it away from under them.
  hide();
  if (song_) song_->PageDescr.Clear();
  PostAppMessage(TAppTarget::MainWindow, kMsgMainNotify, kNotifyNotationClosed, 0);
  event->accept();
}

// ---- Edit commands ----

QAction* TNotationDeskTop::MenuItem(const char* name) const { return noHitMenu_->findChild<QAction*>(name); }

// Kind 0 hides the selected rests on the page, and kind 1 drops the stored rests of the current
// part in the current bar. Any other kind changes nothing.
void TNotationDeskTop::ChangeRests(int32_t kind) {
  if (!song_ || !song_->CurrentPos.Bar) return;
  Museq_D& song = *song_;
  TInterfaceAdaptor& a = surface_->Adaptor();
  if (kind == 1) {
    // The layout makes the default rests again where none are stored.
    const int32_t bar = song.CurrentPos.BarIndex;
    TPartStaff* staff = a.CurrentStaff();
    const int32_t part = staff ? staff->PartNumber : a.CurrentPartKey;
    // The undo step is pushed before the rests are freed, as it has to hold the state from before
    // the edit.
    UndoStack().PushUndo("Change Rests", &song, 0, bar, bar);
    {
      const Museq_A::TEditGuard edit(song);
      // A part without a slot in this bar has no stored rests, and there is nothing to free.
      if (TPartBarSlot* slot = PartSlot(song.CurrentPos.Bar, part, false)) FreeRestList(slot->FirstRest);
    }
    song.InvalidateLayout(bar);
  } else if (kind == 0) {
    // The bars of the selected rests on the page.
    int32_t first = -1, last = -1;
    std::vector<std::pair<TRestGraphic*, int32_t>> rests;
    // The rests are collected before anything is changed, because the undo step needs the full
    // range of bars first. Rests in bars 7, 4 and 9 give first 4 and last 9; -1 means that none
    // has been found yet.
    a.ForEachPageRest([&](TRestGraphic& r, const TPartStaff& staff) {
      if (!(r.RestFlags & kRestSelected) || !r.Bar) return;
      const int32_t index = song.BarIndex(r.Bar);
      first = first < 0 ? index : std::min(first, index);
      last = std::max(last, index);
      rests.emplace_back(&r, staff.PartNumber);
    });
    if (!rests.empty()) {
      UndoStack().PushUndo("Change Rests", &song, 0, first, last);
      const Museq_A::TEditGuard edit(song);
      for (auto& [r, part] : rests) {
        // A rest the layout made is stored first, so that it can be hidden.
        TRestRec* stored = r->Rest ? r->Rest : AddRestToBar(*r, part);
        if (stored) stored->RestFlags |= kRestHidden;
      }
    }
    if (first >= 0) song.InvalidateLayout(first);
  } else {
    return;
  }
  a.RelayoutFrom(song.CurrentPos.BarIndex, true);
}

namespace {

// Runs one voice or minimise rests through the controller's row mapping.
void RunVoiceCommand(Museq_D& song, TInterfaceAdaptor& a, IObjectProperties* properties, bool oneVoice) {
  uint32_t kinds = 0;
  const TPartToRowFn partToRow = [&a](int32_t part) { return a.StaffIndexOfPart(part); };
  const TRowToPartFn rowToPart = [&a](int32_t row) { return a.PartOfStaffIndex(row); };
  const bool changed =
      oneVoice ? song.MakeOneVoice(kinds, partToRow, rowToPart) : song.MinimizeRests(kinds, partToRow, rowToPart);
  // When nothing has changed, the selection stays as it is and no notice goes out. Otherwise
  // kinds, filled in by the command, is passed on to the listeners.
  if (!changed) return;
  // A properties window showing a part keeps its own selection.
  if (!properties || !properties->IsVisible() || properties->ShownKind() != 13) song.RebuildSelection();
  song.NotifyChanged(TBigSet(1), 11, static_cast<int32_t>(kinds));
}

}  // namespace

void TNotationDeskTop::MakeOneVoice() {
  if (song_) RunVoiceCommand(*song_, surface_->Adaptor(), Properties, true);
}

void TNotationDeskTop::MinimizeRests() {
  if (song_) RunVoiceCommand(*song_, surface_->Adaptor(), Properties, false);
}

// Kinds 0 and 1 lengthen or shorten the current system by one bar. Kinds 2 and 3 give this
// system's length to the systems up to a bar asked for, or to all from here on.
void TNotationDeskTop::ChangeBarsInSystem(int32_t kind) {
  if (!song_ || kind < 0 || kind > 3) return;
  Museq_D& song = *song_;
  TInterfaceAdaptor& a = surface_->Adaptor();
  TGroupStaff* system = a.CurrentSystem();
  TBarNumStaffbreaks* breaks = song.PageDescr.StaffBreaks;
  if (!system || !breaks || !song.CurrentPos.Bar) return;
  const bool partView = song.PageDescr.ViewMode == kPartView;
  // Two numberings are in use: firstBar is a bar index in the song, for the layout and BarByIndex,
  // while shown is a display index, which the system breaks are kept by. They must not be
  // exchanged.
  const int32_t firstBar = system->FirstBar, shown = system->FirstDisplayBar;
  const int32_t n = breaks->BarsInSystem(shown);
  int32_t asked = 0;
  if (kind == 2) {
    // Asked before anything changes: a cancel leaves no undo step.
    asked = song.CurrentPos.BarIndex + 1;
    if (!InputIntInRange(LangText(130), LangText(131), asked, asked, INT32_MAX)) return;
  }
  const int32_t songLast = song.Tail ? song.BarIndex(song.Tail) : 0;
  // The undo step covers the parts in a part view and the song attributes otherwise. It spans the
  // whole song, as a new length here can move the systems that follow.
  UndoStack().PushUndo("Change no. of bars in system", &song, partView ? kPieceParts : kPieceAttributes, 0, songLast);
  song.InvalidateLayout(firstBar);
  switch (kind) {
    case 0:
      breaks->SetSystemLength(shown, n + 1);
      break;
    case 1:
      // A system keeps at least one bar.
      if (n > 1) {
        const int32_t count = system->BarFormats->Count();
        int32_t from = 0, to = 0;
        // The last displayed bar can stand for several song bars, from up to to. If the cursor is
        // on 15 and the range is 15 to 15, the position goes back to 14, which stays on this
        // system.
        if (count > 0) system->BarRange(count - 1, from, to);
        const int32_t bar = song.CurrentPos.BarIndex;
        TBarPos pos;
        // The current bar would move to the next system: the position
        // stays on this one.
        if (count > 0 && bar >= from && bar <= to && from > 0 && song.SetPosition(pos, from - 1, 0, nullptr))
          song.CurrentPos = pos;
        breaks->SetSystemLength(shown, n - 1);
      }
      break;
    case 2: {
      // The systems as the layout would make them, up to the one holding
      // the bar asked for.
      const int32_t target = asked - 1;
      barheadtyp* bar = song.BarByIndex(firstBar);
      int32_t display = shown, toBar = shown;
      bool mergeOff = false;
      std::vector<int32_t> overlay;
      // Walks system by system with the lengths now in force. From display bar 8 with systems of
      // 4, 4 and 3 bars, toBar becomes 11, 15 and then 18; if the third holds the target, bars 8
      // to 18 get length n.
      while (bar) {
        int32_t count = breaks->BarsInSystem(display);
        barheadtyp* last = nullptr;
        CollectSystemBars(song, bar, count, song.PageDescr.ViewMode, song.PageDescr.ShownPart, last, mergeOff,
                          overlay);
        // A system without bars would leave display and bar where they are, so the walk ends here
        // instead of looping.
        if (!last || count <= 0) break;
        toBar = display + count - 1;
        if (song.BarIndex(last) >= target || !last->Next) break;
        display += count;
        bar = last->Next;
      }
      breaks->SetLengthForRange(shown, toBar, n);
      break;
    }
    case 3:
      breaks->SetLengthFromHere(shown, n);
      break;
  }
  a.RelayoutPage();
}

void TNotationDeskTop::ScoreDefinitionChanged() {
  if (!song_) return;
  // A part view does not depend on the score definitions, so its layout is kept.
  if (song_->PageDescr.ViewMode != kPartView) {
    song_->InvalidateLayout(0);
    surface_->Adaptor().RelayoutPage();
  }
  if (Properties && Properties->IsVisible() && Properties->ShownKind() == 17)
    Properties->LoadObjects(*song_->Selection);
}

bool TNotationDeskTop::RefuseHiding(int32_t part) const {
  // song_->Systems is used without a test, so the caller has to make sure it exists, as HidePart
  // does. A part that the current definition does not show is refused too.
  const TSystemsManager& m = *song_->Systems;
  // A definition that shows nothing cannot be worked in.
  return m.IndexOfPart(m.Current, part) < 0 || m.PartCount(m.Current) <= 1;
}

void TNotationDeskTop::HidePart() {
  if (!song_ || !song_->Systems) return;
  TPartStaff* staff = surface_->Adaptor().CurrentStaff();
  const int32_t part = staff ? staff->PartNumber : CurrentPart();
  // The refusal comes before PushUndo, so a beep leaves no empty undo step behind.
  if (RefuseHiding(part)) {
    QApplication::beep();
    return;
  }
  const int32_t songLast = song_->Tail ? song_->BarIndex(song_->Tail) : 0;
  UndoStack().PushUndo("Hide part", song_, kPieceScores, 0, songLast);
  // The part leaves only the current score definition; its music stays in the song and UnhidePart
  // can show it again.
  song_->Systems->RemovePart(song_->Systems->Current, part);
  ScoreDefinitionChanged();
}

void TNotationDeskTop::UnhidePart(int32_t part) {
  if (!song_ || !song_->Systems || !song_->Parts || !song_->Parts->FindPart(part)) return;
  TSystemsManager& m = *song_->Systems;
  if (m.IndexOfPart(m.Current, part) >= 0) return;
  const int32_t songLast = song_->Tail ? song_->BarIndex(song_->Tail) : 0;
  UndoStack().PushUndo("Un-hide part", song_, kPieceScores, 0, songLast);
  // The part count is the index after the last part, so the part returns at the bottom of the
  // score and not at its former place.
  m.PlacePart(m.Current, part, m.PartCount(m.Current));
  ScoreDefinitionChanged();
}

void TNotationDeskTop::RemovePartFromScores(int32_t part) {
  if (!song_ || !song_->Systems) return;
  TSystemsManager& m = *song_->Systems;
  const int32_t definitions = m.DefinitionCount();
  // Marks the definitions that lose their only part. They are deleted further down, not here, so
  // the numbers used by this loop stay valid.
  std::vector<bool> marked(static_cast<size_t>(definitions), false);
  for (int32_t d = 0; d < definitions; ++d) {
    if (m.IndexOfPart(d, part) < 0) continue;
    if (m.PartCount(d) == 1) marked[static_cast<size_t>(d)] = true;
    m.RemovePart(d, part);
  }
  if (definitions > 0 && std::all_of(marked.begin(), marked.end(), [](bool b) { return b; })) {
    // One definition stays, showing the first MIDI part (else the first
    // audio part) that is not the one removed.
    int32_t keep = -1;
    // MIDI parts are searched first and audio parts only if none was found. The test keep < 0 ends
    // the inner loop at the first match. If the song has no other part, definition 0 stays but is
    // empty.
    for (uint8_t kind : {kPartMidi, kPartAudio}) {
      for (int32_t i = 0; song_->Parts && i < song_->Parts->Count() && keep < 0; ++i) {
        const TSinglePartData* p = song_->Parts->PartAt(i);
        if (p->Kind == kind && p->Key != part) keep = p->Key;
      }
      if (keep >= 0) break;
    }
    if (keep >= 0) m.PlacePart(0, keep, 0);
    marked[0] = false;
  }
  // Deleting from the highest number down keeps the lower ones in place: with 1 and 3 marked, 3
  // goes first and 1 still means the same definition.
  for (int32_t d = definitions - 1; d >= 0; --d)
    if (marked[static_cast<size_t>(d)]) m.DeleteDefinition(d);
  // The current number can now lie past the end: 3 with two definitions left becomes 1. With none
  // left it becomes 0.
  m.Current = std::clamp(m.Current, 0, std::max(m.DefinitionCount() - 1, 0));
  if (isVisible()) {
    if (song_->PageDescr.ViewMode != kPartView) {
      SyncDisplaySelector();
      song_->InvalidateLayout(0);
      surface_->Adaptor().RelayoutPage();
    } else if (song_->PageDescr.ShownPart == part) {
      // The view of the removed part has nothing left to show, so the first entry is chosen. The
      // handler is off while the box is set and DisplaySelectorChange is then called once by hand,
      // as in SetSong.
      FillDisplaySelector();
      selectorHandlerOn_ = false;
      displaySelector_->setCurrentIndex(0);
      selectorHandlerOn_ = true;
      DisplaySelectorChange(0);
    }
  }
  if (Properties && Properties->IsVisible() && Properties->ShownKind() == 17)
    Properties->LoadObjects(*song_->Selection);
}

void TNotationDeskTop::ColorCodeEnableExecute() {
  // The action's check mark has already turned.
  ColorCodingOn = colorCodeEnable_->isChecked() ? 1 : 0;
  surface_->InvalidatePage();
}

}  // namespace quor
