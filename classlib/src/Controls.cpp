/*
 * Keeps the links between parent and child controls, with their bounds and alignment, and paints
 * them. A parent holds a list of children it does not own and each child points back;
 * InsertControl and RemoveControl change both sides together. SetBounds stores new bounds, lets
 * the parent realign the control and asks for a repaint, which Invalidate passes up the parent
 * chain. Painting goes the other way: PaintControls hands visible children a canvas in their own
 * coordinates. TImage adds a picture whose change callback may resize the control and repaints it.
 */
#include "classlib/Controls.h"

#include <algorithm>
#include <iterator>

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
  // Without this the parent's list would keep a pointer to a destroyed control.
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
  // An aligned control cannot keep bounds of its own: an alClient child given 10, 10, 50, 50 is
  // put back over the parent's whole client area here.
  if (FParent && FAlign != alNone) FParent->AlignControl(this);
  Invalidate();
}

void TControl::SetAlign(TAlign value) {
  if (FAlign == value) return;
  FAlign = value;
  if (FParent) FParent->AlignControl(this);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (FParent) FParent->RemoveControl(this);
  if (parent) parent->InsertControl(this);
}

void TControl::SetParentComponent(TComponent* parent) {
  // Null or a component that is not a TWinControl is ignored, and the current parent stays.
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
  // Inserting a child again under the same parent does nothing, so the list gets no duplicates.
  if (!control || control->FParent == this) return;
  if (control->FParent) control->FParent->RemoveControl(control);
  FControls.push_back(control);
  // Must be set before the Invalidate below, which reaches the window through FParent.
  control->FParent = this;
  AlignControl(control);
  control->Invalidate();
}

void TWinControl::RemoveControl(TControl* control) {
  // From the back: controls usually go in the reverse order of their creation.
  auto it = std::find(FControls.rbegin(), FControls.rend(), control);
  if (it == FControls.rend()) return;
  // A reverse iterator's base() lies one place past its element, so step on first: for C in A, B,
  // C, it.base() is end() and next(it).base() is C.
  FControls.erase(std::next(it).base());
  control->FParent = nullptr;
  Invalidate();
}

void TWinControl::AlignControls() {
  for (TControl* control : FControls) AlignControl(control);
}

void TWinControl::AlignControl(TControl* control) {
  if (control->FAlign != alClient) return;
  const bool changed = control->FLeft != 0 || control->FTop != 0 || control->FWidth != ClientWidth() ||
                       control->FHeight != ClientHeight();
  if (changed) {
    // StoreBounds and not SetBounds, which would call back into AlignControl.
    control->StoreBounds(0, 0, ClientWidth(), ClientHeight());
    control->Resized();
  }
}

// Paints in list order, so a later child covers an earlier one where they overlap. A child at 10,
// 20 sized 100 by 50 under the clip 0, 0, 60, 40 meets it in 10, 20, 60, 40 and gets the local
// clip 0, 0, 50, 20.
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

VCL_PUBLISH(TImage) {
  p.Boolean("AutoSize", &TImage::AutoSize, &TImage::SetAutoSize);
  p.Boolean("Center", &TImage::Center, &TImage::SetCenter);
  p.Boolean("IncrementalDisplay", &TImage::IncrementalDisplay, &TImage::SetIncrementalDisplay);
  p.Object("Picture", [](TImage& image) -> TPicture& { return image.Picture(); });
  p.Boolean("Proportional", &TImage::Proportional, &TImage::SetProportional);
  p.Boolean("Stretch", &TImage::Stretch, &TImage::SetStretch);
  p.Boolean("Transparent", &TImage::Transparent, &TImage::SetTransparent);
  p.Event("OnProgress", &TImage::OnProgress);
}

TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner), FPicture(std::make_unique<TPicture>()) {
  StoreBounds(0, 0, 105, 105);
  FPicture->OnChange = [this] { PictureChanged(); };
}

// The callback holds this image's address, so it is cut before the members are torn down.
TImage::~TImage() { FPicture->OnChange = nullptr; }

void TImage::SetAutoSize(bool value) {
  if (FAutoSize == value) return;
  FAutoSize = value;
  if (value) PictureChanged();
}

void TImage::SetCenter(bool value) {
  if (FCenter == value) return;
  FCenter = value;
  Invalidate();
}

void TImage::SetProportional(bool value) {
  if (FProportional == value) return;
  FProportional = value;
  Invalidate();
}

void TImage::SetStretch(bool value) {
  if (FStretch == value) return;
  FStretch = value;
  Invalidate();
}

void TImage::PictureChanged() {
  // An aligned control's size is the parent's business, and an empty picture has no size to take,
  // so both keep their bounds.
  if (FAutoSize && FPicture->Width() > 0 && FPicture->Height() > 0 && Align() == alNone)
    SetBounds(Left(), Top(), FPicture->Width(), FPicture->Height());
  Invalidate();
}

// Works in 64 bits so the products cannot overflow. FProportional alone only shrinks a picture
// that is too large; with FStretch it also enlarges.
TRect TImage::DestRect() const {
  std::int64_t w = FPicture->Width(), h = FPicture->Height();
  const std::int64_t cw = Width(), ch = Height();
  if (w <= 0 || h <= 0) return Rect(0, 0, 0, 0);
  if (FStretch || (FProportional && (w > cw || h > ch))) {
    if (FProportional && cw > 0 && ch > 0) {
      // The largest size of the picture's shape that fits.
      if (w * ch > h * cw) {
        h = h * cw / w;
        w = cw;
      } else {
        w = w * ch / h;
        h = ch;
      }
    } else {
      w = cw;
      h = ch;
    }
  }
  std::int64_t x = 0, y = 0;
  if (FCenter) {
    // Negative when an unscaled picture is larger than the control, which crops both sides alike:
    // 105 - 205 gives -50.
    x = (cw - w) / 2;
    y = (ch - h) / 2;
  }
  return Bounds(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(w),
                static_cast<std::int32_t>(h));
}

void TImage::Paint(TCanvas& canvas) {
  TGraphic* graphic = FPicture->Graphic();
  if (!graphic || graphic->Empty()) return;
  canvas.StretchDraw(DestRect(), *graphic);
}

}  // namespace vcl
