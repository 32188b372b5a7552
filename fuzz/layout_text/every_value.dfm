object Box1: TBox
  Left = -5
  Width = 300
  Big = 70000
  Huge = -$7FFFFFFFFFFFFFFF
  Caption = 'It''s'  // a comment
  Accent = 'd'#233'j'#$E0 + ' vu'
  Visible = True
  Enabled = false
  Font.Style = [fsBold, fsItalic]
  Anchors = []
  OnClick = Box1Click
  Tag = $10
  Data = {
    01 ff}
  Items = (
    'a'
    1
    (nil True))
  Ref = nil
  Icon.Data = @file('icon.bin')
  object Child1: TChild [2]
  end
  inherited Child2: TChild
    Left = 1
  end
  inline Frame1: TFrame
  end
end
