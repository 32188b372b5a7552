object Form1: TForm1
  Left = 10
  Top = 20
  BorderStyle = bsSingle
  Caption = 'Korvane '#233't'#233
  ClientHeight = 300
  ClientWidth = 400
  Color = $0000FF00
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -13
  Font.Name = 'Tahoma'
  Font.Style = [fsBold, fsItalic]
  FormStyle = fsStayOnTop
  OldCreateOrder = True
  OnCreate = FormShow
  OnShow = FormShow
  PixelsPerInch = 120
  Position = poScreenCenter
  TextHeight = 16
  Visible = True
  WindowState = wsMaximized
  object ZrResolution1: TZrResolution
    Mode = '640x480 32 b'
    RaiseOnException = True
  end
  object Image1: TImage
    Left = 8
    Top = 8
    Width = 100
    Height = 50
    AutoSize = True
    Center = True
    Proportional = True
    Stretch = True
    Picture.Data = @picture(TJPEGImage, 'title.jpg')
  end
end
