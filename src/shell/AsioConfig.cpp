/*
 * Runs the dialog in which the user picks an audio driver, its sample rate and the channels to
 * use. The settings themselves live in the TAsioManager: handlers pass a choice on to it, then
 * RefreshDisplay redraws the form from what the manager reports. The manager in turn drives the
 * form once Install has registered it, and driver notices reach it through a socket notifier on
 * the main thread. Work that may raise EQuor goes through Guarded, which turns the error into a
 * message.
 */
#include "shell/AsioConfig.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/QuorRegistry.h"
#include "engine/AudioKernelInterface.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"

namespace quor {

namespace {

// The rates the menu offers; RateButtonClick greys out those the current driver does not take.
constexpr int kRates[] = {44100, 48000, 88200, 96000};

QString Text(const std::string& s) { return QString::fromStdString(s); }

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int x, int y, int width) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(x, y, width, 18);
  return label;
}

// The name sits in a fixed array that it may fill to the last byte, so the length is bounded by
// the array and not by a terminator alone.
std::string ChannelName(const TAudioChannelInfo& info) {
  return std::string(info.Name, strnlen(info.Name, sizeof info.Name));
}

}  // namespace

// Builds the widgets, connects them and lists the drivers, but selects none and does not register
// with the manager. The manager is kept by reference and must outlive the form.
TAsioConfigForm::TAsioConfigForm(TAsioManager& manager, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      manager_(manager) {
  setObjectName(QStringLiteral("AsioConfigForm"));
  setWindowTitle(QStringLiteral("Quorvelle audio I/O Configuration"));
  setFixedSize(597, 288);

  driverCombo_ = new QComboBox(this);
  driverCombo_->setObjectName(QStringLiteral("DriverCombo"));
  driverCombo_->setGeometry(8, 8, 289, 24);
  controlPanelBtn_ = new QPushButton(QStringLiteral("Control Panel"), this);
  controlPanelBtn_->setObjectName(QStringLiteral("ControlPanelBtn"));
  controlPanelBtn_->setGeometry(8, 40, 140, 26);
  // None of our drivers has a panel of its own.
  controlPanelBtn_->setEnabled(false);
  rateButton_ = new QPushButton(QStringLiteral("Samplerate:"), this);
  rateButton_->setObjectName(QStringLiteral("RateButton"));
  rateButton_->setGeometry(156, 40, 141, 26);

  auto* info = new QGroupBox(QStringLiteral(" Driver Info "), this);
  info->setObjectName(QStringLiteral("DriverInfoBox"));
  info->setGeometry(8, 74, 289, 142);
  lblName_ = MakeLabel(info, "lblName", "name : ", 10, 20, 270);
  lblVersion_ = MakeLabel(info, "lblVersion", "version : ", 10, 40, 270);
  lblInputChannels_ = MakeLabel(info, "lblInputChannels", "input channels :", 10, 60, 270);
  lblOutputChannels_ = MakeLabel(info, "lblOutputChannels", "output channels :", 10, 80, 270);
  lblBufferSizes_ = MakeLabel(info, "lblBufferSizes", "buffer sizes :", 10, 100, 270);
  // The four sizes may take a second line.
  lblBufferSizes_->setWordWrap(true);
  lblBufferSizes_->setFixedHeight(36);
  lblBufferSizes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* latencies = new QGroupBox(QStringLiteral(" Latencies "), this);
  latencies->setObjectName(QStringLiteral("GroupBox1"));
  latencies->setGeometry(8, 222, 289, 58);
  lblInputLatency_ = MakeLabel(latencies, "lblInputLatency", "input : ", 10, 18, 270);
  lblOutputLatency_ = MakeLabel(latencies, "lblOutputLatency", "output : ", 10, 36, 270);

  auto* channels = new QGroupBox(QStringLiteral("Selected channels"), this);
  channels->setObjectName(QStringLiteral("GroupBox4"));
  channels->setGeometry(305, 8, 284, 238);
  MakeLabel(channels, "lblInputs", "input : ", 10, 20, 128);
  MakeLabel(channels, "lblOutputs", "output : ", 146, 20, 128);
  inChanListBox_ = new QListWidget(channels);
  inChanListBox_->setObjectName(QStringLiteral("InChanListBox"));
  inChanListBox_->setGeometry(10, 40, 128, 188);
  outChanListBox_ = new QListWidget(channels);
  outChanListBox_->setObjectName(QStringLiteral("OutChanListBox"));
  outChanListBox_->setGeometry(146, 40, 128, 188);

  okButton_ = new QPushButton(QStringLiteral("OK"), this);
  okButton_->setObjectName(QStringLiteral("OKButton"));
  okButton_->setGeometry(509, 254, 80, 26);
  okButton_->setDefault(true);
  okButton_->setEnabled(false);

  sampleRateMenu_ = new QMenu(this);
  sampleRateMenu_->setObjectName(QStringLiteral("Sampleratemenu"));
  // Each action carries its rate as data, so the handlers read the number from there and not from
  // the caption.
  for (int rate : kRates) sampleRateMenu_->addAction(QString::number(rate))->setData(rate);

  // The activated signal comes from the user's choice only, not from setCurrentIndex. That lets
  // the code move the selection without loading a driver; ChooseDriver therefore calls
  // DriverComboChange itself.
  connect(driverCombo_, &QComboBox::activated, this, [this] { DriverComboChange(); });
  connect(controlPanelBtn_, &QPushButton::clicked, this, [this] { ControlPanelBtnClick(); });
  connect(rateButton_, &QPushButton::clicked, this, [this] { RateButtonClick(); });
  connect(sampleRateMenu_, &QMenu::triggered, this, [this](QAction* a) { SampleratemenuClick(a); });
  // itemChanged also fires when code sets a check mark, so filling_ tells a refill of the list
  // from a click.
  connect(inChanListBox_, &QListWidget::itemChanged, this, [this] {
    if (!filling_) InChanListBoxClickCheck();
  });
  connect(outChanListBox_, &QListWidget::itemChanged, this, [this] {
    if (!filling_) OutChanListBoxClickCheck();
  });
  connect(okButton_, &QPushButton::clicked, this, [this] { OKButtonClick(); });

  // The driver's notices reach the main thread through the manager's
  // wake-up; this dialog lives as long as the manager may need it.
  wakeup_ = new QSocketNotifier(manager_.Wakeup().Fd(), QSocketNotifier::Read, this);
  connect(wakeup_, &QSocketNotifier::activated, this, [this] { Guarded([this] { manager_.HandleNotices(); }); });

  // Creation: the manager's drivers in list order, none chosen yet.
  for (const TAsioDriverEntry& e : manager_.DriverList()) driverCombo_->addItem(Text(e.Name));
  // A combo box makes the first item added to it current, so the choice has to be cleared
  // explicitly.
  driverCombo_->setCurrentIndex(-1);
  RefreshDisplay();
}

TAsioConfigForm::~TAsioConfigForm() {
  // Only a registered form clears the manager's pointer; one that was never installed leaves
  // another form's registration alone.
  if (installed_) manager_.SetConfigForm(nullptr);
}

void TAsioConfigForm::Install() {
  manager_.SetConfigForm(this);
  installed_ = true;
}

// Runs work and shows an EQuor as a message, so that it does not travel up through Qt's event
// handling. What follows the throwing call inside work is skipped, a closing RefreshDisplay
// included. Other exception types pass through.
template <typename F>
void TAsioConfigForm::Guarded(F&& work) {
  try {
    work();
  } catch (const EQuor& e) {
    Prompts().Message(e.what(), "");
  }
}

// ---- what the manager asks ----

int32_t TAsioConfigForm::ShowModal() {
  const int result = exec();
  if (result == kModalAbort && manager_.Driver()) {
    // A reset ended the dialog. When the driver no longer answers (its
    // server went away) the user should know why the device is gone.
    int32_t mn = 0, mx = 0, pref = 0, gran = 0;
    if (manager_.BufferSizes(mn, mx, pref, gran) != kAudioOK) {
      const int32_t index = manager_.DriverIndex();
      // Prefers the name from the driver list, the one the user chose by, and falls back on the
      // driver's own name when the index is outside the list.
      const std::string name =
          index >= 0 && index < static_cast<int32_t>(manager_.DriverList().size())
              ? manager_.DriverList()[index].Name
              : manager_.DriverName();
      Prompts().Message("The audio device " + name + " is no longer available.", "");
    }
  }
  // Closing the dialog without OK gives Qt's Rejected, which is translated to the manager's cancel
  // code; results set by accept or EndModal pass unchanged.
  return result == QDialog::Rejected ? kModalCancel : result;
}

void TAsioConfigForm::ChooseDriver(int32_t index) {
  driverCombo_->setCurrentIndex(index);
  DriverComboChange();
}

// The channel information is read again first, because RefreshDisplay fills the lists from what
// the manager holds.
void TAsioConfigForm::Refresh() {
  manager_.ReadChannelInfo();
  RefreshDisplay();
}

void TAsioConfigForm::ShowLatencies(int32_t input, int32_t output) {
  lblInputLatency_->setText(QStringLiteral("input : ") + QString::number(input));
  lblOutputLatency_->setText(QStringLiteral("output : ") + QString::number(output));
}

void TAsioConfigForm::EndModal(int32_t result) {
  // The result given to done becomes what exec returns in ShowModal. On a hidden form this does
  // nothing.
  if (isVisible()) done(result);
}

// ---- handlers ----

void TAsioConfigForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored; they must not start the driver selection again.
  if (!event->spontaneous()) Guarded([this] { FormShow(); });
}

