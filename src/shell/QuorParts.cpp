// The controller's current part: which part the editors work on, and
// stepping between the parts of the editor windows.
#include "files/FileServices.h"
#include "files/Sequence_D.h"
#include "shell/QuorCEO.h"
#include "song/PartDataUnit.h"

namespace quor {

namespace {

// Within one run the stored sources name the collections and instruments
// as they are loaded: the stored word stands.
class TStoredSoundResolver final : public IPartSoundResolver {
 public:
  int32_t ResolvePartSound(int32_t, const TProgramSourceBlock& block, const TCollectionRefs&) override {
    return block.ProgramWord();
  }
};

}  // namespace

IPartSoundResolver* TQuorMan::SoundResolver() {
  if (!SoundResolver_) SoundResolver_ = std::make_unique<TStoredSoundResolver>();
  return SoundResolver_.get();
}

bool TQuorMan::CurrentPart(int32_t& part) const {
  part = -1;
  switch (ActiveEditorWindow()) {
    case TEditor::Notation:
      part = notation_->CurrentPart();
      break;
    case TEditor::Arrange:
      part = arrangePage_->ActivePart();
      break;
    default:
      break;
  }
  return part >= 0 && Song && Song->Parts && Song->Parts->FindPart(part);
}

void TQuorMan::SyncCurrentPart(TEditor editor) {
  if (!Song || editor == TEditor::None) return;
  const int32_t shown = notation_ ? notation_->CurrentPart() : -1;
  const int32_t active = arrangePage_ ? arrangePage_->ActivePart() : -1;
  if (shown != active) SetCurrentPartFrom(editor);
}

void TQuorMan::SetCurrentPartFrom(TEditor editor) {
  if (editor == TEditor::Notation && notation_) {
    LastEditorForm = notation_->MenuWindow() ? static_cast<void*>(notation_->MenuWindow()) : notation_.get();
  } else if (editor == TEditor::Arrange && arrangePage_) {
    LastEditorForm = arrangePage_.get();
  }
  int32_t part = -1;
  if (editor == TEditor::Arrange && arrangePage_)
    part = arrangePage_->ActivePart();
  else if (notation_)
    part = notation_->CurrentPart();
  const TSinglePartData* data = Song && Song->Parts && part >= 0 ? Song->Parts->FindPart(part) : nullptr;
  CurrentPartIsMidi = data && data->Kind == kPartMidi;
}

void TQuorMan::StepPart(bool up) {
  if (!Song) return;
  switch (ActiveEditorWindow()) {
    case TEditor::Notation: {
      const int32_t staff = notation_->StaffOfPart(notation_->CurrentPart());
      if (staff >= 0) notation_->SetCurrentStaff(up ? staff - 1 : staff + 1);
      break;
    }
    case TEditor::Arrange: {
      const int32_t index = arrangePage_->ActiveTrackIndex();
      if (index < 0) break;
      if (up && index > 0) arrangePage_->ActivateTrackAt(index - 1);
      if (!up && index + 1 < arrangePage_->TrackCount()) arrangePage_->ActivateTrackAt(index + 1);
      break;
    }
    default:
      break;
  }
}

void TQuorMan::GotoPart(int32_t index) {
  if (!Song || index < 0) return;
  switch (ActiveEditorWindow()) {
    case TEditor::Notation:
      notation_->SetCurrentStaff(index);
      break;
    case TEditor::Arrange:
      if (index < arrangePage_->TrackCount()) arrangePage_->ActivateTrackAt(index);
      break;
    default:
      break;
  }
}

}  // namespace quor
