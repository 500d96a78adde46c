/*
 * Fills a dialog with one port's stored messages as lines of hex, and on OK turns the text back
 * into the list. The text box holds the working copy, and the port's list stays as it was until
 * every non-blank line has parsed. The order on OK is check all, take an undo snapshot, clear,
 * store, then have the player send its initial states. A failure in the first two steps returns
 * with the dialog still open. One file-level pointer tracks the open editor for outside callers.
 */
#include "windows/SyxEditForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "engine/QuorPlayer.h"
#include "platform/DebugTrace.h"
#include "platform/Prompts.h"
#include "song/SysexList.h"
#include "song/UndoStack.h"
#include "windows/SoundMix.h"

namespace quor::windows {

namespace {
TSyxEditForm* g_editor = nullptr;
constexpr uint32_t kMixerSnapshot = 512;

std::string Trimmed(const QString& line) { return line.trimmed().toStdString(); }
}  // namespace

TSyxEditForm* InitialSysexEditor() { return g_editor; }

TSyxEditForm::TSyxEditForm(QWidget* owner, TSoundMixer& mixer, int32_t portIndex)
    : QDialog(owner), PortIndex(portIndex), mixer_(mixer) {
  setObjectName("SyxEditForm");
  setWindowTitle("Edit initial System Exclusive");
  setFont(QFont("Tahoma", 8));
  PortSysexDisplay = new QPlainTextEdit(this);
  PortSysexDisplay->setObjectName("PortSysexDisplay");
  PortSysexDisplay->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  PortSysexDisplay->setLineWrapMode(QPlainTextEdit::NoWrap);
  ChecksumGroup = new QGroupBox("Checksum", this);
  ChecksumGroup->setObjectName("ChecksumGroup");
  PortSysexChecksum = new QLineEdit(ChecksumGroup);
  PortSysexChecksum->setObjectName("PortSysexChecksum");
  PortCalculateChecksum = new QPushButton("Calculate", ChecksumGroup);
  PortCalculateChecksum->setObjectName("PortCalculateChecksum");
  auto* checksum = new QHBoxLayout(ChecksumGroup);
  checksum->addWidget(PortSysexChecksum);
  checksum->addWidget(PortCalculateChecksum);
  OkButton = new QPushButton("OK", this);
  OkButton->setObjectName("OkButton");
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("CancelButton");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ChecksumGroup);
  buttons->addStretch();
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PortSysexDisplay, 1);
  layout->addLayout(buttons);
  resize(460, 300);
  connect(PortCalculateChecksum, &QPushButton::clicked, this, [this] { PortCalculateChecksumClick(); });
  connect(OkButton, &QPushButton::clicked, this, [this] { PortUpdateSysexClick(); });
  connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });

  QStringList lines;
  // A port without a mix group gives no list, and the editor then opens empty.
  if (const TSyxList* list = PortList())
    for (int32_t i = 0; i < list->Count(); ++i) {
      const TMemChunk* m = list->MessageAt(i);
      // An empty message gets no line, so it is not written back on OK.
      if (!m || m->Size() == 0) continue;
      for (const std::string& line : SysexToHexLines(std::span<const uint8_t>(m->Data(), m->Size())))
        lines << QString::fromStdString(line);
    }
  PortSysexDisplay->setPlainText(lines.join('\n'));
  g_editor = this;
}

TSyxEditForm::~TSyxEditForm() {
  // The comparison matters when a second editor has been made meanwhile: closing the older one
  // must not clear the newer one's registration.
  if (g_editor == this) g_editor = nullptr;
}

// Looks the group up afresh on each call instead of keeping a pointer. The list belongs to the
// mixer's group, and null means that there is no such group.
TSyxList* TSyxEditForm::PortList() const {
  Tmxgrp* g = mixer_.ChannelGroup(PortIndex);
  return g ? &g->InitSysex : nullptr;
}

void TSyxEditForm::PortCalculateChecksumClick() {
  std::string result, error;
  const std::string selected = PortSysexDisplay->textCursor().selectedText().toStdString();
  // On failure only the message appears; the checksum field keeps its previous text.
  if (SysexChecksumOfSelection(selected, result, error))
    PortSysexChecksum->setText(QString::fromStdString(result));
  else
    Prompts().Message(error, "");
}

void TSyxEditForm::PortUpdateSysexClick() {
  const QStringList lines = PortSysexDisplay->toPlainText().split('\n');
  // Every line first: a bad one stores nothing and keeps the user's text.
  for (int n = 0; n < lines.size(); ++n) {
    const std::string line = Trimmed(lines[n]);
    // Blank lines are allowed and skipped in both passes, but they still count in n.
    if (line.empty()) continue;
    int32_t errorPos = 0, count = 0;
    std::string error;
    // With a null buffer this call only checks the line; its count is not used in this pass.
    if (!ParseSysexHex(line, errorPos, error, nullptr, count)) {
      Prompts().Message(error, "");
      // Splitting at line ends gives one entry per text block, so n is also the block number. With
      // a blank second line and an error in the third, n is 2 and the caret lands on block 2.
      QTextCursor caret(PortSysexDisplay->document()->findBlockByNumber(n));
      PortSysexDisplay->setTextCursor(caret);
      PortSysexDisplay->setFocus();
      return;
    }
  }
  if (TSyxList* list = PortList()) {
    try {
      // Must come before Clear, since the snapshot has to hold the old messages.
      UndoStack().PushUndo("Initial sysex", nullptr, kMixerSnapshot, -1, 0);
    } catch (const std::exception& e) {
      // No snapshot to go back to: nothing changes and the text stays.
      DebugTrace(std::string("SyxEditForm: no undo step: ") + e.what());
      return;
    }
    list->Clear();
    for (const QString& text : lines) {
      const std::string line = Trimmed(text);
      if (line.empty()) continue;
      int32_t errorPos = 0, count = 0;
      std::string error;
      // The first parse only supplies the byte count, and a line that yields no bytes adds no
      // message. The second parse fills a buffer of that size.
      if (!ParseSysexHex(line, errorPos, error, nullptr, count) || count <= 0) continue;
      std::vector<uint8_t> bytes(static_cast<size_t>(count));
      if (ParseSysexHex(line, errorPos, error, &bytes, count)) {
        // Trims the buffer to the count reported by the second parse before the message is stored.
        bytes.resize(static_cast<size_t>(count));
        list->AddMessage(bytes);
      }
    }
  }
  // Runs after the list is complete, so that the player does not send the old messages. Without a
  // player the dialog simply closes.
  if (TQuorPlayer* player = mixer_.Player()) player->SendInitialStates(true);
  accept();
}

}  // namespace quor::windows