// Settles the driver as the dialog appears. With a row chosen but no driver loaded, it tries that
// row. With no row chosen, a single driver is taken at once, several open the list for the user,
// and an empty list leaves the form blank. With both a row and a driver present, it only
// refreshes.
void TAsioConfigForm::FormShow() {
  const int item = driverCombo_->currentIndex();
  if (item < 0 || manager_.Driver()) {
    DebugTrace("driver<>nil or drivercombo.item=-1");
    if (item < 0) {
      if (driverCombo_->count() == 1) {
        driverCombo_->setCurrentIndex(0);
        manager_.SelectDriver(0);
      } else if (driverCombo_->count() > 1) {
        // Once the dialog is up, so that the list opens over it, with its
        // first item (the device most likely to work) under the cursor for
        // Return to take.
        QTimer::singleShot(0, this, [this] {
          // The timer fires from the event loop, by which time the dialog may already have been
          // closed.
          if (!isVisible()) return;
          driverCombo_->showPopup();
          driverCombo_->view()->setCurrentIndex(driverCombo_->model()->index(0, driverCombo_->modelColumn()));
        });
      }
    }
  } else {
    DebugTrace("new driver");
    // After a failure no row stays chosen, so the next showing offers the list again.
    if (!manager_.SelectDriver(item)) driverCombo_->setCurrentIndex(-1);
  }
  RefreshDisplay();
}

