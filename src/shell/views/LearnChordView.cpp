/*
 * Creates the learn-chords dialog together with the view and offers it as the menu window.
 */
#include "shell/views/LearnChordView.h"

#include "notation/LearnChordDia.h"

namespace quor {

TLearnChordView::TLearnChordView() : dialog_(std::make_unique<TLearnChordDia>()) {}

TLearnChordView::~TLearnChordView() = default;

QWidget* TLearnChordView::MenuWindow() const { return dialog_.get(); }

}  // namespace quor
