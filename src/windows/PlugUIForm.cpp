/*
 * Hosts a plug-in's editor under a strip with the program name, a program menu and a File menu.
 * The plug-in draws into EffUIPanel through PanelWindow, or BuildGenericEditor fills that panel
 * with a parameter list, a slider and a value label. User actions and the idle timer are passed on
 * through the handlers in events_, while the owner sets texts, sizes and menu items through the
 * methods. Release ends this exchange and schedules the form's deletion.
 */
#include "windows/PlugUIForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <filesystem>

#include "platform/EQuor.h"
#include "platform/Prompts.h"

namespace quor::windows {

void TClickLabel::mousePressEvent(QMouseEvent* e) {
  QLabel::mousePressEvent(e);
  // The handler is called through a copy, so it may replace or clear OnClick while it runs.
  if (auto f = OnClick) f();
}

void TClickLabel::mouseDoubleClickEvent(QMouseEvent* e) {
  QLabel::mouseDoubleClickEvent(e);
  if (auto f = OnDoubleClick) f();
}

namespace {

TClickLabel* StripField(QWidget* parent, const char* name, QRect r) {
  auto* l = new TClickLabel(parent);
  l->setObjectName(name);
  l->setGeometry(r);
  l->setFrameStyle(QFrame::Box | QFrame::Plain);
  return l;
}

}  // namespace

TPlugUIForm::TPlugUIForm(QWidget* owner, TPlugUIFormEvents events, std::string lastFolder)
    : QWidget(owner, Qt::Tool), events_(std::move(events)), lastFolder_(std::move(lastFolder)) {
  setObjectName("PlugUIForm");
  QFont font("Tahoma");
  font.setPixelSize(10);
  setFont(font);

  ProgSelPanel = new QWidget(this);
  ProgSelPanel->setObjectName("ProgSelPanel");
  ProgSelPanel->setGeometry(0, 0, width(), kStripHeight);
  ProgField = StripField(ProgSelPanel, "ProgField", QRect(6, 2, 103, 15));
  ProgField->OnClick = [this] { ProgButtonClick(); };
  ProgField->OnDoubleClick = [this] { ProgFieldDblClick(); };
  ProgButton = new QToolButton(ProgSelPanel);
  ProgButton->setObjectName("ProgButton");
  ProgButton->setGeometry(110, 2, 15, 15);
  ProgButton->setAutoRaise(true);
  ProgButton->setArrowType(Qt::DownArrow);
  connect(ProgButton, &QToolButton::clicked, this, [this] { ProgButtonClick(); });
  FileField = StripField(ProgSelPanel, "FileField", QRect(144, 2, 31, 15));
  FileField->setText("File");
  FileField->setAlignment(Qt::AlignCenter);
  FileField->OnClick = [this] { FileFieldClick(); };
  PresetNaming = new QLineEdit(ProgSelPanel);
  PresetNaming->setObjectName("PresetNaming");
  PresetNaming->setGeometry(204, 1, 91, 18);
  PresetNaming->hide();
  // The filter lets the form see Return, Escape and the loss of focus without a line edit class of
  // its own.
  PresetNaming->installEventFilter(this);

  EffUIPanel = new QWidget(this);
  EffUIPanel->setObjectName("EffUIPanel");
  EffUIPanel->setGeometry(0, kStripHeight, width(), height() - kStripHeight);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  LoadSaveMenu = new QMenu(this);
  LoadSaveMenu->setObjectName("LoadSaveMenu");
  struct TItem {
    const char* Name;
    const char* Text;
    bool Bank, Load;
  };
  // The table lasts only as long as the loop, so each connection below captures its entry by
  // value.
  for (const TItem& i : {TItem{"Loadbank1", "Load bank", true, true}, TItem{"Savebank1", "Save bank", true, false},
                         TItem{"Loadpreset1", "Load preset", false, true},
                         TItem{"Savepreset1", "Save preset", false, false}}) {
    QAction* a = LoadSaveMenu->addAction(i.Text);
    a->setObjectName(i.Name);
    connect(a, &QAction::triggered, this, [this, i] { i.Load ? LoadClick(i.Bank) : SaveClick(i.Bank); });
  }

  // The timer runs from construction until Release, also while the form is hidden.
  idle_ = new QTimer(this);
  idle_->setInterval(kIdleMs);
  connect(idle_, &QTimer::timeout, this, [this] { Fire(events_.Idle); });
  idle_->start();
}

// Resizes the form and the strip; the plug-in area keeps its size until SetPanelSize is called.
// Sizes below 1 are raised to 1.
void TPlugUIForm::SetClientSize(int width, int height) {
  setFixedSize(std::max(width, 1), std::max(height, 1));
  ProgSelPanel->setGeometry(0, 0, this->width(), kStripHeight);
}

void TPlugUIForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TPlugUIForm::ShowOrRaise() {
  if (isVisible()) {
    raise();
    activateWindow();
    return;
  }
  // Centred on the first show only, so that a form shown again stays where the user moved it. The
  // size should be set before that first call.
  if (!centred_) {
    centred_ = true;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
      QRect r(QPoint(), size());
      r.moveCenter(s->availableGeometry().center());
      move(r.topLeft());
    }
  }
  show();
}