void TAsioConfigForm::DriverComboChange() {
  Guarded([this] {
    const int item = driverCombo_->currentIndex();
    // A failure while the form is hidden, as when ChooseDriver is called from outside, opens the
    // dialog so that the user can pick another. The row is still set then, so with no driver
    // loaded FormShow tries it once more before clearing it. A visible dialog just stays open.
    if (item >= 0 && !manager_.SelectDriver(item) && !isVisible()) ShowModal();
    RefreshDisplay();
  });
}

void TAsioConfigForm::ControlPanelBtnClick() {
  Guarded([this] {
    if (IAudioDriver* d = manager_.Driver()) {
      d->ControlPanel();
      manager_.ReadChannelInfo();
    }
    RefreshDisplay();
  });
}

void TAsioConfigForm::RateButtonClick() {
  // Asked anew at every opening, since the answer depends on the driver now loaded.
  for (QAction* a : sampleRateMenu_->actions()) a->setEnabled(manager_.CanSampleRate(a->data().toInt()));
  sampleRateMenu_->popup(QCursor::pos());
}

void TAsioConfigForm::SampleratemenuClick(QAction* item) {
  Guarded([this, item] {
    const double rate = item->data().toInt();
    // The menu does not block, so the driver may have changed since its entries were enabled.
    if (!manager_.CanSampleRate(rate)) return;
    // A running driver may refuse a new rate; the engine restarts on the
    // new settings once the dialog closes.
    if (manager_.Started()) manager_.Stop();
    manager_.SetSampleRate(rate);
    RefreshDisplay();
  });
}

void TAsioConfigForm::InChanListBoxClickCheck() { ChannelsChecked(true); }
void TAsioConfigForm::OutChanListBoxClickCheck() { ChannelsChecked(false); }

// Applies the check marks of one list. The buffers are made for a given channel selection, so they
// are disposed of before it changes and created again after. The selection is rebuilt from all
// rows, and a row number is the channel index: marks on rows 0 and 2 give {0, 2}. The other
// direction's selection stays as it was.
void TAsioConfigForm::ChannelsChecked(bool inputs) {
  Guarded([this, inputs] {
    QListWidget* list = inputs ? inChanListBox_ : outChanListBox_;
    manager_.DisposeBuffers();
    TActiveChannelArr selection;
    for (int row = 0; row < list->count(); ++row)
      if (list->item(row)->checkState() == Qt::Checked) selection.push_back(row);
    if (inputs) manager_.SetSelectedInputs(std::move(selection));
    else manager_.SetSelectedOutputs(std::move(selection));
    manager_.CreateBuffers();
    RefreshDisplay();
  });
}

