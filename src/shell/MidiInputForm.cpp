/*
 * Turns captured MIDI entries into lines of hex text and shows the latest of them in a tool
 * window, which also lists the player's inputs and switches its thru. An entry goes from
 * ShowInputMessage through MidiMonitorLine into lines_, and a queued RefreshMonitor later rewrites
 * the display from there. The player is asked for at each use, so it may be absent or change
 * between calls.
 */
#include "shell/MidiInputForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "base/LangTable.h"
#include "engine/MidiCapture.h"
#include "engine/QuorPlayer.h"

namespace quor {

namespace {

QString Text2(int n) { return QString::fromStdString(LangText2(n)); }

constexpr size_t kMonitorLines = 8;

// The bytes a short message of the status shows.
size_t ShortMessageBytes(uint8_t status) {
  // The high four bits choose the length: 0xC5 gives 0xC and two bytes, 0x90 gives 9 and three.
  switch (status >> 4) {
    case 0xC:
    case 0xD:
      return 2;
    case 0xF:
      return 1;
    default:
      return 3;
  }
}

// Device 0 is A and 25 is Z; -1 or 26 gives a question mark.
char InputLetter(int32_t device) { return device >= 0 && device < 26 ? char('A' + device) : '?'; }

}  // namespace

// Bytes 90 3C 40 from device 0 become "A: 90 3C 40 ", with a blank left at the end. When the entry
// has a Chunk, its data and size replace the short bytes.
std::string MidiMonitorLine(const TCaptureEntryRec& entry) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line{InputLetter(entry.Device)};
  line += ": ";
  const uint8_t* bytes = entry.Bytes;
  size_t count = ShortMessageBytes(entry.Bytes[0]);
  if (entry.Chunk) {
    bytes = entry.Chunk->Data();
    count = entry.Chunk->Size();
  }
  line.reserve(line.size() + count * 3);
  for (size_t i = 0; i < count; ++i) {
    line += kHex[bytes[i] >> 4];
    line += kHex[bytes[i] & 15];
    line += ' ';
  }
  return line;
}

TMidi_Input::TMidi_Input(std::function<TQuorPlayer*()> player, QWidget* parent)
    : QWidget(parent, Qt::Tool), player_(std::move(player)) {
  setObjectName("Midi_Input");
  setWindowTitle(Text2(135));
  setFont(QFont(Text2(136), 8));
  Label1 = new QLabel(Text2(137), this);
  AvailableInputs = new QListWidget(this);
  MonitorInput = new QCheckBox(Text2(140), this);
  Thru = new QCheckBox(Text2(141), this);
  Thru->setChecked(true);
  MonitorDisplay = new QPlainTextEdit(this);
  MonitorDisplay->setReadOnly(true);
  MonitorDisplay->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(MonitorInput);
  boxes->addWidget(Thru);
  boxes->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(AvailableInputs, 1);
  layout->addLayout(boxes);
  layout->addWidget(MonitorDisplay, 2);
  QObject::connect(Thru, &QCheckBox::clicked, this, [this] { ThruClick(); });
  QObject::connect(MonitorInput, &QCheckBox::clicked, this, [this] { MonitorInputClick(); });
  resize(260, 300);
  ListInputs();
}

TMidi_Input::~TMidi_Input() = default;

void TMidi_Input::ListInputs() {
  AvailableInputs->clear();
  // An empty function and a null player both end as a count of 0, which brings up the placeholder
  // line.
  TQuorPlayer* player = player_ ? player_() : nullptr;
  const int32_t n = player ? player->MidiInputCount() : 0;
  for (int32_t i = 0; i < n; ++i)
    AvailableInputs->addItem(QString(QChar(InputLetter(i))) + ": " + QString::fromStdString(player->MidiInputName(i)));
  if (n == 0) AvailableInputs->addItem("No midi input");
}

void TMidi_Input::ThruClick() {
  if (TQuorPlayer* player = player_ ? player_() : nullptr) player->SetMidiThru(Thru->isChecked());
}

void TMidi_Input::MonitorInputClick() { monitorEnabled_ = MonitorInput->isChecked(); }

void TMidi_Input::Show() {
  show();
  raise();
  activateWindow();
}

// Makes room before adding, so lines_ never holds more than kMonitorLines; the ninth line pushes
// out the first.
void TMidi_Input::AddMonitorLine(const std::string& text) {
  while (lines_.size() >= kMonitorLines) lines_.pop_front();
  lines_.push_back(text);
  // A burst of input is shown once, when the event loop comes round.
  if (refreshPending_) return;
  refreshPending_ = true;
  // With this as the context object, Qt drops the queued call if the window is destroyed first.
  QMetaObject::invokeMethod(this, [this] { RefreshMonitor(); }, Qt::QueuedConnection);
}

void TMidi_Input::RefreshMonitor() {
  // Cleared so that the next line added can queue a refresh again; left set, the display would
  // stay as it is.
  refreshPending_ = false;
  QString shown;
  for (const std::string& l : lines_) {
    if (!shown.isEmpty()) shown += '\n';
    shown += QString::fromStdString(l);
  }
  MonitorDisplay->setPlainText(shown);
}

void TMidi_Input::ShowInputMessage(const TCaptureEntryRec& entry) { AddMonitorLine(MidiMonitorLine(entry)); }

}  // namespace quor
