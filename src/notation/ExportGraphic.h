// The graphics export dialog: a rectangle of the notation page, typed here
// in the distance unit or drawn with a band on the page, exported as an
// enhanced metafile to the clipboard or an ".emf" file, at screen or
// printer resolution. A tool window over the notation window; the page
// shows the rectangle's frame while the dialog is open.
#pragma once
#include <QDialog>
#include <QRect>

#include <cstdint>

class QPushButton;
class QRadioButton;

namespace quor {

class TExtendedEdit;
class TNotationDeskTop;

// The crop rectangle, inches from the top-left of the printable area; it
// outlives the dialog.
struct TExportCropRect {
  double Left = 0, Top = 0, Width = 0, Height = 0;
};
inline TExportCropRect ExportCropRect;

class TExportGraphics : public QDialog {
 public:
  explicit TExportGraphics(TNotationDeskTop& window);
  ~TExportGraphics() override;

  // From a band on the page (inches).
  void SetCropRect(double left, double top, double right, double bottom);
  // The crop rectangle in 0.01 mm (left, top, right, bottom).
  static QRect CropRectMM();
  void FullPageClick();
  void OkButtonClick();

  // 0 clipboard, 1 file; 0 screen, 1 print.
  int32_t Destination() const;
  void SetDestination(int32_t index);
  int32_t Resolution() const;
  void SetResolution(int32_t index);
  TExtendedEdit& CropLeft() { return *left_; }
  TExtendedEdit& CropTop() { return *top_; }
  TExtendedEdit& CropWidth() { return *width_; }
  TExtendedEdit& CropHeight() { return *height_; }
  QPushButton& FullPage() { return *fullPage_; }
  QPushButton& OkButton() { return *ok_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CropRectChange(TExtendedEdit* edit);
  void ShowCropRect();

  TNotationDeskTop& window_;
  uint8_t guard_ = 0;
  QRadioButton* clipboard_ = nullptr;
  QRadioButton* file_ = nullptr;
  QRadioButton* screen_ = nullptr;
  QRadioButton* print_ = nullptr;
  TExtendedEdit* left_ = nullptr;
  TExtendedEdit* top_ = nullptr;
  TExtendedEdit* height_ = nullptr;
  TExtendedEdit* width_ = nullptr;
  QPushButton* fullPage_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace quor