void TAsioConfigForm::OKButtonClick() {
  const int item = driverCombo_->currentIndex();
  // The channels are stored under the driver's name, not its row. With no valid row nothing is
  // saved, but the dialog still closes as accepted.
  if (item >= 0 && item < static_cast<int>(manager_.DriverList().size()))
    QuorRegistry().SaveAsioConfig(manager_.DriverList()[item].Name, manager_.SelectedInputs(),
                                  manager_.SelectedOutputs());
  accept();
}

// ---- display ----

void TAsioConfigForm::RefreshDisplay() {
  // Redraws the whole form from the manager's state and decides whether OK is available: that
  // takes a driver that reports its buffer sizes and has its buffers created.
  IAudioDriver* driver = manager_.Driver();
  controlPanelBtn_->setEnabled(false);
  if (!driver) {
    lblName_->setText(QStringLiteral("name : "));
    lblVersion_->setText(QStringLiteral("version : "));
    // Nothing stale of a driver that is gone.
    rateButton_->setText(QStringLiteral("Samplerate:"));
    lblBufferSizes_->setText(QStringLiteral("buffer sizes :"));
    ClearedState();
    okButton_->setEnabled(false);
    return;
  }
  lblName_->setText(QStringLiteral("name : ") + Text(manager_.DriverName()));
  char buf[96];
  // Eight hexadecimal digits, so version 2 reads $00000002.
  std::snprintf(buf, sizeof buf, "version : $%.8x", static_cast<unsigned>(manager_.DriverVersion()));
  lblVersion_->setText(QString::fromLatin1(buf));
  lblInputChannels_->setText(QStringLiteral("input channels : ") + QString::number(manager_.DriverInputCount()));
  lblOutputChannels_->setText(QStringLiteral("output channels : ") +
                              QString::number(manager_.DriverOutputCount()));
  const double rate = manager_.SampleRate();
  // A rate of 1 or less counts as unknown. Others are rounded to whole hertz: 47999.6 shows as
  // 48000.
  rateButton_->setText(rate > 1 ? QStringLiteral("Samplerate : ") + QString::number(std::nearbyint(rate), 'f', 0)
                                : QStringLiteral("Samplerate : Unkown"));
  int32_t mn = 0, mx = 0, pref = 0, gran = 0;
  const bool sizes = manager_.BufferSizes(mn, mx, pref, gran) == kAudioOK;
  std::snprintf(buf, sizeof buf, "buffer sizes : min=%d max=%d pref=%d gran=%d", mn, mx, pref, gran);
  lblBufferSizes_->setText(QString::fromLatin1(buf));
  const bool usable = sizes && manager_.BuffersCreated();
  okButton_->setEnabled(usable);
  if (!usable) {
    // This also blanks the channel counts written a few lines above, while name, version, rate and
    // buffer sizes stay visible.
    ClearedState();
    return;
  }
  ShowLatencies(manager_.InputLatency(), manager_.OutputLatency());
  FillChannelList(inChanListBox_, manager_.InputChannelInfos(), manager_.SelectedInputs());
  FillChannelList(outChanListBox_, manager_.OutputChannelInfos(), manager_.SelectedOutputs());
}

// Empties the fields that only make sense with working buffers; shared by the two early exits of
// RefreshDisplay.
void TAsioConfigForm::ClearedState() {
  lblInputChannels_->setText(QStringLiteral("input channels : "));
  lblOutputChannels_->setText(QStringLiteral("output channels : "));
  lblInputLatency_->setText(QStringLiteral("input : "));
  lblOutputLatency_->setText(QStringLiteral("output : "));
  filling_ = true;
  inChanListBox_->clear();
  outChanListBox_->clear();
  filling_ = false;
}

void TAsioConfigForm::FillChannelList(QListWidget* list, const std::vector<TAudioChannelInfo>& infos,
                                      const TActiveChannelArr& selected) {
  // Without the flag, each setCheckState below would count as a click and send ChannelsChecked to
  // rebuild the buffers in the middle of the fill.
  filling_ = true;
  list->clear();
  for (size_t c = 0; c < infos.size(); ++c) {
    // Giving the list as parent appends the item and hands it over; the next clear deletes it.
    auto* item = new QListWidgetItem(Text(ChannelName(infos[c])), list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // Selections hold channel indexes, so {0, 2} ticks the first and third rows.
    const bool on = std::find(selected.begin(), selected.end(), static_cast<int32_t>(c)) != selected.end();
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
  filling_ = false;
}

// The caller owns the form and must keep it for as long as the manager may call it; destroying it
// withdraws the registration.
std::unique_ptr<TAsioConfigForm> InstallAsioConfigForm() {
  auto form = std::make_unique<TAsioConfigForm>(AsioManager());
  form->Install();
  return form;
}

}  // namespace quor
