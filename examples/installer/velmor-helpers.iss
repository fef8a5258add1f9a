(* velmor-helpers.iss: what an Inno Setup 6 package needs to use the Velmor
  helpers. The package's [Code] begins with the line that includes it, the
  preprocessor's include of "velmor-helpers.iss" (the sample's shows how).

  function RunHelperAndWait(const Helper: String): Boolean;
    Takes the helper's file name ('velmor-cleanup.exe'), which must stand in
    {app}. Starts it with {app} as its current directory and returns once
    it and every tool it started have ended, with a line in the log naming
    the helper and how it ended. False when the helper failed: it could not
    be started, ended with an exit code other than 0, showed a window (its
    message or error box, whose texts go into the log before the window is
    answered with OK) or had not ended, with its tools, after the time
    limit (then it and the tools it started are ended). The time limit is
    /HELPERTIMELIMIT=<seconds> on the command line, else 300. What a
    failure stops is the package's to say.
  function SpeltInCodePage(const Folder: String): Boolean;
    True if the folder's name comes back unchanged from the system's ANSI
    code page, the only spelling the helpers know their folder by.
  function UnregisterModule(const Folder, Module: String): Boolean;
    Unregisters the module file Module (a name) in Folder with the system's
    regsvr32.exe, started in that folder, and waits for it; the same
    results as RunHelperAndWait.
  function FolderRefusal(const Folder: String): String;
    The reason to give for a folder SpeltInCodePage refuses: from
    PrepareToInstall in a silent install (exit code 7), in a message on the
    folder page.

  The helpers return at once and never wait for the regsvr32.exe and
  regedit.exe they start, which is why a package waits through
  RunHelperAndWait; [Run] and [UninstallRun] wait for the helper alone. *)

type
  TStartupInfo = record
    cb: DWORD;
    lpReserved, lpDesktop, lpTitle: DWORD;
    dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars: DWORD;
    dwFillAttribute, dwFlags: DWORD;
    wShowWindow, cbReserved2: Word;
    lpReserved2, hStdInput, hStdOutput, hStdError: DWORD;
  end;
  TProcessInformation = record
    hProcess, hThread, dwProcessId, dwThreadId: DWORD;
  end;
  TProcessEntry = record
    dwSize, cntUsage, th32ProcessID, th32DefaultHeapID, th32ModuleID, cntThreads,
      th32ParentProcessID, pcPriClassBase, dwFlags: DWORD;
    szExeFile: array[0..259] of AnsiChar;
  end;

const
  CurrentProcess = $FFFFFFFF;
  DuplicateCloseSource = 1;
  DuplicateSameAccess = 2;

function CreatePipe(var ReadEnd, WriteEnd: DWORD; Attributes, Size: DWORD): Integer;
  external 'CreatePipe@kernel32.dll stdcall';
function DuplicateHandle(SourceProcess, Source, TargetProcess: DWORD; var Target: DWORD;
  Access, Inheritable, Options: DWORD): Integer;
  external 'DuplicateHandle@kernel32.dll stdcall';
function CreateProcess(ApplicationName, CommandLine: String; ProcessAttributes,
  ThreadAttributes, InheritHandles, CreationFlags, Environment: DWORD;
  CurrentDirectory: String; var StartupInfo: TStartupInfo;
  var ProcessInformation: TProcessInformation): Integer;
  external 'CreateProcessW@kernel32.dll stdcall';
function PeekNamedPipe(Pipe, Buffer, BufferSize, BytesRead: DWORD; var Available: DWORD;
  BytesLeftInMessage: DWORD): Integer;
  external 'PeekNamedPipe@kernel32.dll stdcall';
function GetExitCodeProcess(Process: DWORD; var ExitCode: DWORD): Integer;
  external 'GetExitCodeProcess@kernel32.dll stdcall';
function GetTickCount: DWORD;
  external 'GetTickCount@kernel32.dll stdcall';
function WaitForSingleObject(Handle, Milliseconds: DWORD): DWORD;
  external 'WaitForSingleObject@kernel32.dll stdcall';
