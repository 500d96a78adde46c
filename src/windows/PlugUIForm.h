// A plug-in's editor window: the program strip (program field, program
// button, file menu, rename box) and the editor area below it, which holds
// the plug-in's own editor (an X11 child window) or the generic editor.
#pragma once
#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>

#include "instruments/PlugShellImpl.h"

class QComboBox;
class QLineEdit;
class QMenu;
class QSlider;
class QTimer;
class QToolButton;

namespace quor::windows {

// A static text that reports clicks and double clicks.
class TClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  std::function<void()> OnClick, OnDoubleClick;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class TPlugUIForm : public QWidget, public quor::TPlugUIForm {
 public:
  static constexpr int kStripHeight = 20;
  static constexpr int kIdleMs = 40;

  TPlugUIForm(QWidget* owner, TPlugUIFormEvents events, std::string lastFolder);

  // quor::TPlugUIForm
  void SetClientSize(int width, int height) override;
  void SetCaption(const std::string& caption) override;
  void ShowOrRaise() override;
  int StripHeight() const override { return kStripHeight; }
  int FileFieldRight() const override;
  void SetPanelSize(int width, int height) override;
  uintptr_t PanelWindow() override;
  void SetProgramText(const std::string& text) override;
  void BuildGenericEditor(const std::vector<std::string>& parameterNames) override;
  void FreeGenericEditor() override;
  bool HasParamBar() const override { return ParamBar != nullptr; }
  int SelectedParameter() const override;
  int ParamBarPosition() const override;
  void SetParamBarPosition(int position) override;
  void SetValueText(const std::string& text) override;
  void ClearProgramMenu() override;
  void AddProgramMenuItem(const std::string& name, int32_t tag) override;
  void PopupProgramMenu(int x, int y) override;
  void Release() override;

  // The handlers of the strip and the file menu.
  void FileFieldClick();
  void ProgButtonClick();
  void ProgFieldDblClick();
  void LoadClick(bool bank);
  void SaveClick(bool bank);
  const std::string& LastFolder() const { return lastFolder_; }

  QWidget* ProgSelPanel;
  TClickLabel* ProgField;
  QToolButton* ProgButton;
  TClickLabel* FileField;
  QLineEdit* PresetNaming;
  QWidget* EffUIPanel;
  QMenu* PopupMenu1;
  QMenu* LoadSaveMenu;
  QLabel* LbL = nullptr;
  QSlider* ParamBar = nullptr;
  QComboBox* ParamBox = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Runs a handler from a copy, so a handler that releases the form (and
  // with it the events) never runs on in a destroyed function.
  static void Fire(const std::function<void()>& f) {
    if (auto copy = f) copy();
  }
  void LayOutGenericEditor();
  void LoadOrSave(bool bank, bool load);

  TPlugUIFormEvents events_;
  std::string lastFolder_;
  QTimer* idle_;
  bool centred_ = false;
};

}  // namespace quor::windows
