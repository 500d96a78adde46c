// The numeric edit boxes of every dialog: TIntegerEdit for whole numbers and
// TExtendedEdit for real numbers. Both take only the characters of a number
// (typed, pasted or dropped alike) and keep their value within lolim..hilim:
// what is typed stays as typed until it is committed (Enter, the focus
// leaving the box, a value set by the program, as the spin buttons do),
// when a text beyond a limit becomes the limit; value() reads the value
// within the limits at any time. Changed is signalled once per change.
#pragma once
#include <QLineEdit>

#include <cstdint>

namespace quor {

class TNumberFilter;

class TIntegerEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(int value READ value WRITE setValue)
  Q_PROPERTY(int lolim READ lolim WRITE setLolim)
  Q_PROPERTY(int hilim READ hilim WRITE setHilim)
 public:
  explicit TIntegerEdit(QWidget* parent = nullptr);

  // The text as a decimal number within the limits; 0 for an empty text,
  // the last value read for a text that is no number ("-").
  int32_t value() const;
  void setValue(int32_t v);
  int32_t lolim() const { return lolim_; }
  int32_t hilim() const { return hilim_; }
  // A value outside the new limit is moved to it.
  void setLolim(int32_t v);
  void setHilim(int32_t v);
  // Sets the text as a program does, without the typing filter, and
  // commits it.
  void SetText(const QString& text);
  // Puts a text beyond a limit at the limit.
  void Commit();
  // What the typing filter keeps of a text.
  QString FilterText(const QString& s) const { return Filter(s); }

 signals:
  void Changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // The text's number as typed (beyond the limits, and beyond 32 bits as
  // far as 64 hold; all digits beyond that read as the nearest end).
  int64_t TypedValue() const;
  int32_t Clamped(int64_t v) const;
  void OnTextChanged();
  QString Filter(const QString& s) const;

  int32_t lolim_ = -2147483647;
  int32_t hilim_ = 2147483647;
  mutable int32_t last_ = 0;
  bool inChange_ = false;
  TNumberFilter* filter_;
};

class TExtendedEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(double value READ value WRITE setValue)
  Q_PROPERTY(double lolim READ lolimD WRITE setLolimD)
  Q_PROPERTY(double hilim READ hilimD WRITE setHilimD)
  Q_PROPERTY(bool CallExitOnReturnKey MEMBER CallExitOnReturnKey)
 public:
  explicit TExtendedEdit(QWidget* parent = nullptr);

  // Empty: 0. Otherwise "," and "." both stand for the locale's decimal
  // separator; a text that is no number gives the last value read. Within
  // the limits when there are any.
  long double value() const;
  // Rounded to hundredths, shown in the shortest form with the locale's
  // separator.
  void setValue(long double v);
  // The limits apply only when lolim < hilim (both 0 by default: none).
  long double lolim() const { return lolim_; }
  long double hilim() const { return hilim_; }
  void setLolim(long double v);
  void setHilim(long double v);
  void SetText(const QString& text);
  void Commit();
  QString FilterText(const QString& s) const { return Filter(s); }

  // Enter ends the editing (editingFinished) only when set.
  bool CallExitOnReturnKey = false;

 signals:
  void Changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  long double TypedValue() const;
  long double Clamped(long double v) const;
  double lolimD() const { return static_cast<double>(lolim_); }
  double hilimD() const { return static_cast<double>(hilim_); }
  void setLolimD(double v) { setLolim(v); }
  void setHilimD(double v) { setHilim(v); }
  bool HasLimits() const { return lolim_ < hilim_; }
  void OnTextChanged();
  QString Filter(const QString& s) const;

  long double lolim_ = 0;
  long double hilim_ = 0;
  mutable long double last_ = 0;
  bool inChange_ = false;
  TNumberFilter* filter_;
};

}  // namespace quor
