// Unit Unit1: the program's main window, a borderless title window read from the stored
// layout "TFORM1". Its show handler makes the second mode switch and ends the program.
#pragma once

#include "Resolutions.h"
#include "classlib/Controls.h"
#include "classlib/Forms.h"

class TForm1 : public vcl::TForm {
  VCL_CLASS(TForm1, vcl::TForm)
 public:
  // Reads the "TFORM1" layout into the new window: Image1, then ZrResolution1, whose
  // Mode makes the first switch while the window is still hidden.
  explicit TForm1(vcl::TComponent* AOwner);

  // Published fields, set by the layout reader when it names each component.
  Resolutions::TZrResolution* ZrResolution1 = nullptr;
  vcl::TImage* Image1 = nullptr;

  // Bound to OnShow by the layout; runs before the window reaches the screen.
  void FormShow(vcl::TObject* Sender);
};

// The main window; CreateForm stores it here before its layout is read.
extern TForm1* Form1;
