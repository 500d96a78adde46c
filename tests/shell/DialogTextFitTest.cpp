// Every dialog and window of the running program shows its texts whole at
// the default font: no label's or button's text is wider than the room the
// widget gives it, on any page of a dialog with pages. Each is shown
// offscreen with its pages in turn; the pictures go to
// $QUOR_TEST_ARTIFACTS/dialog-texts/.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MainWindowRun.h"
#include "base/QuorRegistry.h"
#include "engine/MixerDefineStructs.h"
#include "notation/ControllerTransDias.h"
#include "notation/DrumDisplayDia.h"
#include "notation/ExportGraphic.h"
#include "notation/FontPrompt.h"
#include "notation/InsRemBarsDia.h"
#include "notation/JumpForm.h"
#include "notation/LearnChordDia.h"
#include "notation/MusObjProp.h"
#include "notation/PrintCancel.h"
#include "notation/PrintJob.h"
#include "notation/SpecialPasteDia.h"
#include "notation/TempoDialogs.h"
#include "notation/TextSettingsDialogs.h"
#include "notation/TransformDias.h"
#include "shell/AboutBox.h"
#include "shell/AudioPackerForm.h"
#include "shell/MetronomeForm.h"
#include "shell/RulerResForm.h"
#include "shell/ShellServices.h"
#include "support/TestFonts.h"
#include "widgets/MultiIoNotice.h"
#include "windows/NewSamplerInstrument.h"
#include "windows/PlugInDirDia.h"
#include "windows/SamplerEditSampleForm.h"
#include "windows/SaveChangedSampleInst.h"
#include "windows/SendDest.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

// The width a button gives its text: its contents rectangle as its style
// draws it, less the check mark of a check box or radio button.
int ButtonTextRoom(const QAbstractButton& button) {
  QStyleOptionButton option;
  // Copies the button's rectangle, state and font metrics, from which the style works out its
  // parts. The text is not among them and is set separately.
  option.initFrom(&button);
  option.text = button.text();
  QStyle::SubElement contents = QStyle::SE_PushButtonContents;
  // The style has a contents rectangle of its own for each of these kinds. A button that is none
  // of the three, such as a tool button, is measured by its plain contents rectangle.
  if (qobject_cast<const QCheckBox*>(&button))
    contents = QStyle::SE_CheckBoxContents;
  else if (qobject_cast<const QRadioButton*>(&button))
    contents = QStyle::SE_RadioButtonContents;
  else if (!qobject_cast<const QPushButton*>(&button))
    return button.contentsRect().width();
  return button.style()->subElementRect(contents, &option, &button).width();
}

// "what: text" for each shown label and button of window whose text is
// cut off.
std::vector<std::string> CutTexts(QWidget& window) {
  std::vector<std::string> cut;
  for (auto* label : window.findChildren<QLabel*>()) {
    // isVisibleTo() asks whether the label would show if the window did, so labels on pages turned
    // away are left for their own turn. A wrapping label breaks its lines to fit the width, so its
    // text is not measured as single lines.
    if (!label->isVisibleTo(&window) || label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull())
      continue;
    // Measuring rich text this way would count the characters of its tags, which are not drawn.
    if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
    QString text = label->text();
    // QLabel takes & as a shortcut mark only when it has a buddy. Without one the character is
    // drawn and has to be counted.
    if (label->buddy()) text.remove('&');
    // The margin lies on both sides, the indent on one. An indent that is not set is negative and
    // must not add room, so it counts as 0.
    const int room = label->contentsRect().width() - 2 * label->margin() - std::max(label->indent(), 0);
    int wanted = 0;
    // The widest line decides, as lines separated by a break stand below one another.
    for (const QString& line : text.split('\n')) wanted = std::max(wanted, label->fontMetrics().horizontalAdvance(line));
    // One pixel over is let pass: in a room of 100 a label of 101 fits and one of 102 is reported.
    // Buttons below get no such allowance.
    if (wanted > room + 1)
      cut.push_back("label \"" + text.toStdString() + "\" (" + label->objectName().toStdString() + ", " +
                    std::to_string(wanted) + " px in " + std::to_string(room) + ")");
  }
  for (auto* button : window.findChildren<QAbstractButton*>()) {
    // Buttons with an icon are left out, since the room worked out here is for text alone.
    if (!button->isVisibleTo(&window) || button->text().isEmpty() || !button->icon().isNull()) continue;
    // These are the tab bar's own small buttons, not buttons of the dialog.
    if (qobject_cast<QToolButton*>(button) && button->parentWidget() &&
        button->parentWidget()->inherits("QTabBar"))
      continue;
    QString text = button->text();
    text.remove('&');
    const int wanted = button->fontMetrics().horizontalAdvance(text), room = ButtonTextRoom(*button);
    if (wanted > room)
      cut.push_back("button \"" + text.toStdString() + "\" (" + button->objectName().toStdString() + ", " +
                    std::to_string(wanted) + " px in " + std::to_string(room) + ")");
  }
  return cut;
}

