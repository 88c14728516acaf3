object MainForm: TDemoForm
  Left = 80
  Top = 80
  Width = 360
  Height = 394
  Caption = 'Quarvel demo'
  object Velmar1: TVelmar
    Active = True
    Inhibit = False
    LogFile = VelmarFile1
    LogWindow = VelmarWindow1
    UserRemark = ''
    OnBeforeExcept = nil
    OnAfterExcept = Velmar1AfterExcept
  end
  object VelmarFile1: TVelmarFile
    Active = True
    TextDelimiter = ';'
    HtmlBackgroundColor = '#FFFFFF'
    HtmlTextColor = '#000000'
    FileName = ''
    FileType = ftText
    WriteCurrDate = True
    WriteCurrTime = True
    WriteUserName = True
    WriteExeName = True
    WriteObjClass = True
    WriteComponent = True
    WriteExceptMsg = True
    WriteUserRemark = True
    OnBeforeRecord = nil
    OnAfterRecord = nil
  end
  object VelmarWindow1: TVelmarWindow
    Active = True
    WriteCurrDate = True
    WindowBorder = bsSizeToolWin
    WindowDisplay = poScreenCenter
    WindowLeft = 0
    WindowTop = 0
    WindowHeight = 260
    WindowWidth = 820
    WriteCurrTime = True
    WriteUserName = True
    WriteExeName = True
    WriteObjClass = True
    WriteComponent = True
    WriteExceptMsg = True
    WriteUserRemark = True
    OnBeforeRecord = nil
    OnAfterRecord = nil
  end
  object RaiseButton: TButton
    Left = 20
    Top = 16
    Width = 320
    Height = 28
    Caption = '&Raise an exception'
    OnClick = RaiseButtonClick
  end
  object StdButton: TButton
    Left = 20
    Top = 52
    Width = 320
    Height = 28
    Caption = 'Raise a &standard library exception'
    OnClick = StdButtonClick
  end
  object MultiLineButton: TButton
    Left = 20
    Top = 88
    Width = 320
    Height = 28
    Caption = 'Raise a message with &line breaks'
    OnClick = MultiLineButtonClick
  end
  object MarkupButton: TButton
    Left = 20
    Top = 124
    Width = 320
    Height = 28
    Caption = 'Raise a message carrying &markup'
    OnClick = MarkupButtonClick
  end
  object DelayedButton: TButton
    Left = 20
    Top = 160
    Width = 320
    Height = 28
    Caption = 'Raise from a timer in 3 seconds (&delayed)'
    OnClick = DelayedButtonClick
  end
  object ThreadButton: TButton
    Left = 20
    Top = 196
    Width = 320
    Height = 28
    Caption = 'Raise in a worker &thread'
    OnClick = ThreadButtonClick
  end
  object TerminateButton: TButton
    Left = 20
    Top = 232
    Width = 320
    Height = 28
    Caption = 'Raise where nothing &catches (ends the demo)'
    OnClick = TerminateButtonClick
  end
  object CrashButton: TButton
    Left = 20
    Top = 268
    Width = 320
    Height = 28
    Caption = 'Cras&h: a null pointer (recorded, ends the demo)'
    OnClick = CrashButtonClick
  end
  object FreezeButton: TButton
    Left = 20
    Top = 304
    Width = 320
    Height = 28
    Caption = '&Freeze for 5 s (recorded after 2 s)'
    OnClick = FreezeButtonClick
  end
  object DelayTimer: TTimer
    Enabled = False
    Interval = 3000
    OnTimer = DelayTimerTimer
  end
end
