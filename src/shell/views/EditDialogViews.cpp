/*
 * Runs the paste special and insert/remove bars dialogs for the controller.
 */
#include "shell/views/EditDialogViews.h"

#include "notation/InsRemBarsDia.h"
#include "notation/SpecialPasteDia.h"

namespace quor {

TPasteSpecialView::TPasteSpecialView() : dialog_(std::make_unique<TSpecialPasteDia>()) {}

TPasteSpecialView::~TPasteSpecialView() = default;

bool TPasteSpecialView::Execute(Museq_D& song, Tclipstruc& clip, int32_t currentBar, int32_t targetPart,
                                const std::function<int32_t(int32_t)>& partToRow,
                                const std::function<int32_t(int32_t)>& rowToPart, IPartSoundResolver* resolver,
                                bool& fontsChanged, TBigSet& newWaves, TBigSet& newRegions) {
  // The dialog takes the two mappings the other way round, row to part first.
  const bool ok = dialog_->Execute(song, clip, newWaves, newRegions, "", rowToPart, partToRow, currentBar, targetPart,
                                   resolver);
  // Read whatever the outcome, so the caller also learns of changed fonts when the result is
  // false.
  fontsChanged = dialog_->FontsChanged();
  return ok && dialog_->Pasted();
}

void TInsertRemoveBarsView::RunInsertRemoveBars(Museq_D& song, const std::string& text) {
  // The qualifier picks the free function; the bare name would find this method and call it again
  // without end.
  quor::RunInsertRemoveBars(song, text);
}

}  // namespace quor
