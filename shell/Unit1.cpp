#include "Unit1.h"

#include "classlib/Resources.h"
#include "classlib/Streaming.h"

TForm1* Form1 = nullptr;

VCL_PUBLISH(TForm1) {
  p.Field("ZrResolution1", &TForm1::ZrResolution1);
  p.Field("Image1", &TForm1::Image1);
  p.Method("FormShow", &TForm1::FormShow);
}

namespace {

// The layout reader creates children by class name. The registration happens here, on
// first use, rather than in a static initialiser: the program's units have no start-up
// work of their own, and the display unit stays free of any.
void RegisterFieldClasses() {
  static const bool registered = [] {
    vcl::RegisterClass<vcl::TImage>();
    vcl::RegisterClass<Resolutions::TZrResolution>();
    return true;
  }();
  (void)registered;
}

}  // namespace

TForm1::TForm1(vcl::TComponent* AOwner) : TForm(AOwner) {
  RegisterFieldClasses();
  vcl::ReadRootComponent(vcl::LoadResource("TFORM1"), *this);
}

void TForm1::FormShow(vcl::TObject* Sender) {
  (void)Sender;
  // The outcome is deliberately ignored: a failed switch stays recorded in the component
  // and the program ends either way.
  ZrResolution1->ChangeResolution(640, 480, 32);
  vcl::Application->Terminate();
}