// right() is the last pixel inside the field, so 1 is added: at 144 and 31 wide, the field gives
// 174 + 1 = 175.
int TPlugUIForm::FileFieldRight() const { return FileField->geometry().right() + 1; }

// The height is that of the plug-in area alone, without the strip above it. The generic controls
// take their widths from the panel and so are laid out again.
void TPlugUIForm::SetPanelSize(int width, int height) {
  EffUIPanel->setGeometry(0, kStripHeight, width, height);
  LayOutGenericEditor();
}

// Zero means that there is no window a plug-in could draw into.
uintptr_t TPlugUIForm::PanelWindow() {
  // Plug-ins draw into an X11 window of ours; other platforms have none.
  if (QGuiApplication::platformName() != "xcb") return 0;
  // Gives the panel a window of its own inside the form, so that a plug-in drawing into it does
  // not cover the strip.
  EffUIPanel->setAttribute(Qt::WA_NativeWindow);
  return static_cast<uintptr_t>(EffUIPanel->winId());
}

void TPlugUIForm::SetProgramText(const std::string& text) { ProgField->setText(QString::fromStdString(text)); }

// Can be called again for another set of names: the old list and slider are deleted first, while
// the label is kept and reused.
void TPlugUIForm::BuildGenericEditor(const std::vector<std::string>& parameterNames) {
  FreeGenericEditor();
  if (!LbL) {
    LbL = new QLabel(EffUIPanel);
    LbL->setObjectName("LbL");
    LbL->setAlignment(Qt::AlignCenter);
  }
  ParamBar = new QSlider(Qt::Horizontal, EffUIPanel);
  ParamBar->setObjectName("ParamBar");
  ParamBar->setRange(0, 100);
  ParamBar->setSingleStep(1);
  ParamBar->setValue(0);
  ParamBar->setTickPosition(QSlider::NoTicks);
  // Connected after the starting value is set, as with the list below, so building the editor
  // reports no change to the owner.
  connect(ParamBar, &QSlider::valueChanged, this, [this] { Fire(events_.ParamBarChange); });
  ParamBox = new QComboBox(EffUIPanel);
  ParamBox->setObjectName("ParamBox");
  ParamBox->setMaxVisibleItems(13);
  for (const std::string& n : parameterNames) ParamBox->addItem(QString::fromStdString(n));
  ParamBox->setCurrentIndex(parameterNames.empty() ? -1 : 0);
  connect(ParamBox, &QComboBox::currentIndexChanged, this, [this] { Fire(events_.ParamBoxChange); });
  setTabOrder(ParamBox, ParamBar);
  LayOutGenericEditor();
  // Children added to a parent that is already visible stay hidden until they are shown
  // explicitly.
  LbL->show();
  ParamBar->show();
  ParamBox->show();
}

void TPlugUIForm::LayOutGenericEditor() {
  // The list and the slider keep their distance to the area's right edge.
  const int w = EffUIPanel->width();
  if (LbL) LbL->setGeometry(10, 64, std::max(w - 20, 1), 15);
  if (ParamBar) ParamBar->setGeometry(5, 33, std::max(w - 15, 1), 32);
  if (ParamBox) ParamBox->setGeometry(4, 5, std::max(w - 16, 1), 21);
}

// The pointers are cleared because the methods below take null to mean that there is no generic
// editor.
void TPlugUIForm::FreeGenericEditor() {
  delete ParamBox;
  ParamBox = nullptr;
  delete ParamBar;
  ParamBar = nullptr;
}

// Gives -1 both without a generic editor and for a plug-in without parameters.
int TPlugUIForm::SelectedParameter() const { return ParamBox ? ParamBox->currentIndex() : -1; }
int TPlugUIForm::ParamBarPosition() const { return ParamBar ? ParamBar->value() : 0; }

void TPlugUIForm::SetParamBarPosition(int position) {
  if (!ParamBar) return;
  // Without the blocker, a position set by the owner would come back to it as a ParamBarChange, as
  // if the user had moved the slider.
  const QSignalBlocker quiet(ParamBar);
  ParamBar->setValue(position);
}

void TPlugUIForm::SetValueText(const std::string& text) {
  if (LbL) LbL->setText(QString::fromStdString(text));
}

