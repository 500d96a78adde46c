// The MIDI remote control window offscreen: the grid of masks and actions,
// commands dropped onto the empty row and onto items, mask edits and Delete
// reaching the thru filter, Load and Save of .rmc files, and its picture.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QTableWidget>

#include "ShellShots.h"
#include "WholeProgram.h"
#include "platform/DebugTrace.h"
#include "shell/RemoteControl.h"
#include "shell/RemoteControlForm.h"
#include "support/ScratchFolder.h"

namespace quor::test {
namespace {

class RemoteControlFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remote.Items.LoadFromText("B014vv=3\r\n9=9\r\n");
    remote.Publish();
    TRemoteEditorHooks hooks;
    hooks.SetThruFilter = [this](std::string_view o, std::string_view n) {
      Filter.push_back(std::string(o) + ">" + std::string(n));
    };
    hooks.ApplyRemoteItems = [this] { ++Applied; };
    form = std::make_unique<TMidi_remote_control>(remote, std::move(hooks));
  }
  std::string Cell(int row, int col) const {
    const QTableWidgetItem* item = form->StringGrid->item(row, col);
    return item ? item->text().toStdString() : std::string();
  }
  void Type(int row, const char* text) { form->StringGrid->item(row, 0)->setText(text); }
  bool Matches(std::vector<uint8_t> bytes, int32_t code) const {
    TRemoteMessage m;
    return remote.Match(bytes.data(), int32_t(bytes.size()), m) && m.Code == code;
  }

  TProgramCore core;
  TFakePrompts prompts;
  TRemoteControl remote;
  std::unique_ptr<TMidi_remote_control> form;
  std::vector<std::string> Filter;
  int Applied = 0;
};

TEST_F(RemoteControlFormTest, TheGridShowsTheMapWithAnEmptyRow) {
  EXPECT_EQ(form->windowTitle(), "MIDI remote control");
  EXPECT_EQ(form->ActivateCheck->text(), "Activated");
  ASSERT_EQ(form->StringGrid->rowCount(), 4);
  EXPECT_EQ(Cell(0, 0), "Mask");
  EXPECT_EQ(Cell(0, 1), "Action");
  EXPECT_EQ(Cell(1, 0), "B014vv");
  EXPECT_EQ(Cell(1, 1), "Go to bar number");
  EXPECT_EQ(Cell(2, 1), "Play");
  EXPECT_EQ(Cell(3, 0), "");
  ASSERT_EQ(form->CommandList->count(), 15);
  EXPECT_EQ(form->CommandList->item(8)->text(), "Go to part pos");
  EXPECT_EQ(form->CommandList->item(14)->text(), "Master volume");
  form->ActivateCheck->click();
  EXPECT_TRUE(remote.Active);
  form->resize(500, 300);
  form->show();
  EXPECT_EQ(form->StringGrid->geometry().bottom() + 1, form->height() - 5);
  EXPECT_EQ(form->CommandList->geometry().bottom() + 1, form->height() - 5);
  ShellScreenshot(*form, "remote_control_editor.png");
}

