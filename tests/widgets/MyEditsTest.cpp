// The numeric edit boxes: typing filter, limits, the change signal, the
// real box's rounding and decimal separators.
#include <gtest/gtest.h>

#include <tuple>

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include "WidgetsTestSupport.h"
#include "widgets/MyEdits.h"

namespace quor {
namespace {

class Edits : public ::testing::Test {
 protected:
  Edits() { test::StartWidgetsTests(); }
  ~Edits() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(Edits, TheDefaultsAreThoseOfTheBoxes) {
  TIntegerEdit i;
  EXPECT_EQ(i.lolim(), -2147483647);
  EXPECT_EQ(i.hilim(), 2147483647);
  TExtendedEdit e;
  EXPECT_EQ(e.lolim(), 0);
  EXPECT_EQ(e.hilim(), 0);
  EXPECT_FALSE(e.CallExitOnReturnKey);
}

// What is typed stays as typed until Enter commits it; the value reads
// within the limits before the commit and after it alike.
TEST_F(Edits, TheIntegerBoxFiltersAndKeepsItsLimitsAtTheCommit) {
  struct Row {
    const char* What;
    int Lo, Hi;
    const char* Typed;  // keys, or with a "paste:" prefix the clipboard's text
    const char* Kept;   // the text before the commit
    const char* Shown;  // and after it
    int Value;
  } rows[] = {
      {"above the limit", 0, 127, "200", "200", "127", 127},
      {"a minus without negative limits", 0, 127, "-5", "5", "5", 5},
      {"letters", 0, 127, "a7b", "7", "7", 7},
      {"far too many digits", 0, 127, "99999999999999999999999", "99999999999999999999999", "127", 127},
      {"a minus inside", -10, 127, "5-3", "53", "53", 53},
      {"a minus first", -10, 127, "-5", "-5", "-5", -5},
      {"below the limit", -10, 127, "-50", "-50", "-10", -10},
      {"a minus alone reads the last value", -10, 127, "-", "-", "-", 0},
      {"pasted text", 0, 1000, "paste:12a3", "123", "123", 123},
      {"pasted minus", 0, 1000, "paste:-4", "4", "4", 4},
      {"a first digit below the lower limit", 3, 127, "12", "12", "12", 12},
      {"a number below the lower limit", 3, 127, "1", "1", "3", 3},
  };
  for (const Row& r : rows) {
    TIntegerEdit e;
    e.setLolim(r.Lo);
    e.setHilim(r.Hi);
    e.setText("");
    std::string typed = r.Typed;
    if (typed.starts_with("paste:")) {
      QGuiApplication::clipboard()->setText(QString::fromStdString(typed.substr(6)));
      e.paste();
    } else {
      QTest::keyClicks(&e, QString::fromStdString(typed));
    }
    EXPECT_EQ(e.text().toStdString(), r.Kept) << r.What;
    EXPECT_EQ(e.value(), r.Value) << r.What;
    QTest::keyClick(&e, Qt::Key_Return);
    EXPECT_EQ(e.text().toStdString(), r.Shown) << r.What;
    EXPECT_EQ(e.value(), r.Value) << r.What;
  }
}

TEST_F(Edits, TheChangeSignalFiresOncePerChangeAndTheFocusLeavingCommits) {
  TIntegerEdit e;
  e.setLolim(0);
  e.setHilim(127);
  QSignalSpy changed(&e, &TIntegerEdit::Changed);
  int seen = -1;
  QObject::connect(&e, &TIntegerEdit::Changed, [&] { seen = e.value(); });
  QTest::keyClicks(&e, "200");
  EXPECT_EQ(changed.count(), 3);  // one per key, each reading the value within the limits
  EXPECT_EQ(seen, 127);
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QCoreApplication::sendEvent(&e, &out);
  EXPECT_EQ(e.text(), "127");
  EXPECT_EQ(changed.count(), 4);
  QCoreApplication::sendEvent(&e, &out);
  EXPECT_EQ(changed.count(), 4);  // a text within the limits is left alone
  // Values set by the program are clamped at once, and a limit moves the value.
  e.setValue(-5);
  EXPECT_EQ(e.text(), "0");
  e.setValue(100);
  e.setHilim(50);
  EXPECT_EQ(e.value(), 50);
  e.setLolim(60);
  EXPECT_EQ(e.value(), 60);
  e.setText("");
  EXPECT_EQ(e.value(), 60);  // an empty text reads 0, which the limit raises
}

TEST_F(Edits, TheRealBoxRoundsReadsBothSeparatorsAndKeepsTheLastGoodValue) {
  for (QLocale::Language lang : {QLocale::English, QLocale::German}) {
    QLocale::setDefault(QLocale(lang));
    const QString sep = QLocale().decimalPoint();
    TExtendedEdit e;
    e.setValue(1.23456L);
    EXPECT_EQ(e.text(), "1" + sep + "23") << sep.toStdString();
    EXPECT_DOUBLE_EQ(static_cast<double>(e.value()), 1.23);
    for (const char* t : {"1,5", "1.5"}) {
      e.SetText(t);
      EXPECT_DOUBLE_EQ(static_cast<double>(e.value()), 1.5) << t << " under " << sep.toStdString();
    }
    e.SetText("-");
    EXPECT_DOUBLE_EQ(static_cast<double>(e.value()), 1.5);  // the last good value
    e.SetText("");
    EXPECT_EQ(e.value(), 0);
    e.setValue(0.125L);
    EXPECT_EQ(e.text(), "0" + sep + "12");  // 12.5 hundredths round to even
    e.setValue(-0.125L);
    EXPECT_EQ(e.text(), "-0" + sep + "12");
  }
}

TEST_F(Edits, TheRealBoxAppliesItsLimitsOnlyWhenItHasThem) {
  TExtendedEdit free;
  free.setValue(7.5L);
  EXPECT_DOUBLE_EQ(static_cast<double>(free.value()), 7.5);
  free.setText("");
  QTest::keyClicks(&free, "-3x.25");
  EXPECT_EQ(free.text(), "-3.25");

  TExtendedEdit e;
  e.setLolim(0.5L);
  e.setHilim(10);
  e.setValue(12);
  EXPECT_EQ(e.text(), "10");
  e.setValue(0.25L);
  EXPECT_EQ(e.text(), "0.5");
  e.selectAll();
  QTest::keyClicks(&e, "-");
  EXPECT_EQ(e.text(), "0.5");  // no minus with a lower limit of 0.5; the key is swallowed
  QTest::keyClicks(&e, "7");
  EXPECT_EQ(e.text(), "7");
  // A typed text beyond a limit stays until the commit and reads as the limit.
  for (const auto& [typed, value, shown] : {std::tuple{"25", 10.0, "10"}, {".25", 0.5, "0.5"}, {"2.5", 2.5, "2.5"}}) {
    e.selectAll();
    QTest::keyClicks(&e, typed);
    EXPECT_EQ(e.text(), typed);
    EXPECT_DOUBLE_EQ(static_cast<double>(e.value()), value) << typed;
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&e, &out);
    EXPECT_EQ(e.text(), shown);
  }
  e.selectAll();
  QTest::keyClicks(&e, "30");
  QTest::keyClick(&e, Qt::Key_Return);  // left to the dialog, which reads the box
  EXPECT_EQ(e.text(), "10");
  QGuiApplication::clipboard()->setText("3a,");
  e.selectAll();
  e.paste();
  EXPECT_EQ(e.text(), "3");  // "," is no separator of this locale
}

TEST_F(Edits, EnterEndsTheEditingOnlyWhenAsked) {
  TExtendedEdit e;
  QSignalSpy finished(&e, &QLineEdit::editingFinished);
  QTest::keyClick(&e, Qt::Key_Return);
  EXPECT_EQ(finished.count(), 0);
  e.CallExitOnReturnKey = true;
  QTest::keyClick(&e, Qt::Key_Return);
  EXPECT_EQ(finished.count(), 1);
}

}  // namespace
}  // namespace quor
