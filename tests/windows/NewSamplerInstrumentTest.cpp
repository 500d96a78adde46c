// The new sampler instrument dialog: its two modes, the existing DLS
// collections (never name lists) kept by identity across showings, and the
// file names OK refuses.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "InstrumentWindowsSupport.h"
#include "support/FakePrompts.h"
#include "support/TestFiles.h"
#include "windows/NewSamplerInstrument.h"

namespace quor {
namespace {

using namespace quor::windows;
namespace fs = std::filesystem;

class NewSamplerInstrumentTest : public test::InstrumentWindowsTest {
 protected:
  // The number after each name is the collection's identity, which the tests later use to find or
  // delete it. "Rack" comes from a .mod file and stands for the name lists that the dialog must
  // leave out. It is last, so "GM" and "Mine" have the same index in the combo box as in the list.
  void SetUp() override {
    std::vector<std::unique_ptr<TDLSSummaryClass>> items;
    items.push_back(test::Summary("GM", 1, {{"Piano", 0}}));
    items.push_back(test::Summary("Mine", 2, {{"Pad", 3}}));
    items.push_back(test::Summary("Rack", 3, {{"Lead", 1}}, {}, "/collections/rack.mod"));
    SetList(std::move(items));
  }
  // Copies the entries in combo order, so comparing the result also catches a wrong order or a
  // duplicate.
  static QStringList Entries(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
  }
  // Collects the messages the dialog raises, so a test can count refusals.
  test::TFakePrompts Prompts;
};

}  // namespace

TEST_F(NewSamplerInstrumentTest, TheExistingCollectionStaysChosenWhileItIsLoaded) {
  TNewSamplerInstrument dialog;
  dialog.show();
  EXPECT_EQ(Entries(dialog.ExistingCollCombo), QStringList({"GM", "Mine"})) << "no name lists";
  EXPECT_EQ(dialog.SelectedCollection(), nullptr) << "nothing chosen yet";
  dialog.ExistingCollButton->setChecked(true);
  // Combo index 1 is "Mine", which is also item 1 of the list.
  dialog.ExistingCollCombo->setCurrentIndex(1);
  EXPECT_EQ(dialog.SelectedCollection(), List().Items(1));
  dialog.hide();

  // The list read again with another collection in front: the same
  // collection (by identity) is chosen again.
  std::vector<std::unique_ptr<TDLSSummaryClass>> items;
  // "Mine" moves from index 1 to index 2 here. A dialog that remembered only the index would come
  // back with "GM".
  items.push_back(test::Summary("Another", 4, {{"Bell", 9}}));
  items.push_back(test::Summary("GM", 1, {{"Piano", 0}}));
  items.push_back(test::Summary("Mine", 2, {{"Pad", 3}}));
  SetList(std::move(items));
  dialog.show();
  EXPECT_EQ(Entries(dialog.ExistingCollCombo), QStringList({"Another", "GM", "Mine"}));
  EXPECT_EQ(dialog.ExistingCollCombo->currentText(), "Mine");
  // The name is compared and not the pointer, because SetList was given newly built summaries.
  EXPECT_EQ(dialog.SelectedCollection()->Name, "Mine");
  dialog.hide();
  // Once it is gone nothing is chosen.
  DeleteInstrumentCollection(2);
  dialog.show();
  EXPECT_EQ(dialog.ExistingCollCombo->currentIndex(), -1);
  EXPECT_EQ(dialog.SelectedCollection(), nullptr);
  std::string file, friendly;
  // Losing the chosen collection must not turn into a request for a new one, so the call reports
  // false.
  EXPECT_FALSE(dialog.GetNewCollection(file, friendly));
}

TEST_F(NewSamplerInstrumentTest, TheModesEnableTheirFields) {
  TNewSamplerInstrument dialog;
  dialog.show();
  // A dialog just opened copies the current instrument into a new collection, so the new
  // collection's fields are enabled and the combo box is not.
  EXPECT_TRUE(dialog.CopyCurrent());
  EXPECT_TRUE(dialog.CreateCollParamGroup->isEnabled());
  EXPECT_FALSE(dialog.ExistingCollCombo->isEnabled());
  EXPECT_EQ(dialog.DlsLabel->text(), ".dls");
  dialog.InstName->setText("Choir");
  dialog.NewCollFileName->setText("voices");
  dialog.NewCollFriendlyName->setText("My voices");
  std::string file, friendly;
  ASSERT_TRUE(dialog.GetNewCollection(file, friendly));
  EXPECT_EQ(file, "voices");
  EXPECT_EQ(friendly, "My voices");
  test::SaveWindowShot(dialog, "new-instrument-new");

  // Two independent choices change here: the clean slate button turns CopyCurrent off, and the
  // existing collection button swaps which fields are enabled.
  dialog.CleanSlateButton->setChecked(true);
  dialog.ExistingCollButton->setChecked(true);
  EXPECT_FALSE(dialog.CopyCurrent());
  EXPECT_FALSE(dialog.CreateCollParamGroup->isEnabled());
  EXPECT_TRUE(dialog.ExistingCollCombo->isEnabled());
  EXPECT_TRUE(dialog.ExistingCollLabel->isEnabled());
  dialog.ExistingCollCombo->setCurrentIndex(0);
  test::SaveWindowShot(dialog, "new-instrument-existing");
  // With an existing collection the file name is not asked about.
  dialog.NewCollFileName->setText("../x");
  dialog.OkButton->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(Prompts.Messages.empty());
}

TEST_F(NewSamplerInstrumentTest, OkRefusesFileNamesThatAreNoNewBareName) {
  fs::create_directories(DataDir() / "Midi_inst");
  // The file on disk makes "taken" a collision, although the name is typed without its extension.
  test::WriteText(DataDir() / "Midi_inst" / "taken.dls", "x");
  TNewSamplerInstrument dialog;
  dialog.show();
  // Covers a parent path, both kinds of separator, an empty name, the two dot names, a control
  // character and a name already in use.
  for (const char* bad : {"../x", "a/b", "", "a\\b", ".", "..", "tab\there", "taken"}) {
    Prompts.Messages.clear();
    // Each round starts with no messages and a rejected result, so the single message counted
    // below belongs to this name alone.
    dialog.setResult(QDialog::Rejected);
    dialog.NewCollFileName->setText(bad);
    dialog.OkButton->click();
    EXPECT_EQ(Prompts.Messages.size(), 1u) << bad;
    EXPECT_TRUE(dialog.isVisible()) << bad << ": the dialog stays open";
    // The rule is also asked directly, without the dialog: an empty string means the name is
    // acceptable, other text says what is wrong.
    EXPECT_FALSE(NewCollectionFileNameProblem(bad).empty());
  }
  EXPECT_NE(NewCollectionFileNameProblem("taken").find("taken.dls"), std::string::npos);
  Prompts.Messages.clear();
  // A space inside the name is allowed.
  dialog.NewCollFileName->setText("fresh one");
  dialog.OkButton->click();
  EXPECT_TRUE(Prompts.Messages.empty());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace quor
