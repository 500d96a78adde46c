#include "widgets/MyEdits.h"

#include <QKeyEvent>
#include <QLocale>
#include <QValidator>

#include <cmath>
#include <functional>

namespace quor {

// Passes only the characters of a number, whatever brought them in (keys,
// paste, drop); the box's own texts pass as they are.
class TNumberFilter : public QValidator {
 public:
  TNumberFilter(QObject* parent, std::function<QString(const QString&)> filter)
      : QValidator(parent), filter_(std::move(filter)) {}

  State validate(QString& input, int& pos) const override {
    if (bypass) return Acceptable;
    QString kept = filter_(input);
    if (kept != input) {
      // The cursor keeps its place among the characters that stay.
      int before = static_cast<int>(filter_(input.left(pos)).size());
      input = kept;
      pos = std::min(before, static_cast<int>(input.size()));
    }
    return Acceptable;
  }

  bool bypass = false;

 private:
  std::function<QString(const QString&)> filter_;
};

namespace {

QChar DecimalSeparator() {
  QString d = QLocale().decimalPoint();
  return d.isEmpty() ? QChar('.') : d.front();
}

// Keeps digits, a "-" as the first character when allowed, and the other
// characters allowed.
QString FilterNumber(const QString& s, bool minus, const QString& others) {
  QString out;
  for (QChar c : s) {
    if (c.isDigit() && c.unicode() < 128) {
      out += c;
    } else if (c == '-') {
      if (minus && out.isEmpty()) out += c;
    } else if (others.contains(c)) {
      out += c;
    }
  }
  return out;
}

// Whether a typed key would bring in a character the filter drops; such a
// key is swallowed whole, leaving the selection as it was.
template <class Edit>
bool RefusesKey(const Edit* e, const QKeyEvent* event) {
  const QString typed = event->text();
  if (typed.isEmpty() || !typed.front().isPrint() || (event->modifiers() & Qt::ControlModifier)) return false;
  QString t = e->text();
  int from = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
  int len = e->hasSelectedText() ? static_cast<int>(e->selectedText().size()) : 0;
  t.replace(from, len, typed);
  return e->FilterText(t) != t;
}

// Sets a box's text without the typing filter.
template <class Edit>
void SetUnfiltered(Edit* e, TNumberFilter* f, const QString& text) {
  f->bypass = true;
  e->QLineEdit::setText(text);
  f->bypass = false;
}

}  // namespace

// ---- TIntegerEdit

TIntegerEdit::TIntegerEdit(QWidget* parent) : QLineEdit(parent) {
  filter_ = new TNumberFilter(this, [this](const QString& s) { return Filter(s); });
  setValidator(filter_);
  connect(this, &QLineEdit::textChanged, this, &TIntegerEdit::OnTextChanged);
}

QString TIntegerEdit::Filter(const QString& s) const { return FilterNumber(s, lolim_ < 0, QString()); }

void TIntegerEdit::keyPressEvent(QKeyEvent* event) {
  if (RefusesKey(this, event)) return event->accept();
  QLineEdit::keyPressEvent(event);
}

int32_t TIntegerEdit::value() const {
  const QString t = text();
  if (t.isEmpty()) return 0;
  bool ok = false;
  qlonglong v = t.toLongLong(&ok);
  if (ok && v >= INT32_MIN && v <= INT32_MAX) last_ = static_cast<int32_t>(v);
  return last_;
}

void TIntegerEdit::setValue(int32_t v) { SetText(QString::number(v)); }

void TIntegerEdit::SetText(const QString& t) { SetUnfiltered(this, filter_, t); }

void TIntegerEdit::setLolim(int32_t v) {
  if (v == lolim_) return;
  lolim_ = v;
  if (value() < lolim_) setValue(lolim_);
}

void TIntegerEdit::setHilim(int32_t v) {
  if (v == hilim_) return;
  hilim_ = v;
  if (value() > hilim_) setValue(hilim_);
}

void TIntegerEdit::OnTextChanged() {
  if (inChange_) return;
  // The change event stays back until the value is within the limits.
  inChange_ = true;
  const QString t = text();
  bool ok = false;
  int64_t v = t.toLongLong(&ok);
  if (!ok) {
    // More digits than 64 bits hold are beyond either limit; anything else
    // that is no number reads as the box reads it.
    bool digits = t.size() > 1 && FilterNumber(t, true, QString()) == t;
    v = digits ? (t.startsWith('-') ? INT64_MIN : INT64_MAX) : value();
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    last_ = static_cast<int32_t>(v);
  }
  if (v > hilim_) {
    v = hilim_;
    setValue(hilim_);
  }
  if (v < lolim_) setValue(lolim_);
  inChange_ = false;
  emit Changed();
}

// ---- TExtendedEdit

TExtendedEdit::TExtendedEdit(QWidget* parent) : QLineEdit(parent) {
  filter_ = new TNumberFilter(this, [this](const QString& s) { return Filter(s); });
  setValidator(filter_);
  connect(this, &QLineEdit::textChanged, this, &TExtendedEdit::OnTextChanged);
}

QString TExtendedEdit::Filter(const QString& s) const {
  QString others = QStringLiteral(".");
  others += DecimalSeparator();
  return FilterNumber(s, lolim_ < 0 || !HasLimits(), others);
}

long double TExtendedEdit::value() const {
  QString t = text();
  if (t.isEmpty()) return 0;
  const QChar sep = DecimalSeparator();
  for (QChar& c : t) {
    if (c == ',' || c == '.') c = sep;
  }
  bool ok = false;
  double v = QLocale().toDouble(t, &ok);
  if (ok && std::isfinite(v)) last_ = v;
  return last_;
}

void TExtendedEdit::setValue(long double v) {
  long double r = std::nearbyint(v * 100.0L) / 100.0L;
  QString s = QString::number(static_cast<double>(r), 'g', 15);
  s.replace('.', DecimalSeparator());
  SetText(s);
}

void TExtendedEdit::SetText(const QString& t) { SetUnfiltered(this, filter_, t); }

void TExtendedEdit::setLolim(long double v) {
  if (v == lolim_) return;
  lolim_ = v;
  if (HasLimits() && value() < lolim_) setValue(lolim_);
}

void TExtendedEdit::setHilim(long double v) {
  if (v == hilim_) return;
  hilim_ = v;
  if (HasLimits() && value() > hilim_) setValue(hilim_);
}

void TExtendedEdit::OnTextChanged() {
  if (inChange_) return;
  inChange_ = true;
  if (HasLimits()) {
    long double v = value();
    if (v > hilim_) {
      v = hilim_;
      setValue(hilim_);
    }
    if (v < lolim_) setValue(lolim_);
  }
  inChange_ = false;
  emit Changed();
}

void TExtendedEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (CallExitOnReturnKey) {
      QLineEdit::keyPressEvent(event);  // editingFinished
    } else {
      event->ignore();  // left to the dialog (its default button)
    }
    return;
  }
  if (RefusesKey(this, event)) return event->accept();
  QLineEdit::keyPressEvent(event);
}

}  // namespace quor
