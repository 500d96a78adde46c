/*
 * Turns a mixer definition into Qt widgets and places them in the mixer window. BuildStrips makes
 * the controls and stores them in the definition, then FillEffectLists parents the free-standing
 * ones to the window and fills the effect lists. After that LayoutHorizontal sets the groups side
 * by side, or LayoutByTracks stacks them along the row records that CollectChannelPositions leaves
 * in the gate. The gate supplies the heights of those records, the layout turns them into tops,
 * and the gate is then asked to apply them. Both layouts leave their lower edge in the
 * definition's LayoutBottom.
 */
#include "windows/MixerStrips.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/CrossOverGate.h"

namespace quor::windows {

namespace {

// An empty pointer, or a panel that is no widget, gives null, so callers need a single check.
QWidget* W(const std::unique_ptr<TMixerPanel>& p) { return dynamic_cast<QWidget*>(p.get()); }

// The same cast for owners of other types; for a unique_ptr<TMixerPanel> overload resolution
// prefers the plain function above.
template <class T>
QWidget* W(const std::unique_ptr<T>& p) {
  return dynamic_cast<QWidget*>(p.get());
}

int32_t HorizChanHeight() { return MixerImages().HorizChan.height(); }
int32_t VerticChanWidth() { return MixerImages().VerticChan.width(); }
int32_t BusBufferWidth() { return MixerImages().BusBuffer.width(); }
int32_t BusBufferHeight() { return MixerImages().BusBuffer.height(); }
int32_t IOElemHeight() { return MixerImages().IOElem.height(); }

// The fader of a buffer strip from its node's level.
void ShowBufferLevel(TMixBuf& buffer, TBusBufControl& strip, const TMixerStripServices& s) {
  // A level of 0.5 gives 63.5 and shows as 64, 1.2 is capped at 127 and a negative one shows as 0.
  // Without a live node, a service or a finite answer the fader keeps its position.
  double level = 0;
  if (buffer.LiveNode && s.BusLevel && s.BusLevel(buffer.LiveNode, level) && std::isfinite(level))
    strip.SetFaderValueQuiet(static_cast<int32_t>(std::min(std::nearbyint(std::max(level, 0.0) * 127.0), 127.0)));
}

std::unique_ptr<TBusBufControl> NewBufferStrip(const TMixerStripServices& s) {
  // 70 pixels is two less than kBufferColumnWidth, which leaves the gap between neighbouring
  // buffer columns. The window's handlers are wired before the caller sets caption and level.
  auto strip = std::make_unique<TBusBufControl>(s.Mixer);
  strip->resize(70, strip->height());
  if (s.WireBufferStrip) s.WireBufferStrip(strip.get());
  return strip;
}

void Place(QWidget* w, int32_t x, int32_t y) {
  if (w) w->move(x, y);
}

// Callers dereference FindByKey for the same guid without a check of their own, so true must mean
// that the item exists.
bool HasAutomationRow(const TCrossOverGate& gate, const TGuid& guid) {
  const TAutoMxItemRep* item = gate.AutomationItems.FindByKey(guid);
  return item && item->HasPChannel();
}

}  // namespace

// The definition hands out const controls but the layouts move them, hence the const_cast. Null
// stays null through the dynamic_cast.
QWidget* WidgetOf(const quor::TMixerControl* control) {
  return dynamic_cast<QWidget*>(const_cast<quor::TMixerControl*>(control));
}

TGroupPanel::TGroupPanel(QWidget* parent, int32_t groupIndex) : TBasePanelTyp(parent), groupIndex_(groupIndex) {}

TGroupPanel::~TGroupPanel() {
  // The label belongs to the panel, unlike the strips the base lets go of.
  const QObjectList children = this->children();
  // The loop runs over a copy of the child list, because deleting a label takes it out of the
  // panel's own list.
  for (QObject* child : children)
    if (auto* label = dynamic_cast<TInstrumentLabel*>(child)) delete label;
}

// Both indexes are shown counting from one: (0, 2) gives "SndA 1, 3". An index of -1, meaning not
// found, therefore prints as 0.
std::string SendLineText(int32_t auxIndex, int32_t portIndex) {
  char text[48];
  std::snprintf(text, sizeof text, "SndA %d, %d", auxIndex + 1, portIndex + 1);
  return text;
}

// ---- building ----

void BuildStrips(TMixerDef& def, const TMixerStripServices& s, bool tallStrips) {
  // Aux captions count from one in list order, the same order FillList uses for send lines, so the
  // strip "Aux 2" is the one a line "SndA 2, ..." refers to.
  for (int i = 0; i < def.MixBuffers.Count(); ++i) {
    TMixBuf* b = def.MixBuffers[i];
    auto strip = NewBufferStrip(s);
    strip->SetCaption("Aux " + std::to_string(i + 1));
    ShowBufferLevel(*b, *strip, s);
    b->Strip = std::move(strip);
    b->Panel = std::make_unique<TMixItemGroupPanel>(s.Mixer);
  }
  for (int gi = 0; gi < def.Groups.Count(); ++gi) {
    Tmxgrp* g = def.Groups[gi];
    auto panel = std::make_unique<TGroupPanel>(s.Mixer, gi);
    // Only channels of a group on the default port get their input enabled and are asked whether
    // they host a plug-in.
    const bool sampler = IsDefaultPortGuid(g->Port.PortGuid);
    for (Tpchanctrl* c : g->Channels) {
      // A channel strip that already exists is kept and set up again, whereas panels, labels,
      // buffer strips and bus strips are made anew on each call.
      if (!c->Strip) c->Strip = std::make_unique<TChanControl>(nullptr);
      auto* strip = dynamic_cast<TChanControl*>(c->Strip.get());
      if (strip) {
        strip->SetLayout(tallStrips ? 1 : 0);
        strip->SetInputEnabled(sampler);
        // The id is the channel's own Index and not its place in the group; the row records use
        // the same number to find the channel again.
        strip->SetStripId(c->Index);
        strip->setProperty("quorTag", c->Index);
        if (s.WireChannelStrip) s.WireChannelStrip(strip);
      }
      c->AttachToPanel(panel.get(), g);
      if (strip) {
        // Qt makes a widget invisible when it gets a new parent, so showing comes after
        // AttachToPanel.
        strip->show();
        // Node kind 2 stands for the sampler hosting a plug-in; without the service the mark stays
        // 0.
        const bool hostsPlugIn = sampler && s.ChannelNodeKind && s.ChannelNodeKind(c->Index) == 2;
        strip->SetDeviceMark(hostsPlugIn ? 1 : 0);
      }
    }
    // The panel is parent and owner of the label and deletes it in its destructor; the group keeps
    // only a pointer to it.
    auto* label = new TInstrumentLabel(panel.get());
    label->setFont(QFont());
    label->setGeometry(4, 1, 64, label->height());
    label->setText(QString::fromStdString(s.PortName ? s.PortName(g->Port.PortGuid) : std::string()));
    if (s.WireInstrumentLabel) s.WireInstrumentLabel(label);
    label->show();
    g->InstrumentLabel = label;
    // The move empties the local pointer, so everything that needs panel.get() has to come before
    // it. A panel the group held until now is destroyed here, after the channels were attached to
    // the new one.
    g->Panel = std::move(panel);
    for (TMixBuf* b : g->Buffers) {
      auto strip = NewBufferStrip(s);
      // A live send source lends its current name; otherwise the name stored in the definition is
      // shown.
      strip->SetCaption(b->LiveNode && s.SendSourceName ? s.SendSourceName(b->LiveNode) : b->Name);
      ShowBufferLevel(*b, *strip, s);
      b->Strip = std::move(strip);
    }
  }
  for (int a = 0; a < def.MainInputs.Count(); ++a) {
    TMainIOBus* bus = def.MainInputs[a];
    auto strip = std::make_unique<TMainIOBusControl>(s.Mixer);
    strip->SetUpperText(bus->UpperText);
    strip->SetLowerText(bus->LowerText);
    char caption[32];
    // Each input bus covers a pair of channels counted from zero: bus 0 reads "0 - 1", bus 2 reads
    // "4 - 5".
    std::snprintf(caption, sizeof caption, "%d - %d", 2 * a, 2 * a + 1);
    strip->SetCaption(caption);
    bus->Strip = std::move(strip);
  }
  for (int i = 0; i < def.MainOutputs.Count(); ++i) {
    TMainIOBus* bus = def.MainOutputs[i];
    auto strip = std::make_unique<TMainIOBusControl>(s.Mixer);
    strip->SetUpperText(bus->UpperText);
    strip->SetLowerText(bus->LowerText);
    // Outputs are lettered instead: index 0 is "A", index 3 is "D".
    strip->SetCaption(std::string(1, static_cast<char>('A' + i)));
    bus->Strip = std::move(strip);
  }
}

// ---- effect lists ----

namespace {

// Builds one line for each effect, in chain order, and hands all of them over at once. A control
// without a TStripEffectList is left alone.
void FillList(const TMixerDef& def, const TEffectList& effects, const quor::TMixerControl* listControl,
              const TMixerStripServices& s) {
  auto* list = dynamic_cast<TStripEffectList*>(const_cast<quor::TMixerControl*>(listControl));
  if (!list) return;
  std::vector<std::string> names;  // first effect first; the list shows the last on top
  for (TEffect* e : effects) {
    std::string name;
    if (e->IsSend()) {
      // The send's target is looked up by pointer among the aux buffers. A target that is not
      // there leaves -1, shown as aux 0.
      int32_t aux = -1;
      for (int i = 0; i < def.MixBuffers.Count(); ++i)
        if (def.MixBuffers[i] == e->SendTarget) aux = i;
      const int32_t port = s.PlugInPortIndex ? s.PlugInPortIndex(e->LiveNode) : -1;
      name = SendLineText(aux, port);
      // The plug-in's port gets the same text as the list line, so both name the send alike.
      if (e->LiveNode && s.SetPlugInPortName) s.SetPlugInPortName(e->LiveNode, name);
    } else if (s.PlugInName) {
      name = s.PlugInName(e->Header.ClassGuid);
    }
    // A nameless effect still takes a line, which keeps line positions in step with effect
    // indexes.
    if (name.empty()) name = "XXXX";
    names.push_back(std::move(name));
  }
  list->ShowEffectChain(names);
}

void ParentToMixer(const quor::TMixerControl* control, QWidget* mixer) {
  if (QWidget* w = WidgetOf(control)) {
    // setParent hides the widget, so it has to be shown again afterwards.
    w->setParent(mixer);
    w->show();
  }
}

}  // namespace

void FillEffectLists(TMixerDef& def, const TMixerStripServices& s) {
  // Channel strips are not parented here, since BuildStrips already attached them to their group's
  // panel. Aux panels are left out too; LayoutByTracks parents those it uses.
  for (Tmxgrp* g : def.Groups) {
    ParentToMixer(g->Panel.get(), s.Mixer);
    for (TMixBuf* b : g->Buffers) ParentToMixer(b->Strip.get(), s.Mixer);
  }
  for (TMixBuf* b : def.MixBuffers) ParentToMixer(b->Strip.get(), s.Mixer);
  for (TMainIOBusList* list : {&def.MainInputs, &def.MainOutputs})
    for (TMainIOBus* bus : *list) ParentToMixer(bus->Strip.get(), s.Mixer);

  for (Tmxgrp* g : def.Groups) {
    for (Tpchanctrl* c : g->Channels)
      if (c->Strip) FillList(def, c->Effects, c->Strip->EffectList(), s);
    for (TMixBuf* b : g->Buffers)
      if (b->Strip) FillList(def, b->Effects, b->Strip->EffectList(), s);
  }
  for (TMixBuf* b : def.MixBuffers)
    if (b->Strip) FillList(def, b->Effects, b->Strip->EffectList(), s);
}

// ---- row records ----

void CollectChannelPositions(const TMixerDef& def, TCrossOverGate& gate) {
  // Records are added group by group and the aux buffers last, so records of one group lie next to
  // each other. LayoutByTracks relies on that when it walks them in runs.
  auto positions = std::make_unique<TChanPositions>();
  for (int gi = 0; gi < def.Groups.Count(); ++gi) {
    const Tmxgrp* g = def.Groups[gi];
    int32_t row = 0;
    for (const Tpchanctrl* c : g->Channels) {
      int32_t item = 0;
      for (const auto& part : c->Parts) {
        // The first part is represented by the channel strip itself, further parts by their name
        // labels.
        void* ref = item == 0 ? static_cast<void*>(c->Strip.get()) : static_cast<void*>(part->NameLabel.get());
        positions->AddWithRef(part->PartNumber, c->Index, item, gi, row++, 0, 0, ref);
        ++item;
      }
      for (int ei = 0; ei < c->Effects.Count(); ++ei) {
        const TEffect* e = c->Effects[ei];
        if (!HasAutomationRow(gate, e->Guid)) continue;
        // Key -1 marks an automation row, and the first layout field then holds the effect index
        // instead of a channel id. Item numbers run on from the parts: after two parts (0 and 1)
        // the first automated effect gets 2.
        positions->AddWithRef(-1, ei, item++, gi, row++, 0, 0, gate.AutomationItems.FindByKey(e->Guid)->Label.get());
      }
    }
    for (const TMixBuf* b : g->Buffers) {
      if (HasAutomationRow(gate, b->Guid))
        positions->AddWithRef(-1, -1, 0, gi, row++, 0, 0, gate.AutomationItems.FindByKey(b->Guid)->Label.get());
      for (int ei = 0; ei < b->Effects.Count(); ++ei)
        if (HasAutomationRow(gate, b->Effects[ei]->Guid))
          positions->AddWithRef(-1, ei, 0, gi, row++, 0, 0,
                                gate.AutomationItems.FindByKey(b->Effects[ei]->Guid)->Label.get());
    }
  }
  for (int bi = 0; bi < def.MixBuffers.Count(); ++bi) {
    const TMixBuf* b = def.MixBuffers[bi];
    int32_t row = 0;
    // For aux buffers the item field carries the buffer index and the group is -1, so effect 0 of
    // the second buffer is stored as {0, 1, -1, row}.
    if (HasAutomationRow(gate, b->Guid))
      positions->AddWithRef(-1, -1, bi, -1, row++, 0, 0, gate.AutomationItems.FindByKey(b->Guid)->Label.get());
    for (int ei = 0; ei < b->Effects.Count(); ++ei)
      if (HasAutomationRow(gate, b->Effects[ei]->Guid))
        positions->AddWithRef(-1, ei, bi, -1, row++, 0, 0,
                              gate.AutomationItems.FindByKey(b->Effects[ei]->Guid)->Label.get());
  }
  // Replacing the records destroys the old set, so references into gate.Positions must be fetched
  // again after this call.
  gate.Positions = std::move(positions);
}

// ---- free rows ----

int32_t LayoutHorizontal(TMixerDef& def, TCrossOverGate* gate, int32_t top) {
  def.LayoutMode = true;
  if (gate) CollectChannelPositions(def, *gate);
  // Room for one row of group buffers is kept above the panels: with a buffer image 60 high and
  // top 0, the panels start at 62.
  const int32_t y = top + BusBufferHeight() + 2;
  int32_t x = 30;
  def.LayoutBottom = y;
  for (int gi = 0; gi < def.Groups.Count(); ++gi) {
    Tmxgrp* g = def.Groups[gi];
    QWidget* panel = W(g->Panel);
    // Strips start 22 pixels down, so a strip as tall as the image keeps 2 pixels below it.
    const int32_t height = HorizChanHeight() + 24;
    if (QWidget* label = WidgetOf(g->InstrumentLabel)) label->move(label->x(), 1);
    int32_t sx = 2;
    for (Tpchanctrl* c : g->Channels) {
      QWidget* strip = WidgetOf(c->Strip.get());
      if (!strip) continue;
      strip->move(sx, 22);
      int32_t labelTop = 22 + strip->height() + 1;
      for (size_t k = 0; k < c->Parts.size(); ++k) {
        QWidget* label = WidgetOf(c->Parts[k]->NameLabel.get());
        if (!label) continue;
        if (k == 0) {
          // The strip already stands for the first part; only the labels of further parts are
          // stacked under it.
          label->hide();
          continue;
        }
        label->move(sx, labelTop);
        labelTop += label->height() + 1;
      }
      sx += strip->width();
    }
    int32_t bx = x;
    for (TMixBuf* b : g->Buffers) {
      QWidget* strip = WidgetOf(b->Strip.get());
      if (strip) strip->move(bx, y - strip->height() - 2);
      bx += kBufferColumnWidth;
    }
    int32_t width = sx;
    const int32_t span = static_cast<int32_t>(g->Buffers.Count()) * kBufferColumnWidth;
    // The panel is widened when its buffers reach further than its channels, or the next group
    // would slide under them. Three buffers need 3 * 72 - 2 = 214 pixels.
    if (g->Buffers.Count() > 0 && span - 2 > width) width = span - 2;
    if (panel) panel->setGeometry(x, y, width, height);
    if (gi == 0) def.LayoutBottom = y + height;
    x += width + 2;
  }
  const int32_t bottom = def.LayoutBottom;
  // Aux buffers are piled from the bottom upwards to the right of the groups.
  int32_t cx = x, ctop = bottom, inColumn = 0;
  for (TMixBuf* b : def.MixBuffers) {
    if (b->Panel) b->Panel->SetPanel(nullptr);
    QWidget* strip = WidgetOf(b->Strip.get());
    if (!strip) continue;
    int32_t t = ctop - strip->height();
    // With 200 pixels between y and the bottom, two strips of 90 fit and the third opens a new
    // column. A strip too tall for an empty column is still placed there, so the columns always
    // advance.
    if (t < y && inColumn > 0) {
      cx += kBufferColumnWidth;
      t = bottom - strip->height();
      inColumn = 0;
    }
    strip->move(cx, t);
    ctop = t - 2;
    ++inColumn;
  }
  const int32_t mx = def.MixBuffers.Count() > 0 ? cx + BusBufferWidth() + 2 : x;
  const int32_t n = def.MainInputs.Count() + def.MainOutputs.Count();
  // The buses start so far up that the last output ends exactly at the layout bottom.
  int32_t my = bottom - n * IOElemHeight();
  for (TMainIOBusList* list : {&def.MainInputs, &def.MainOutputs})
    for (TMainIOBus* bus : *list) {
      Place(WidgetOf(bus->Strip.get()), mx, my);
      my += IOElemHeight();
    }
  return def.LayoutBottom;
}

// ---- rows along the tracks ----

int32_t LayoutByTracks(TMixerDef& def, TCrossOverGate& gate, int32_t trackScrollOffset) {
  // The order matters: fresh records first, then the gate fills in their heights, and only then
  // can tops be computed.
  CollectChannelPositions(def, gate);
  def.LayoutMode = false;
  gate.DoCollectStripHeights();
  TChanPositions& pos = *gate.Positions;
  const int32_t minTop = gate.LayoutValue;
  int32_t y = std::max(trackScrollOffset, minTop);
  // Tops of the records.
  int32_t lastGroup = -1;
  for (int32_t i = 0; i < pos.Count(); ++i) {
    TChanPositionRec& r = pos.Item(i);
    if (r.Layout[kRowGroup] >= 0) {
      // With y at 30, a leading space of 4 and a new group, the top is 30 + 4 + 18 = 52; a height
      // of 50 puts the next row at 102. The header is added once per group.
      y += r.ExpandedHeight;
      if (r.Layout[kRowGroup] != lastGroup) y += kGroupHeaderHeight;
      lastGroup = r.Layout[kRowGroup];
      r.Layout[kRowTop] = y;
      y += r.Height;
    } else {
      r.Layout[kRowTop] = y + r.ExpandedHeight;
      y += r.ExpandedHeight + r.Height;
    }
  }
  // Groups: panels, buffers and the controls of their records.
  int32_t i = 0;
  const int32_t panelWidth = VerticChanWidth();
  while (i < pos.Count() && pos.Item(i).Layout[kRowGroup] >= 0) {
    const int32_t gi = pos.Item(i).Layout[kRowGroup];
    int32_t end = i;
    while (end < pos.Count() && pos.Item(end).Layout[kRowGroup] == gi) ++end;
    Tmxgrp* g = gi < def.Groups.Count() ? def.Groups[gi] : nullptr;
    if (!g) {
      i = end;
      continue;
    }
    QWidget* panel = W(g->Panel);
    // The first record's top already includes the group header, so stepping back by it gives the
    // panel's upper edge.
    const int32_t panelTop = pos.Item(i).Layout[kRowTop] - kGroupHeaderHeight;
    const TChanPositionRec& last = pos.Item(end - 1);
    const int32_t recordsBottom = last.Layout[kRowTop] + last.Height;
    int32_t bottom = recordsBottom;
    const int32_t nb = g->Buffers.Count();
    if (nb > 0) {
      const int32_t h = BusBufferHeight();
      // Buffers go beside the panel in columns as tall as the records allow. 250 pixels and a
      // buffer height of 60 give 4 rows, so the fifth buffer starts column 1.
      const int32_t rows = std::clamp(h > 0 ? (recordsBottom - panelTop) / h : nb, 1, nb);
      for (int32_t b = 0; b < nb; ++b) {
        QWidget* strip = WidgetOf(g->Buffers[b]->Strip.get());
        if (strip) strip->move(panelWidth + 2 + (b / rows) * kBufferColumnWidth, panelTop + (b % rows) * h);
      }
      const int32_t buffersBottom = panelTop + rows * h;
      if (buffersBottom > recordsBottom) {
        const int32_t push = buffersBottom - recordsBottom;
        // A group shorter than one buffer grows to hold it, and all later records move down by the
        // same amount so that nothing overlaps.
        for (int32_t k = end; k < pos.Count(); ++k) pos.Item(k).Layout[kRowTop] += push;
        bottom = buffersBottom;
        y += push;
      }
    }
    if (panel) panel->setGeometry(0, panelTop, panelWidth, bottom - panelTop);
    if (QWidget* label = WidgetOf(g->InstrumentLabel)) label->move(4, 1);
    int32_t channel = 0;
    for (int32_t k = i; k < end; ++k) {
      TChanPositionRec& r = pos.Item(k);
      const int32_t t = r.Layout[kRowTop] - panelTop;
      // Object is a void pointer, so what CollectChannelPositions stores must be a
      // quor::TMixerControl pointer for this cast to hold.
      auto* control = static_cast<quor::TMixerControl*>(r.Object);
      if (r.PartKey < 0) {  // an automation row
        if (QWidget* w = WidgetOf(control)) {
          if (panel) w->setParent(panel);
          w->move(0, t);
          w->show();
        }
      } else if (r.Layout[kRowPartItem] == 0) {
        while (channel < g->Channels.Count() && g->Channels[channel]->Index != r.Layout[kRowChannel]) ++channel;
        // The channel cursor only moves forward, since records follow the order of the group's
        // channels. An id not found runs it to the end and places nothing.
        if (channel < g->Channels.Count()) {
          Tpchanctrl* c = g->Channels[channel];
          c->TrackHeight = r.Height;
          Place(WidgetOf(c->Strip.get()), 0, t);
          if (!c->Parts.empty())
            if (QWidget* w = WidgetOf(c->Parts[0]->NameLabel.get())) w->hide();
        }
      } else {
        Place(WidgetOf(control), 0, t);
      }
    }
    i = end;
  }
  // Aux buffers with automation rows.
  std::vector<bool> placed(static_cast<size_t>(def.MixBuffers.Count()), false);
  while (i < pos.Count()) {
    const int32_t bi = pos.Item(i).Layout[kRowPartItem];
    int32_t end = i;
    while (end < pos.Count() && pos.Item(end).Layout[kRowGroup] < 0 && pos.Item(end).Layout[kRowPartItem] == bi) ++end;
    if (bi < 0 || bi >= def.MixBuffers.Count()) {
      i = end;
      continue;
    }
    TMixBuf* b = def.MixBuffers[bi];
    placed[static_cast<size_t>(bi)] = true;
    const int32_t top = pos.Item(i).Layout[kRowTop];
    const TChanPositionRec& last = pos.Item(end - 1);
    int32_t height = last.Layout[kRowTop] + last.Height - top;
    // As with the groups, a run too short for the buffer strip is stretched and everything after
    // it pushed down.
    if (height < BusBufferHeight()) {
      const int32_t push = BusBufferHeight() - height;
      for (int32_t k = end; k < pos.Count(); ++k) pos.Item(k).Layout[kRowTop] += push;
      y += push;
      height = BusBufferHeight();
    }
    QWidget* panel = W(b->Panel);
    if (panel) {
      // The panel joins whatever parent the strip has, so both share one coordinate system.
      if (QWidget* strip = WidgetOf(b->Strip.get()); strip && strip->parentWidget())
        panel->setParent(strip->parentWidget());
      panel->setGeometry(0, top, panelWidth, height);
      panel->show();
    }
    for (int32_t k = i; k < end; ++k)
      if (QWidget* w = WidgetOf(static_cast<quor::TMixerControl*>(pos.Item(k).Object))) {
        if (panel) w->setParent(panel);
        w->move(0, pos.Item(k).Layout[kRowTop] - top + 2);
        w->show();
      }
    Place(WidgetOf(b->Strip.get()), panelWidth, top);
    i = end;
  }
  // Aux buffers without automation rows have no records; they share one row below everything else.
  int32_t x = 0;
  bool anyRow = false;
  for (int bi = 0; bi < def.MixBuffers.Count(); ++bi) {
    if (placed[static_cast<size_t>(bi)]) continue;
    TMixBuf* b = def.MixBuffers[bi];
    if (b->Panel) b->Panel->SetPanel(nullptr);
    if (QWidget* strip = WidgetOf(b->Strip.get())) {
      strip->move(x, y);
      x += strip->width();
      anyRow = true;
    }
  }
  if (anyRow) y += BusBufferHeight();
  y += 16;
  for (TMainIOBusList* list : {&def.MainInputs, &def.MainOutputs})
    for (TMainIOBus* bus : *list) {
      Place(WidgetOf(bus->Strip.get()), 0, y);
      y += IOElemHeight();
    }
  def.LayoutBottom = y;
  // The tops may have been pushed while the groups and aux buffers were placed, so the gate
  // applies them only now.
  gate.DoApplyStripHeights();
  return y;
}

// Only widgets placed directly in the window are shifted; instrument labels are children of their
// panel and travel with it. LayoutBottom keeps its value.
void ScrollStrips(TMixerDef& def, int32_t dx, int32_t dy) {
  auto move = [&](QWidget* w) {
    if (w) w->move(w->x() + dx, w->y() + dy);
  };
  for (Tmxgrp* g : def.Groups) {
    move(W(g->Panel));
    for (TMixBuf* b : g->Buffers) move(WidgetOf(b->Strip.get()));
  }
  for (TMixBuf* b : def.MixBuffers) move(WidgetOf(b->Strip.get()));
  for (TMainIOBusList* list : {&def.MainInputs, &def.MainOutputs})
    for (TMainIOBus* bus : *list) move(WidgetOf(bus->Strip.get()));
}

}  // namespace quor::windows