void Save(QWidget& window, const std::string& name) {
  const char* root = std::getenv("QUOR_TEST_ARTIFACTS");
  // Pictures are made only on request. The checks themselves do not depend on them.
  if (!root || !*root) return;
  const fs::path folder = fs::path(root) / "dialog-texts";
  fs::create_directories(folder);
  window.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

// Brings w into view inside window: every page stack above it shows the
// page holding it.
void Reveal(QWidget& window, QWidget* w) {
  // Goes up from w to the window. Wherever the parent is a page stack, the widget reached is one
  // of its pages and becomes the current one, so w also comes into view from inside several nested
  // stacks.
  for (QWidget* p = w; p && p != &window; p = p->parentWidget())
    if (auto* stack = qobject_cast<QStackedWidget*>(p->parentWidget())) stack->setCurrentWidget(p);
}

// Shows the window and each page of its page controls in turn; every
// text cut off is a failure naming the window and the page.
void ExpectTextsFit(QWidget& window, const std::string& name) {
  // The widths are right only after the layouts have run, so the window is shown and its waiting
  // events are handled before anything is measured.
  window.show();
  QApplication::processEvents();
  auto check = [&](const std::string& page) {
    // Turning a page leaves layout work in the event queue; without this the new page could be
    // measured at its old sizes.
    QApplication::processEvents();
    // ADD_FAILURE does not end the test, so one run reports all the cut texts of all the windows.
    for (const std::string& c : CutTexts(window)) ADD_FAILURE() << name << page << ": " << c << " is cut off";
    Save(window, name + page);
  };
  check("");
  for (auto* tabs : window.findChildren<QTabWidget*>()) {
    const int was = tabs->currentIndex();
    // A page control can itself sit on a page that is turned away, and its texts would then be
    // skipped as not visible.
    Reveal(window, tabs);
    // A page control the window shows only for some objects is shown for
    // its turn.
    const bool hidden = tabs->isHidden();
    tabs->show();
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      // The suffix goes into both the failure message and the picture's name: the control's object
      // name and the page's index, counted from 0.
      check("-" + tabs->objectName().toStdString() + "-" + std::to_string(i));
    }
    tabs->setCurrentIndex(was);
    if (hidden) tabs->hide();
  }
  for (auto* stack : window.findChildren<QStackedWidget*>()) {
    // A QTabWidget keeps its pages in a stack of its own. Those pages have had their turn in the
    // loop above.
    if (qobject_cast<QTabWidget*>(stack->parentWidget())) continue;
    const int was = stack->currentIndex();
    Reveal(window, stack);
    for (int i = 0; i < stack->count(); ++i) {
      stack->setCurrentIndex(i);
      check("-" + stack->objectName().toStdString() + "-" + std::to_string(i));
    }
    // Turned back so that the controls checked next, and the program's own windows afterwards, are
    // found with the pages they had.
    stack->setCurrentIndex(was);
  }
}

// The base class supplies the program run on a song file. The dialogs need it because several are
// built from the main window, the notation window or the controller's services.
class DialogTextFitTest : public TProgramOnSongTest {
 protected:
  DialogTextFitTest() : TProgramOnSongTest("texts.qvr") {}
};

