// Small building blocks of the mixer: the image-backed name label of
// channels, parts, buffers and automation items, the panel of a mix group
// with its rounded frame, and the group's instrument label.
#pragma once
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "engine/CrossOverGate.h"
#include "engine/MixerDefineStructs.h"

namespace quor::windows {

// Fills dest with copies of source's rectangle of the image: left to right
// when both are equally high, else top to bottom; the last copy is cut.
void TileBitmapRect(const QRect& dest, const QRect& source, QPainter& destCanvas, const QPixmap& sourceImage);

// "MixNameLabel.bmp", loaded with the strips' images (StartMixerControls);
// null when missing.
const QPixmap& MixNameLabelBmp();

// A label painted over the name image: 16-pixel caps at both ends, the
// image's middle tiled between them, the text inset 5 pixels.
class TMixerLabel : public QWidget {
 public:
  explicit TMixerLabel(QWidget* parent = nullptr);
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);
  // Horizontal and vertical placement (centred both ways at first).
  Qt::Alignment Alignment() const { return alignment_; }
  void SetAlignment(Qt::Alignment a);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool on);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  std::string text_;
  Qt::Alignment alignment_ = Qt::AlignHCenter | Qt::AlignVCenter;
  bool wordWrap_ = false;
};

// The name label of a part, a channel strip, a buffer or an automation item.
class namelabeltyp : public TMixerLabel, public quor::TMixerLabel {
 public:
  explicit namelabeltyp(QWidget* parent = nullptr) : windows::TMixerLabel(parent) {}
  void SetCaption(const std::string& caption) override { SetText(caption); }
  void SetVisible(bool visible) override { setVisible(visible); }
  void Hide() override { hide(); }
  void SetPanel(TMixerPanel* panel) override;
};

// A name label 66 wide showing text, with the parent given (none for none).
std::unique_ptr<namelabeltyp> CreateTrackNameLabel(QWidget* parent, const std::string& text);
// The factory the crossover gate's automation items take their labels from.
std::function<std::unique_ptr<quor::TMixerLabel>(const std::string&)> MixerLabelFactory();

// A shape that reports its resizing.
class TThisShape : public QWidget {
 public:
  explicit TThisShape(QWidget* parent);
  QColor Pen = Qt::black;
  QColor Brush = Qt::white;
  bool ClearBrush = false;
  std::function<void(TThisShape* sender)> OnResize;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
};

// The group's instrument (port device) label.
class TEffectdispTyp : public QLabel {
 public:
  explicit TEffectdispTyp(QWidget* parent);
  std::function<void(TEffectdispTyp* sender)> OnClick;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
};

// A plain panel (the global buffers' panel).
class TMixItemGroupPanel : public QWidget, public quor::TMixerPanel {
 public:
  explicit TMixItemGroupPanel(QWidget* parent = nullptr);
  // Strips and labels belong to the mixer definition's items, which free
  // them: they are let go of here rather than deleted with the panel.
  ~TMixItemGroupPanel() override;
  void Hide() override { hide(); }
  void SetPanel(TMixerPanel* panel) override;
};

// A mix group's panel: the rounded frame across its top, the inner frame
// and the instrument label following the frame.
class TBasePanelTyp : public TMixItemGroupPanel {
 public:
  explicit TBasePanelTyp(QWidget* parent = nullptr);
  TThisShape* frame = nullptr;
  TThisShape* innerframe = nullptr;
  TEffectdispTyp* InstDisp = nullptr;
  // The frame's resize handler.
  void OnResizeProc(TThisShape* sender);

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

}  // namespace quor::windows
