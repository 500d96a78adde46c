#include "shell/views/LearnChordView.h"

#include "notation/LearnChordDia.h"

namespace quor {

TLearnChordView::TLearnChordView() : dialog_(std::make_unique<TLearnChordDia>()) {}

TLearnChordView::~TLearnChordView() = default;

}  // namespace quor