// The actions belong to the menu, so clear() deletes them and their connections with them.
void TPlugUIForm::ClearProgramMenu() { PopupMenu1->clear(); }

void TPlugUIForm::AddProgramMenuItem(const std::string& name, int32_t tag) {
  QAction* a = PopupMenu1->addAction(QString::fromStdString(name));
  a->setData(tag);
  connect(a, &QAction::triggered, this, [this, tag] {
    // The handler is looked up at the click, not when the item is made, so an item triggered after
    // Release does nothing.
    if (auto f = events_.ProgramMenuClick) f(tag);
  });
}

void TPlugUIForm::PopupProgramMenu(int x, int y) { PopupMenu1->popup(QPoint(x, y)); }

// The handlers are dropped before hide(), since hiding can change the activation and would
// otherwise call the owner again. deleteLater puts off the deletion, so Release may be called from
// within one of the form's own handlers.
void TPlugUIForm::Release() {
  idle_->stop();
  events_ = TPlugUIFormEvents();
  hide();
  deleteLater();
}

void TPlugUIForm::FileFieldClick() {
  if (!events_.LoadSave) return;
  LoadSaveMenu->popup(FileField->mapToGlobal(QPoint(0, FileField->height())));
}

void TPlugUIForm::ProgButtonClick() {
  auto f = events_.ProgramMenu;
  if (!f) return;
  const QPoint tl = ProgField->mapToGlobal(QPoint(0, 0));
  // The rectangle is in screen coordinates, with right and bottom just outside the field: a field
  // 103 wide at x = 500 gives 500 and 603.
  f(TScreenRect{tl.x(), tl.y(), tl.x() + ProgField->width(), tl.y() + ProgField->height()});
}

// Lays the line edit exactly over the program field, with the present name selected so that typing
// replaces it. eventFilter ends the editing.
void TPlugUIForm::ProgFieldDblClick() {
  PresetNaming->setGeometry(ProgField->geometry());
  PresetNaming->setText(ProgField->text());
  PresetNaming->selectAll();
  PresetNaming->show();
  PresetNaming->setFocus();
}

void TPlugUIForm::LoadClick(bool bank) { LoadOrSave(bank, true); }
void TPlugUIForm::SaveClick(bool bank) { LoadOrSave(bank, false); }

void TPlugUIForm::LoadOrSave(bool bank, bool load) {
  TFileDialogOptions o;
  o.Filter = bank ? "Vst bank (*.fxb)" : "Vst preset (*.fxp)";
  o.InitialFolder = lastFolder_;
  o.Name = load ? "OpenDialog" : "SaveDialog";
  if (!load) o.DefaultSuffix = bank ? "fxb" : "fxp";
  std::string file;
  if (!(load ? Prompts().OpenFileDialog(o, file) : Prompts().SaveFileDialog(o, file))) return;
  // Remembered before the handler runs, so the next dialog starts in this folder even if loading
  // or saving fails. A cancelled dialog leaves the folder as it was.
  lastFolder_ = std::filesystem::path(file).parent_path().string();
  // Fetched after the dialog has closed, because events_ may have been emptied while it was open.
  auto f = events_.LoadSave;
  if (!f) return;
  try {
    f(bank, load, file);
  } catch (const EQuor& e) {
    Prompts().Message(e.what(), "");
  }
}

// The form does not set Qt::WA_DeleteOnClose, so closing hides it and it can be shown again; the
// owner learns of it through Close.
void TPlugUIForm::closeEvent(QCloseEvent* e) {
  e->accept();
  Fire(events_.Close);
}

void TPlugUIForm::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // Qt sends the same event for gaining and losing activation, so the present state tells which
  // one it was.
  if (e->type() == QEvent::ActivationChange) Fire(isActiveWindow() ? events_.Activate : events_.Deactivate);
}

// Return or Enter takes the new name, while Escape or a loss of focus drops it.
bool TPlugUIForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == PresetNaming) {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const std::string text = PresetNaming->text().toStdString();
        PresetNaming->hide();
        // An empty name just closes the field. The text was read and the field hidden beforehand,
        // so the handler finds the editing finished.
        if (auto f = events_.Rename; f && !text.empty()) f(text);
        // Returning true ends the key's handling here, so neither the line edit nor the form acts
        // on it.
        return true;
      }
      if (key == Qt::Key_Escape) {
        PresetNaming->hide();
        return true;
      }
    } else if (e->type() == QEvent::FocusOut) {
      // Falls through to the base class, so the line edit still handles its own loss of focus.
      PresetNaming->hide();
    }
  }
  return QWidget::eventFilter(watched, e);
}

}  // namespace quor::windows