TEST_F(DialogTextFitTest, EveryDialogAndWindowShowsItsTextsWhole) {
  // The body runs inside the running program. A failing ASSERT leaves this lambda, not the test
  // function itself.
  RunMain({song.string()}, [&](TMasterToolbarForm& main) {
    TQuorMan* ceo = main.Controller();
    ASSERT_NE(ceo, nullptr);
    TNotationDeskTop* notation = NotationOf(main);
    ASSERT_NE(notation, nullptr);
    using TMake = std::function<std::unique_ptr<QWidget>()>;
    // Functions rather than finished dialogs: each dialog is built when its turn comes, so no two
    // of them exist together.
    const std::vector<std::pair<std::string, TMake>> dialogs = {
        {"about", [&] { return std::make_unique<TAboutBox>(&main); }},
        {"audio-packer", [] { return std::make_unique<TAudioPackerForm>(); }},
        {"ruler-resolution", [] { return std::make_unique<TRulerResForm>(); }},
        {"metronome", [&] { return std::make_unique<TMetronomeForm>(ceo->Services(), QuorRegistry()); }},
        {"controller-transforms", [] { return std::make_unique<TControllerTransDialogs>(); }},
        {"drum-display", [] { return std::make_unique<TDrumDisplayDia>(); }},
        {"endings", [] { return std::make_unique<TEndingsDia>(); }},
        {"tempo-markings", [] { return std::make_unique<TTempoMarkingsDia>(); }},
        {"tempo-note-equals-note", [] { return std::make_unique<TTempoNoteEqualsNoteDia>(); }},
        {"export-graphics", [&] { return std::make_unique<TExportGraphics>(*notation); }},
        {"font", [] { return std::make_unique<TFontDia>(nullptr, TLogFontA{}, true); }},
        {"free-text-settings", [] { return std::make_unique<TFreeTextsettingsDia>(); }},
        {"lyric-text-settings", [] { return std::make_unique<TLyricTextsettingsDia>(); }},
        {"insert-remove-bars", [] { return std::make_unique<TInsRemBarsDia>(); }},
        {"jump-list", [] { return std::make_unique<TJumpForm>(); }},
        {"learn-chord", [] { return std::make_unique<TLearnChordDia>(); }},
        {"properties", [] { return std::make_unique<TMusPropForm>(); }},
        {"print-job", [] { return std::make_unique<TPrintJobForm>(); }},
        {"print-cancel", [] { return std::make_unique<TPrnCancel>(); }},
        {"paste-special", [] { return std::make_unique<TSpecialPasteDia>(); }},
        {"transforms", [] { return std::make_unique<TTransformDialogs>(); }},
        {"multi-io-notice", [] { return std::make_unique<TVstMulitIOWarningForm>(nullptr); }},
        {"new-sampler-instrument", [] { return std::make_unique<windows::TNewSamplerInstrument>(); }},
        {"plug-in-folders", [] { return std::make_unique<windows::TPlugInDirDia>(); }},
        {"sampler-sample", [] { return std::make_unique<windows::TSamplerEditSample>(); }},
        {"save-changed-sample", [] { return std::make_unique<windows::TSaveChangedSample>(); }},
        {"send-destination", [] { return std::make_unique<windows::TSendDest>(nullptr, TMixBufList{}); }},
    };
    for (const auto& [name, make] : dialogs) {
      SCOPED_TRACE(name);
      // Destroyed at the end of its round, so that none of these dialogs turns up among the
      // top-level widgets looked through below.
      std::unique_ptr<QWidget> dialog = make();
      ASSERT_NE(dialog, nullptr);
      ExpectTextsFit(*dialog, name);
    }
    // The program's own windows: those shown at the start, then each the
    // Window menu opens (a window it hides is opened again).
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w != &main) ExpectTextsFit(*w, "shown-" + w->objectName().toStdString());
    for (const char* action : {"actToggleVis_Notation", "actToggleVis_Arrange", "actToggleVis_Mixer",
                               "actToggleVis_Instr", "actToggleVis_JumpList", "actToggleVis_MidiIn",
                               "actToggleVis_MidiRemote", "actToggleVis_TextDoc", "actToggleVis_WavePool"}) {
      QAction* a = main.Action(action);
      ASSERT_NE(a, nullptr) << action;
      // The action toggles, so whether it opened something can be told only by comparing with the
      // state before it. Both the widgets that existed and those of them that were hidden are
      // noted.
      const QWidgetList before = QApplication::topLevelWidgets();
      std::vector<QWidget*> hidden;
      for (QWidget* w : before)
        if (!w->isVisible()) hidden.push_back(w);
      a->trigger();
      // Lets the window come up before the widgets are looked through again.
      QApplication::processEvents();
      bool opened = false;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        const bool wasHidden = std::find(hidden.begin(), hidden.end(), w) != hidden.end();
        // A window counts as opened if it is visible now and either was hidden before or did not
        // exist. Others that were showing all along are not checked again.
        if (w->isVisible() && (wasHidden || !before.contains(w))) {
          opened = true;
          // Dropping the first 13 characters removes "actToggleVis_", so actToggleVis_Mixer gives
          // a name that begins with "Mixer-".
          ExpectTextsFit(*w, std::string(action).substr(13) + "-" + w->objectName().toStdString());
        }
      }
      // No window appeared, so the action hid one that was showing. It had its check when it was
      // found visible; the second trigger brings it back.
      if (!opened) a->trigger();  // it was shown and is hidden now
    }
    // The loop over the windows shown at the start left the main window out, so it is checked
    // here, after the toggles.
    ExpectTextsFit(main, "main");
  });
}

}  // namespace
}  // namespace quor::test
