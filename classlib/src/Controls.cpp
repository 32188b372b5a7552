#include "classlib/Controls.h"

#include <algorithm>

namespace vcl {

namespace {
constexpr TIdentMapEntry kAlignIdents[] = {{alNone, "alNone"},   {alTop, "alTop"},     {alBottom, "alBottom"},
                                           {alLeft, "alLeft"},   {alRight, "alRight"}, {alClient, "alClient"},
                                           {alCustom, "alCustom"}};
}  // namespace

const TIdentTable& AlignIdents() {
  static const TIdentTable table(kAlignIdents);
  return table;
}

VCL_PUBLISH(TControl) {
  p.Integer("Left", &TControl::Left, &TControl::SetLeft);
  p.Integer("Top", &TControl::Top, &TControl::SetTop);
  p.Integer("Width", &TControl::Width, &TControl::SetWidth);
  p.Integer("Height", &TControl::Height, &TControl::SetHeight);
  p.Enumeration("Align", &TControl::Align, &TControl::SetAlign, AlignIdents());
}

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
  if (FParent) FParent->RemoveControl(this);
}

void TControl::StoreBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
}

void TControl::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
  StoreBounds(left, top, width, height);
  Resized();
  if (FParent && FAlign != alNone) FParent->AlignControls();
  Invalidate();
}

void TControl::SetAlign(TAlign value) {
  if (FAlign == value) return;
  FAlign = value;
  if (FParent) FParent->AlignControls();
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (FParent) FParent->RemoveControl(this);
  if (parent) parent->InsertControl(this);
}

void TControl::SetParentComponent(TComponent* parent) {
  if (auto* control = dynamic_cast<TWinControl*>(parent)) SetParent(control);
}

void TControl::Invalidate() {
  if (FParent) FParent->Invalidate();
}

VCL_PUBLISH(TWinControl) {}

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Children owned by our owner may outlive this part of us; let them forget us.
  while (!FControls.empty()) RemoveControl(FControls.back());
}

void TWinControl::InsertControl(TControl* control) {
  if (!control || control->FParent == this) return;
  if (control->FParent) control->FParent->RemoveControl(control);
  FControls.push_back(control);
  control->FParent = this;
  AlignControls();
  control->Invalidate();
}

void TWinControl::RemoveControl(TControl* control) {
  auto it = std::find(FControls.begin(), FControls.end(), control);
  if (it == FControls.end()) return;
  FControls.erase(it);
  control->FParent = nullptr;
  Invalidate();
}

void TWinControl::AlignControls() {
  for (TControl* control : FControls) {
    if (control->FAlign == alClient) {
      const bool changed = control->FLeft != 0 || control->FTop != 0 || control->FWidth != ClientWidth() ||
                           control->FHeight != ClientHeight();
      if (changed) {
        control->StoreBounds(0, 0, ClientWidth(), ClientHeight());
        control->Resized();
      }
    }
  }
}

void TWinControl::PaintControls(platform::Surface& surface, const TRect& clip) {
  for (TControl* control : FControls) {
    if (!control->Visible() || control->Width() <= 0 || control->Height() <= 0) continue;
    const TRect bounds = control->BoundsRect();
    const TRect meet{std::max(bounds.Left, clip.Left), std::max(bounds.Top, clip.Top),
                     std::min(bounds.Right, clip.Right), std::min(bounds.Bottom, clip.Bottom)};
    if (meet.Right <= meet.Left || meet.Bottom <= meet.Top) continue;
    // The control's own coordinates: origin at its top left.
    TCanvas canvas(surface, TPoint{bounds.Left, bounds.Top},
                   Rect(meet.Left - bounds.Left, meet.Top - bounds.Top, meet.Right - bounds.Left,
                        meet.Bottom - bounds.Top));
    control->Paint(canvas);
  }
}

VCL_PUBLISH(TGraphicControl) {}

VCL_PUBLISH(TImage) {}

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) {
  StoreBounds(0, 0, 105, 105);
}

}  // namespace vcl