TEST_F(RemoteControlFormTest, DroppedCommandsAddOrChangeItems) {
  TTraceCapture trace;
  // Nothing is dragged without a selected command, nor onto the header.
  EXPECT_FALSE(form->StringGridDragOver(0, 3));
  form->CommandList->setCurrentRow(kRemoteNextBar);
  EXPECT_FALSE(form->StringGridDragOver(0, 0));
  EXPECT_TRUE(trace.Contains("acol 0 arow 0"));
  // An empty mask adds nothing.
  form->StringGridDragDrop(0, 3);
  EXPECT_EQ(remote.Items.Count(), 2);
  // A drop through the grid's own drop event, onto the typed mask.
  Type(3, "B015");
  form->resize(500, 300);
  form->show();
  QMimeData mime;
  mime.setData("application/x-qabstractitemmodeldatalist", QByteArray());
  const QRect cell = form->StringGrid->visualItemRect(form->StringGrid->item(3, 0));
  QDropEvent drop(QPointF(cell.center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QDragEnterEvent enter(QPoint(cell.center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form->StringGrid->viewport(), &enter);
  QCoreApplication::sendEvent(form->StringGrid->viewport(), &drop);
  ASSERT_EQ(remote.Items.Count(), 3) << ::testing::PrintToString(trace.Lines());
  EXPECT_EQ(remote.Items.Item(2).Pattern, "B015");
  EXPECT_EQ(Filter, std::vector<std::string>{">B015"});  // out of thru at once
  EXPECT_TRUE(Matches({0xB0, 0x15, 0x7F}, kRemoteNextBar));
  EXPECT_EQ(form->StringGrid->rowCount(), 5);
  EXPECT_EQ(Cell(4, 0), "");
  // Onto an item: its command.
  form->CommandList->setCurrentRow(kRemoteStop);
  form->StringGridDragDrop(1, 1);
  EXPECT_EQ(remote.Items.Item(0).Code, kRemoteStop);
  EXPECT_EQ(Cell(1, 1), "Stop");
  EXPECT_TRUE(Matches({0xB0, 0x14, 0x01}, kRemoteStop));
}

TEST_F(RemoteControlFormTest, MaskEditsAndDeleteReachTheThruFilter) {
  Type(1, "B016vv,old");
  EXPECT_EQ(remote.Items.Item(0).Pattern, "B016vv");
  EXPECT_EQ(Filter.back(), "B014vv>B016vv");
  EXPECT_TRUE(Matches({0xB0, 0x16, 0x05}, kRemoteBarNumber));
  Type(1, "b016VV");  // the same without case: nothing
  EXPECT_EQ(Filter.size(), 1u);
  Type(1, "");  // an empty mask would catch everything: refused
  EXPECT_EQ(remote.Items.Item(0).Pattern, "B016vv");
  EXPECT_EQ(Cell(1, 0), "B016vv");
  // Another item with the old pattern keeps it in the filter.
  Type(2, "B016vv");
  EXPECT_EQ(Filter.back(), "9>B016vv");
  form->StringGrid->setCurrentCell(1, 0);
  form->DelButtonClick();
  EXPECT_EQ(Filter.size(), 2u);  // still the other item's: not removed
  form->StringGrid->setCurrentCell(1, 0);
  form->DelButtonClick();
  EXPECT_EQ(Filter.back(), "B016vv>");
  EXPECT_EQ(remote.Items.Count(), 0);
  EXPECT_EQ(form->StringGrid->rowCount(), 2);
}

TEST_F(RemoteControlFormTest, LoadAndSaveRmcFiles) {
  const std::filesystem::path file = ScratchFolder() / "keys.rmc";
  prompts.FileAnswers.push_back(file.string());
  form->SaveClick();
  EXPECT_EQ(ReadText(file), "B014vv=3\r\n9=9\r\n");
  EXPECT_EQ(form->FileLabel->text(), "keys.rmc");
  ASSERT_EQ(prompts.FileDialogs.size(), 1u);
  EXPECT_EQ(prompts.FileDialogs[0].Options.Filter, "Remote Control (*.rmc)");
  EXPECT_EQ(prompts.FileDialogs[0].Options.InitialFolder, DataDir().string());
  WriteText(file, "C0vv=8\nE0vvvv=14\n");
  prompts.FileAnswers.push_back(file.string());
  form->LoadClick();
  ASSERT_EQ(remote.Items.Count(), 2);
  EXPECT_EQ(Cell(2, 0), "E0vvvv");
  EXPECT_EQ(Applied, 1);
  EXPECT_TRUE(Matches({0xC0, 0x05}, kRemotePartPos));
  // Above 1 MB: refused with a message, the map as it was.
  WriteText(file, std::string(2 << 20, '9'));
  prompts.FileAnswers.push_back(file.string());
  form->LoadClick();
  EXPECT_EQ(remote.Items.Count(), 2);
  EXPECT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(Applied, 1);
}

}  // namespace
}  // namespace quor::test
