/*
 * Puts numbered language texts on a form's controls, actions and menus. LocaliseForm indexes the
 * object tree by name once, finds each entry's object in that index and hands the texts to
 * SetCaption, SetHint and SetItems, which choose the setter by the object's Qt class. The form's
 * font is set last, and nothing is kept between calls.
 */
#include "widgets/LocaliseForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include "base/LangTable.h"
#include "platform/GdiFonts.h"

namespace quor {

namespace {

// Menus, buttons, labels and group boxes are widgets too, so the general QWidget test has to come
// last. It sets a title on the form, even when that is embedded in another window, and on real
// windows; other plain child widgets are left alone.
void SetCaption(QObject* o, const QString& text, bool isForm) {
  if (auto* a = qobject_cast<QAction*>(o)) return a->setText(text);
  if (auto* m = qobject_cast<QMenu*>(o)) return m->setTitle(text);
  if (auto* b = qobject_cast<QAbstractButton*>(o)) return b->setText(text);
  if (auto* l = qobject_cast<QLabel*>(o)) return l->setText(text);
  if (auto* g = qobject_cast<QGroupBox*>(o)) return g->setTitle(text);
  if (auto* w = qobject_cast<QWidget*>(o); w && (isForm || w->isWindow())) return w->setWindowTitle(text);
}

void SetHint(QObject* o, const QString& text) {
  if (auto* a = qobject_cast<QAction*>(o)) {
    a->setToolTip(text);
    a->setStatusTip(text);
  } else if (auto* w = qobject_cast<QWidget*>(o)) {
    w->setToolTip(text);
  }
}

void SetItems(QObject* o, const std::vector<QString>& items) {
  const int n = static_cast<int>(items.size());
  if (auto* c = qobject_cast<QComboBox*>(o)) {
    // The shorter of the list and the texts sets the end: three texts for a box of two entries
    // change both entries and leave the third text unused.
    for (int i = 0; i < n && i < c->count(); ++i) c->setItemText(i, items[i]);
  } else if (auto* l = qobject_cast<QListWidget*>(o)) {
    for (int i = 0; i < n && i < l->count(); ++i) l->item(i)->setText(items[i]);
  } else if (auto* t = qobject_cast<QTabWidget*>(o)) {
    for (int i = 0; i < n && i < t->count(); ++i) t->setTabText(i, items[i]);
  } else if (auto* b = qobject_cast<QTabBar*>(o)) {
    for (int i = 0; i < n && i < b->count(); ++i) b->setTabText(i, items[i]);
  } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
    // A radio group: its buttons in their order.
    auto buttons = g->findChildren<QRadioButton*>();
    for (int i = 0; i < n && i < buttons.size(); ++i) buttons[i]->setText(items[i]);
  }
}

// The object findChild would answer for each name (a parent's own children
// before those of its children, the first of a name winning), found in one
// walk of the tree instead of one walk per text.
void IndexChildren(const QObject* parent, QHash<QString, QObject*>& index) {
  const QObjectList& children = parent->children();
  for (QObject* c : children)
    if (!index.contains(c->objectName())) index.insert(c->objectName(), c);
  for (QObject* c : children) IndexChildren(c, index);
}

}  // namespace

void LocaliseForm(QWidget* form, const std::vector<TLocalText>& texts, int fontText, int table) {
  if (!form) return;
  auto text = [table](int n) {
    return QString::fromStdString(table == 1 ? LanguageTable().Text1(n) : LanguageTable().Text2(n));
  };
  QHash<QString, QObject*> index;
  IndexChildren(form, index);
  for (const TLocalText& t : texts) {
    QObject* o = t.Object.empty() ? form : index.value(QString::fromStdString(t.Object));
    if (!o) continue;
    if (t.Caption) SetCaption(o, text(t.Caption), o == form);
    if (t.Hint) SetHint(o, text(t.Hint));
    if (!t.Items.empty()) {
      std::vector<QString> items;
      for (int n : t.Items) items.push_back(text(n));
      SetItems(o, items);
    }
  }
  if (fontText) {
    std::string face = LanguageTable().Text2(fontText);
    // An empty or single-blank face leaves the form's font as it is.
    if (!face.empty() && face != " ") {
      // Starting from the form's present font keeps its size and style; just the family changes.
      QFont f = form->font();
      f.setFamily(QString::fromStdString(SubstituteFace(face)));
      form->setFont(f);
    }
  }
}

}  // namespace quor
