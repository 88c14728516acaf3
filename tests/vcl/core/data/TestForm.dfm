object MainForm: TTestForm
  Left = -30
  Top = 40
  Width = 640
  Height = 480
  Caption = 'Main ''form'' "quoted"'#13#10'next'#13'line'#10'end'#0'zero€äÿ'
  Probe = -7
  object SpareHub: TVelmar
    Active = False
    Inhibit = False
    LogFile = nil
    LogWindow = nil
    UserRemark = ''
    OnBeforeExcept = nil
    OnAfterExcept = nil
  end
  object Velmar1: TVelmar
    Active = True
    Inhibit = True
    LogFile = VelmarFile1
    LogWindow = VelmarWindow1
    UserRemark = 'it''s ''''twice'''' #13 '#9' tab… '
    OnBeforeExcept = HubBeforeExcept
    OnAfterExcept = HubAfterExcept
  end
  object VelmarFile1: TVelmarFile
    Active = True
    TextDelimiter = '''|'''
    HtmlBackgroundColor = '#102030'
    HtmlTextColor = ''
    FileName = '/var/log/Quarvel ''main''.htm'
    FileType = ftHTML
    WriteCurrDate = True
    WriteCurrTime = True
    WriteUserName = True
    WriteExeName = True
    WriteObjClass = True
    WriteComponent = True
    WriteExceptMsg = True
    WriteUserRemark = True
    OnBeforeRecord = FileBeforeRecord
    OnAfterRecord = FileAfterRecord
  end
  object VelmarWindow1: TVelmarWindow
    Active = True
    WriteCurrDate = True
    WindowBorder = bsDialog
    WindowDisplay = poDefaultPosOnly
    WindowLeft = -120
    WindowTop = -2147483648
    WindowHeight = 480
    WindowWidth = 2147483647
    WriteCurrTime = True
    WriteUserName = True
    WriteExeName = True
    WriteObjClass = True
    WriteComponent = True
    WriteExceptMsg = True
    WriteUserRemark = True
    OnBeforeRecord = WindowBeforeRecord
    OnAfterRecord = WindowAfterRecord
  end
  object RaiseButton: TButton
    Left = 8
    Top = 16
    Width = 120
    Height = 30
    Caption = '&Raise #1 Ã©'
    OnClick = ButtonClick
  end
  object BlankButton: TButton
    Left = 0
    Top = 0
    Width = 75
    Height = 25
    Caption = ''
    OnClick = nil
  end
  object Probe1: TProbe
    Tag = -1
  end
end
