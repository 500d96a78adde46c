// The render-to-disk dialog: the whole song or a range of bars (counted
// from 1), a tail in seconds, the sample format and the target file; OK
// renders the mixer output into the WAV file with the progress shown, Cancel
// stops a render after its current block. The page about turning the WAV
// file into an MP3 file opens from the program folder.
#pragma once
#include <QDialog>

#include <filesystem>
#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace quor {

class IMixdownPlayer;
class Museq_A;
class TAudioDumper;
class TQuorPlayer;

class TDumpToDiskDialog final : public QDialog {
 public:
  explicit TDumpToDiskDialog(TQuorPlayer& player, QWidget* parent = nullptr);
  ~TDumpToDiskDialog() override;

  // The song the next render renders.
  void InitForAction(Museq_A* song);
  TAudioDumper& Dumper() { return *dumper_; }
  // The page about MP3 files in the program folder.
  static std::filesystem::path Mp3InfoPage();
  // Opens a page (the desktop's viewer; tests replace it).
  std::function<bool(const std::filesystem::path& page)> OpenPage;

  QCheckBox* RangeAll = nullptr;
  QSpinBox* FrombarItem = nullptr;
  QSpinBox* ToBarItem = nullptr;
  QSpinBox* TailtimeItem = nullptr;
  QRadioButton* BitFormat[3] = {};
  QLabel* FileNameItem = nullptr;
  QPushButton* FileDlgButton = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
  QPushButton* Mp3CreationInfo = nullptr;

 private:
  void FormCreate();
  void BitFormatClick(int index);
  void RangeAllClick();
  void FileDlgButtonClick();
  void OKButtonClick();
  void CancelButtonClick();
  void Mp3CreationInfoClick();

  std::unique_ptr<IMixdownPlayer> player_;
  std::unique_ptr<TAudioDumper> dumper_;
  QButtonGroup* formats_ = nullptr;
  std::filesystem::path file_;
};

}  // namespace quor
