// The controller transform dialog: a level shift, an expansion away from
// the mean or a compression towards it of the selected events of one
// controller (and its selected initial values), with a warning when values
// would leave the controller's range.
#pragma once
#include <QDialog>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/BigSet.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace quor {

class IArrangeState;
class Museq_D;
class TExtendedEdit;
class TIntegerEdit;
class TControlInstanceCollection;

class TControllerTransDialogs : public QDialog {
 public:
  explicit TControllerTransDialogs(QWidget* parent = nullptr);
  ~TControllerTransDialogs() override;

  void SetCommon(IArrangeState* common) { Common = common; }
  // 1 level shift, 2 expand, 3 compress; other kinds do nothing.
  void ShowTransform(int32_t kind);
  void ControlSelectedListChange();
  void OkClick();
  int32_t Operation() const { return operation_; }
  int32_t Lower() const { return lower_; }
  int32_t Upper() const { return upper_; }

  QComboBox* ControlSelectedList = nullptr;
  QWidget* LevelShiftPanel = nullptr;
  TIntegerEdit* NumberOfUnits = nullptr;
  QCheckBox* ByPercentage = nullptr;
  QWidget* ExpandPanel = nullptr;
  TExtendedEdit* ExpandFactor = nullptr;
  QWidget* CompressPanel = nullptr;
  TExtendedEdit* Compressfactor = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Museq_D* Song() const;
  // The rule of the chosen controller and operation over the marked values:
  // the dry run (store False) answers whether every value stays in range;
  // with store the values are written back clamped.
  bool RunRule(double x, bool store);
  bool TempoRule(double x, bool store);
  bool GlobalRule(double x, bool store);
  bool PerPartRule(double x, bool store);

  IArrangeState* Common = nullptr;
  int32_t kind_ = 0;
  int32_t operation_ = 2;
  int32_t type_ = -1;
  int32_t number_ = -1;
  int32_t lower_ = 0;
  int32_t upper_ = 127;
  double Mean = 0;
  // Of the last marking.
  TBigSet parts_{64};
  int32_t first_ = -1;
  int32_t last_ = -1;
  std::vector<std::pair<int32_t, int32_t>> offered_;
};

}  // namespace quor
