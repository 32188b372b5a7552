object Form1: TForm1
  BorderStyle = bsNone
  ClientHeight = 240
  ClientWidth = 472
  OnShow = FormShow
  object Image1: TImage
    Align = alClient
  end
  object ZrResolution1: TZrResolution
    Mode = '800x600 32 b'
    RaiseOnException = False
  end
end
