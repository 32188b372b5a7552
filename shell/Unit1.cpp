#include "Unit1.h"

TForm1* Form1 = nullptr;

VCL_PUBLISH(TForm1) {
  p.Field("ZrResolution1", &TForm1::ZrResolution1);
  p.Field("Image1", &TForm1::Image1);
  p.Method("FormShow", &TForm1::FormShow);
}

TForm1::TForm1(vcl::TComponent* AOwner) : TForm(AOwner) { ReadLayout(); }

void TForm1::FormShow(vcl::TObject* Sender) {
  (void)Sender;
  // A damaged layout may name no such component: say so rather than crash.
  if (!ZrResolution1) throw vcl::Exception(Name() + " has no ZrResolution1: its layout names no such component");
  // The outcome is deliberately ignored: a failed switch stays recorded in the component
  // and the program ends either way.
  ZrResolution1->ChangeResolution(640, 480, 32);
  vcl::Application->Terminate();
}
