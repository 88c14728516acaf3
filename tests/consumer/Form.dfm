object ConsumerForm: TForm
  Caption = 'Consumer'
  object Velmar1: TVelmar
    Active = True
    Inhibit = True
    LogFile = VelmarFile1
    LogWindow = VelmarWindow1
  end
  object VelmarWindow1: TVelmarWindow
    Active = False
  end
  object VelmarFile1: TVelmarFile
    Active = True
    FileName = 'consumer-log.txt'
    WriteObjClass = True
    WriteComponent = True
    WriteExceptMsg = True
  end
  object Button1: TButton
    Caption = 'Button'
  end
end
