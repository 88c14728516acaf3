object MainForm: TDemoForm
  Caption = 'Quarvel demo'
  object Velmar1: TVelmar
    Active = True
    Inhibit = False
    LogFile = VelmarFile1
    LogWindow = nil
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
  object RaiseButton: TButton
    Caption = 'Raise'
    OnClick = RaiseButtonClick
  end
end
