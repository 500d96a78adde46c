// The numeric edit boxes of every dialog: TIntegerEdit for whole numbers and
// TExtendedEdit for real numbers. Both take only the characters of a number
// (typed, pasted or dropped alike), keep their value within lolim..hilim and
// signal Changed once per change, after the value was put within the limits.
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

  // The text as a decimal number; 0 for an empty text, the last value read
  // for a text that is no number ("-").
  int32_t value() const;
  void setValue(int32_t v);
  int32_t lolim() const { return lolim_; }
  int32_t hilim() const { return hilim_; }
  // A value outside the new limit is moved to it.
  void setLolim(int32_t v);
  void setHilim(int32_t v);
  // Sets the text as a program does, without the typing filter.
  void SetText(const QString& text);
  // What the typing filter keeps of a text.
  QString FilterText(const QString& s) const { return Filter(s); }

 signals:
  void Changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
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
  // separator; a text that is no number gives the last value read.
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
  QString FilterText(const QString& s) const { return Filter(s); }

  // Enter ends the editing (editingFinished) only when set.
  bool CallExitOnReturnKey = false;

 signals:
  void Changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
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