function TerminateProcess(Process, ExitCode: DWORD): Integer;
  external 'TerminateProcess@kernel32.dll stdcall';
function OpenProcess(Access, Inherit, ProcessId: DWORD): DWORD;
  external 'OpenProcess@kernel32.dll stdcall';
function CreateToolhelp32Snapshot(Flags, ProcessId: DWORD): DWORD;
  external 'CreateToolhelp32Snapshot@kernel32.dll stdcall';
function Process32First(Snapshot: DWORD; var Entry: TProcessEntry): Integer;
  external 'Process32First@kernel32.dll stdcall';
function Process32Next(Snapshot: DWORD; var Entry: TProcessEntry): Integer;
  external 'Process32Next@kernel32.dll stdcall';
function FindWindowEx(Parent, ChildAfter: HWND; ClassName: AnsiString; WindowName: DWORD): HWND;
  external 'FindWindowExA@user32.dll stdcall';
function GetWindowThreadProcessId(Window: HWND; var ProcessId: DWORD): DWORD;
  external 'GetWindowThreadProcessId@user32.dll stdcall';
function IsWindowVisible(Window: HWND): Integer;
  external 'IsWindowVisible@user32.dll stdcall';
function GetWindowText(Window: HWND; Text: AnsiString; Size: Integer): Integer;
  external 'GetWindowTextA@user32.dll stdcall';
{ WM_GETTEXT through the window's owner: a window of another process gives
  its controls' texts only when asked by message. }
function SendMessageText(Window: HWND; Msg, Size: DWORD; Text: AnsiString; Flags,
  Timeout: DWORD; var Answer: DWORD): DWORD;
  external 'SendMessageTimeoutA@user32.dll stdcall';
function CloseHandle(Handle: DWORD): Integer;
  external 'CloseHandle@kernel32.dll stdcall';
function GetACP: DWORD;
  external 'GetACP@kernel32.dll stdcall';
function WideCharToMultiByte(CodePage, Flags: DWORD; Wide: String; WideLength: Integer;
  Ansi: AnsiString; AnsiSize: Integer; DefaultChar: DWORD; var UsedDefault: DWORD): Integer;
  external 'WideCharToMultiByte@kernel32.dll stdcall';
{ The same without the default letter's report, which UTF-8 does not take. }
function WideCharToMultiByteAsIs(CodePage, Flags: DWORD; Wide: String; WideLength: Integer;
  Ansi: AnsiString; AnsiSize: Integer; DefaultChar, UsedDefault: DWORD): Integer;
  external 'WideCharToMultiByte@kernel32.dll stdcall';
function MultiByteToWideChar(CodePage, Flags: DWORD; Ansi: AnsiString; AnsiLength: Integer;
  Wide: String; WideSize: Integer): Integer;
  external 'MultiByteToWideChar@kernel32.dll stdcall';

const
  SystemCodePage = 0;     { CP_ACP }
  NoBestFitChars = $400;  { WC_NO_BEST_FIT_CHARS }

{ The helpers know the installation folder only as the system's ANSI code
  page spells it (they use only the ANSI calls), so a folder whose name that
  code page cannot spell would leave them in a folder that is not there.
  True if the name comes back from the code page unchanged; a best-fit
  letter, a plain "u" for a German u-umlaut, counts as a change. }
function SpeltInCodePage(const Folder: String): Boolean;
var
  Ansi: AnsiString;
  Back: String;
  AnsiLength: Integer;
  UsedDefault: DWORD;
begin
  Result := False;
  { At most three bytes for a UTF-16 unit, in UTF-8. }
  SetLength(Ansi, 3 * Length(Folder));
  UsedDefault := 0;
  AnsiLength := WideCharToMultiByte(SystemCodePage, NoBestFitChars, Folder, Length(Folder),
                                    Ansi, Length(Ansi), 0, UsedDefault);
  if AnsiLength = 0 then
    { UTF-8 as the code page takes no flags: the way back alone decides. }
    AnsiLength := WideCharToMultiByteAsIs(SystemCodePage, 0, Folder, Length(Folder),
                                          Ansi, Length(Ansi), 0, 0);
  if (AnsiLength = 0) or (UsedDefault <> 0) then
    Exit;
  SetLength(Back, Length(Folder));
  Result := (MultiByteToWideChar(SystemCodePage, 0, Ansi, AnsiLength, Back, Length(Back))
             = Length(Folder)) and (Back = Folder);
end;

function FolderRefusal(const Folder: String): String;
begin
  Result := Format('The folder "%s" cannot be used: its name has letters that this ' +
                   'system''s code page (%d) cannot spell, and the package''s helpers know ' +
                   'their folder only as that code page spells it.', [Folder, GetACP]);
end;

const
  WmCommand = $0111;
  WmGetText = $000D;
  SmtoAbortIfHung = 2;
  ProcessTerminate = 1;
  SnapProcesses = 2;
  ErrorTimeout = 1460;
  { How long a helper and its tools may take, in seconds, unless the command
    line says /HELPERTIMELIMIT=<seconds>. }
  DefaultHelperTimeLimit = 300;

var
  { The last window answered, so that one still closing is not answered twice. }
  LastAnswered: HWND;

function TextOf(Text: AnsiString): String;
begin
  Result := Copy(Text, 1, Pos(#0, Text + #0) - 1);
end;

{ Answers each dialog box that the process ProcessId shows, as a person
  would (its OK), once its caption and texts are in the log. The number
  answered. }
function AnswerWindows(const Name: String; ProcessId: DWORD): Integer;
var
  Window, Control: HWND;
  Owner, Answer: DWORD;
  Caption, Line: AnsiString;
  Texts: String;
begin
  Result := 0;
  Window := FindWindowEx(0, 0, '#32770', 0);
  while Window <> 0 do begin
    GetWindowThreadProcessId(Window, Owner);
    if (Owner = ProcessId) and (IsWindowVisible(Window) <> 0) and (Window <> LastAnswered) then begin
      LastAnswered := Window;
      Caption := StringOfChar(#0, 1024);
      GetWindowText(Window, Caption, 1024);
      Texts := '"' + TextOf(Caption) + '":';
      Control := FindWindowEx(Window, 0, 'Static', 0);
      while Control <> 0 do begin
        Line := StringOfChar(#0, 1024);
        if (SendMessageText(Control, WmGetText, 1024, Line, SmtoAbortIfHung, 2000, Answer) <> 0)
           and (TextOf(Line) <> '') then
          Texts := Texts + ' ' + TextOf(Line);
        Control := FindWindowEx(Window, Control, 'Static', 0);
      end;
      Log(Name + ' showed a window, answered with OK: ' + Texts);
      PostMessage(Window, WmCommand, IDOK, 0);
      Result := Result + 1;
    end;
    Window := FindWindowEx(0, Window, '#32770', 0);
  end;
end;

{ Ends every process that ProcessId started (the helpers start their tools
  themselves), then the process itself. }
procedure EndTree(ProcessId, Process: DWORD);
var
  Snapshot, Child: DWORD;
  Entry: TProcessEntry;
  More: Integer;
begin
  Snapshot := CreateToolhelp32Snapshot(SnapProcesses, 0);
  if Snapshot <> $FFFFFFFF then begin
    Entry.dwSize := SizeOf(Entry);
    More := Process32First(Snapshot, Entry);
    while More <> 0 do begin
      if Entry.th32ParentProcessID = ProcessId then begin
        Child := OpenProcess(ProcessTerminate, 0, Entry.th32ProcessID);
        if Child <> 0 then begin
          TerminateProcess(Child, ErrorTimeout);
          CloseHandle(Child);
        end;
      end;
      More := Process32Next(Snapshot, Entry);
    end;
    CloseHandle(Snapshot);
  end;
  TerminateProcess(Process, ErrorTimeout);
end;

{ Starts FileName with CommandLine in Folder and waits until it and every tool
  it started have ended. The helpers start their tools with the handles they
  inherited, so each tool holds the write end of this pipe as long as it
  runs; once the last one has ended, the pipe is broken. Inno Setup's own
  Exec waits for the program alone, and shows a window of its own while it
  waits, which a deployment counts as a window of the install. Meanwhile
  every dialog box of the program's is logged and answered (a deployment
  runs the setup as the system, where nobody sees it), and a program still
  running with its tools after the time limit is ended. True when it ended
  by itself with exit code 0 and showed no window. }
function RunAndWait(const Name, FileName, CommandLine, Folder: String): Boolean;
var
  Startup: TStartupInfo;
  Process: TProcessInformation;
  ReadEnd, WriteEnd, HandedOn, Available, ExitCode, Limit, Started: DWORD;
  Windows: Integer;
  OverTime: Boolean;
begin
  Result := False;
  if CreatePipe(ReadEnd, WriteEnd, 0, 0) = 0 then begin
    Log('No pipe to wait on: ' + SysErrorMessage(DLLGetLastError));
    Exit;
  end;
  { Only the write end goes to the program. }
  if DuplicateHandle(CurrentProcess, WriteEnd, CurrentProcess, HandedOn, 0, 1,
                     DuplicateSameAccess or DuplicateCloseSource) = 0 then begin
    Log('No handle to hand on: ' + SysErrorMessage(DLLGetLastError));
    CloseHandle(WriteEnd);
    CloseHandle(ReadEnd);
    Exit;
  end;
  Startup.cb := SizeOf(Startup);
  if CreateProcess(FileName, CommandLine, 0, 0, 1, 0, 0, Folder, Startup, Process) = 0 then begin
    Log(Name + ' could not be started: ' + SysErrorMessage(DLLGetLastError));
    CloseHandle(HandedOn);
    CloseHandle(ReadEnd);
    Exit;
  end;
  CloseHandle(HandedOn);
  CloseHandle(Process.hThread);
  Limit := StrToIntDef(ExpandConstant('{param:HELPERTIMELIMIT|0}'), 0);
  if Limit <= 0 then
    Limit := DefaultHelperTimeLimit;
  Started := GetTickCount;
  Windows := 0;
  OverTime := False;
  while PeekNamedPipe(ReadEnd, 0, 0, 0, Available, 0) <> 0 do begin
    Windows := Windows + AnswerWindows(Name, Process.dwProcessId);
    if GetTickCount - Started >= Limit * 1000 then begin
      OverTime := True;
      EndTree(Process.dwProcessId, Process.hProcess);
      Break;
    end;
    Sleep(100);
  end;
  { The program has closed its end, so it is ending; its exit code is set
    once its process is signalled. }
  WaitForSingleObject(Process.hProcess, 10000);
  GetExitCodeProcess(Process.hProcess, ExitCode);
  CloseHandle(Process.hProcess);
  CloseHandle(ReadEnd);
  if OverTime then
    { No line may begin with a bracket: Inno Setup would read a section. }
    Log(Format('%s and its tools had not ended after %d seconds (HELPERTIMELIMIT): ' +
               'ended', [Name, Limit]))
  else if Windows > 0 then
    Log(Format('%s failed: it showed a window, exit code %d', [Name, ExitCode]))
  else if ExitCode <> 0 then
    Log(Format('%s failed: exit code %d', [Name, ExitCode]))
  else begin
    Log(Format('%s ended with exit code 0, and so did every tool it started', [Name]));
    Result := True;
  end;
end;

{ Starts a helper with the installation folder as its current directory and
  waits until it and every tool it started have ended. }
function RunHelperAndWait(const Helper: String): Boolean;
begin
  Result := RunAndWait(Helper, ExpandConstant('{app}\') + Helper,
                       '"' + ExpandConstant('{app}\') + Helper + '"', ExpandConstant('{app}'));
end;

{ Unregisters Module in Folder with the system's regsvr32.exe, as the helpers
  start it, and waits until it has ended. }
function UnregisterModule(const Folder, Module: String): Boolean;
var
  Tool: String;
begin
  Tool := ExpandConstant('{sys}\regsvr32.exe');
  Result := RunAndWait('regsvr32 /u ' + Module, Tool, '"' + Tool + '" /u /s ' + Module, Folder);
end;
