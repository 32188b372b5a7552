// Controls: things with a place in a window that paint themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "classlib/Classes.h"
#include "classlib/Graphics.h"

namespace vcl {

enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
const TIdentTable& AlignIdents();

class TWinControl;

// A control sits in its parent's client area at Left, Top with Width x Height.
// Published: Left, Top, Width, Height, Align.
class TControl : public TComponent {
  VCL_CLASS(TControl, TComponent)
 public:
  explicit TControl(TComponent* AOwner);
  // Leaves the parent's list of controls.
  ~TControl() override;

  std::int32_t Left() const { return FLeft; }
  std::int32_t Top() const { return FTop; }
  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }
  void SetLeft(std::int32_t value) { SetBounds(value, FTop, FWidth, FHeight); }
  void SetTop(std::int32_t value) { SetBounds(FLeft, value, FWidth, FHeight); }
  void SetWidth(std::int32_t value) { SetBounds(FLeft, FTop, value, FHeight); }
  void SetHeight(std::int32_t value) { SetBounds(FLeft, FTop, FWidth, value); }
  virtual void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
  TRect BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign value);
  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool value) { FVisible = value; }

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);
  void SetParentComponent(TComponent* parent) override;

  // Draws the control; the canvas's origin is the control's top left corner and its clip
  // rectangle lies inside the control.
  virtual void Paint(TCanvas& canvas) { (void)canvas; }
  // Asks for the control's area to be painted again.
  virtual void Invalidate();

 protected:
  // The bounds changed (by SetBounds or by the window system).
  virtual void Resized() {}
  // Sets the fields without asking anyone to move anything.
  void StoreBounds(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);

 private:
  std::int32_t FLeft = 0;
  std::int32_t FTop = 0;
  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  TAlign FAlign = alNone;
  bool FVisible = true;
  TWinControl* FParent = nullptr;
  friend class TWinControl;  // keeps FParent in step with its list of controls
};

// A control that holds other controls and arranges the aligned ones.
class TWinControl : public TControl {
  VCL_CLASS(TWinControl, TControl)
 public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int index) const { return FControls.at(static_cast<std::size_t>(index)); }
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);

  virtual std::int32_t ClientWidth() const { return Width(); }
  virtual std::int32_t ClientHeight() const { return Height(); }
  // Places the aligned controls: alClient fills the client area.
  void AlignControls();
  // Places that one control, when a change of its own (joining, bounds, Align) may have
  // moved it out of place: the others stay where they are, so placing all of them again
  // would make a window of n controls cost n * n.
  void AlignControl(TControl* control);
  // Paints the visible child controls that meet clip (client coordinates), each clipped to
  // its own rectangle.
  void PaintControls(platform::Surface& surface, const TRect& clip);

 protected:
  void Resized() override { AlignControls(); }

 private:
  std::vector<TControl*> FControls;
};

// A control without a window of its own, drawn by its parent's paint.
class TGraphicControl : public TControl {
  VCL_CLASS(TGraphicControl, TControl)
 public:
  explicit TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}
};

// The picture control: shows its Picture, by default at the picture's natural size at
// the control's top left corner, cut off at the control's edges. Published: Left, Top,
// Width, Height, Align, AutoSize, Center, IncrementalDisplay, Picture (its Data is the
// stored picture value), Proportional, Stretch, Transparent, OnProgress.
class TImage : public TGraphicControl {
  VCL_CLASS(TImage, TGraphicControl)
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;

  TPicture& Picture() { return *FPicture; }
  const TPicture& Picture() const { return *FPicture; }

  // Resize the control to the picture's size whenever the picture changes.
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  // Put the picture in the middle of the control instead of at its top left corner.
  bool Center() const { return FCenter; }
  void SetCenter(bool value);
  // Kept for layouts; pictures here are always drawn whole once decoded.
  bool IncrementalDisplay() const { return FIncrementalDisplay; }
  void SetIncrementalDisplay(bool value) { FIncrementalDisplay = value; }
  // With Stretch: keep the picture's aspect ratio. Without: only shrink pictures larger
  // than the control, keeping the ratio.
  bool Proportional() const { return FProportional; }
  void SetProportional(bool value);
  // Scale the picture to the control's size.
  bool Stretch() const { return FStretch; }
  void SetStretch(bool value);
  // Kept for layouts; the picture kinds here have no transparent pixels.
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value) { FTransparent = value; }

  TNotifyEvent OnProgress;

  // Where the picture goes, in the control's coordinates.
  TRect DestRect() const;
  void Paint(TCanvas& canvas) override;

 private:
  void PictureChanged();

  std::unique_ptr<TPicture> FPicture;
  bool FAutoSize = false;
  bool FCenter = false;
  bool FIncrementalDisplay = false;
  bool FProportional = false;
  bool FStretch = false;
  bool FTransparent = false;
};

}  // namespace vcl
