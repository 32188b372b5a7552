object Form1: TForm1
  Left = 142
  Top = 125
  BorderStyle = bsNone
  Caption = 'Form1'
  ClientHeight = 240
  ClientWidth = 472
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  OnShow = FormShow
  PixelsPerInch = 96
  TextHeight = 13
  object Image1: TImage
    Left = 0
    Top = 0
    Width = 472
    Height = 240
    Align = alClient
    Picture.Data = @picture(TJPEGImage, 'title.jpg')
  end
  object ZrResolution1: TZrResolution
    Mode = '800x600 32 b'
    RaiseOnException = False
    Left = 24
    Top = 40
  end
end
