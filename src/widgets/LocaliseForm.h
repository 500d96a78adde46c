// Texts of a form from the language table: captions, hints and list items
// of its controls and actions found by object name, and the form's font
// from a text of the table.
#pragma once
#include <string>
#include <vector>

class QWidget;

namespace quor {

struct TLocalText {
  std::string Object;      // object name; empty for the form itself (its title)
  int Caption = 0;         // text number, 0 to leave it
  int Hint = 0;            // text number of the tool tip, 0 to leave it
  std::vector<int> Items;  // one text per list item (combo and list boxes, tab bars, radio groups)
};

// Sets the texts of form's controls, actions and menus from language table
// table (1 or 2; the forms' texts are in table 2); and, when fontText is
// not 0, the form's font face from that text of table 2 (the language's
// character set needs nothing further: texts are Unicode). Objects that
// are not found and items beyond a list's length are left as they are.
void LocaliseForm(QWidget* form, const std::vector<TLocalText>& texts, int fontText = 0, int table = 2);

}  // namespace quor
