// The controller's paste special and insert/remove bars views over the
// real dialogs.
#pragma once
#include <memory>

#include "shell/ControllerViews.h"

namespace quor {

class TSpecialPasteDia;

class TPasteSpecialView final : public IPasteSpecialView {
 public:
  TPasteSpecialView();
  // Defined in the source file, where TSpecialPasteDia is complete; the unique_ptr cannot delete a
  // type that is only declared.
  ~TPasteSpecialView() override;
  // True needs both a successful run of the dialog and an actual paste.
  bool Execute(Museq_D& song, Tclipstruc& clip, int32_t currentBar, int32_t targetPart,
               const std::function<int32_t(int32_t)>& partToRow, const std::function<int32_t(int32_t)>& rowToPart,
               IPartSoundResolver* resolver, bool& fontsChanged, TBigSet& newWaves, TBigSet& newRegions) override;
  TSpecialPasteDia& Dialog() { return *dialog_; }

 private:
  std::unique_ptr<TSpecialPasteDia> dialog_;
};

// Keeps no dialog between calls, unlike the paste view.
class TInsertRemoveBarsView final : public IInsertRemoveBarsView {
 public:
  void RunInsertRemoveBars(Museq_D& song, const std::string& text) override;
};

}  // namespace quor
