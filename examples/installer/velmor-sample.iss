; A sample package that carries the Velmor helpers, as a packager would ship
; them with Inno Setup 6: the same files and the same uses as
; velmor-sample.nsi. Every helper starts with the installation folder as its
; current directory, since each one takes its current directory to be the
; installation folder.
;
;   ISCC.exe /DDIST=<folder of the four programs> /DMODULE=<a filter module>
;            /DREGFILE=<the file-type registry file> /O<output folder>
;            /F<setup name> velmor-sample.iss
;
; The same module file stands in for the three filter modules.
;
; The helpers return at once and never wait for the regsvr32.exe and
; regedit.exe they start, so the package starts each helper through
; RunHelperAndWait below, which also waits for those tools: the installer is
; done only once the modules are registered, and the uninstaller deletes
; nothing while a tool still works on the files.

#if !Defined(DIST) || !Defined(MODULE) || !Defined(REGFILE)
  #error Give DIST, MODULE and REGFILE with /D
#endif

[Setup]
AppId=VelmorSample
AppName=Velmor sample package
AppVersion=1.0.0
DefaultDirName={autopf}\Velmor Sample
DefaultGroupName=Velmor sample package
DisableProgramGroupPage=yes
; The helpers register modules for the whole machine.
PrivilegesRequired=admin
UninstallDisplayName=Velmor sample package
; The name velmor-cleanup starts; Inno Setup gives its uninstaller no other.
UninstallFilesDir={app}
Compression=lzma2
SolidCompression=yes
#ifdef SIGN
; Signed with the packager's key by the sign tool named "velmor" (ISCC's
; /Svelmor=...): the uninstaller before it is packed in, and the installer.
SignTool=velmor
SignedUninstaller=yes
#endif

[Files]
Source: "{#DIST}\velmor-ac3filter-setup.exe"; DestDir: "{app}"
Source: "{#DIST}\velmor-ffdshow-setup.exe"; DestDir: "{app}"
Source: "{#DIST}\velmor-ffdshow-remove.exe"; DestDir: "{app}"
Source: "{#DIST}\velmor-cleanup.exe"; DestDir: "{app}"
Source: "{#MODULE}"; DestDir: "{app}\Filters"; DestName: "cddareader.ax"
Source: "{#MODULE}"; DestDir: "{app}\Filters\AC3Filter"; DestName: "ac3filter.ax"
Source: "{#MODULE}"; DestDir: "{app}\Filters\ffdshow"; DestName: "ffdshow.ax"
Source: "{#REGFILE}"; DestDir: "{app}\Filters\ffdshow"; DestName: "ffshow_Filetypes.reg"

[Icons]
Name: "{group}\Uninstall"; Filename: "{app}\velmor-cleanup.exe"; WorkingDir: "{app}"

[UninstallDelete]
; What the package leaves behind as it is used. velmor-cleanup deletes them
; first; these lines only matter when it could not run.
Type: files; Name: "{app}\config\playlist.m3u"
Type: files; Name: "{app}\Err.log"
Type: files; Name: "{app}\Reg.log"
Type: dirifempty; Name: "{app}\config"

[Code]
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

const
  CurrentProcess = $FFFFFFFF;
  DuplicateCloseSource = 1;
  DuplicateSameAccess = 2;

function CreatePipe(var ReadEnd, WriteEnd: DWORD; Attributes, Size: DWORD): Integer;
  external 'CreatePipe@kernel32.dll stdcall';
function DuplicateHandle(SourceProcess, Source, TargetProcess: DWORD; var Target: DWORD;
  Access, Inheritable, Options: DWORD): Integer;
  external 'DuplicateHandle@kernel32.dll stdcall';
function CreateProcess(ApplicationName: String; CommandLine, ProcessAttributes,
  ThreadAttributes, InheritHandles, CreationFlags, Environment: DWORD;
  CurrentDirectory: String; var StartupInfo: TStartupInfo;
  var ProcessInformation: TProcessInformation): Integer;
  external 'CreateProcessW@kernel32.dll stdcall';
function PeekNamedPipe(Pipe, Buffer, BufferSize, BytesRead: DWORD; var Available: DWORD;
  BytesLeftInMessage: DWORD): Integer;
  external 'PeekNamedPipe@kernel32.dll stdcall';
function GetExitCodeProcess(Process: DWORD; var ExitCode: DWORD): Integer;
  external 'GetExitCodeProcess@kernel32.dll stdcall';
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

function NextButtonClick(CurPageID: Integer): Boolean;
begin
  Result := True;
  if (CurPageID = wpSelectDir) and not WizardSilent and
     not SpeltInCodePage(WizardDirValue) then begin
    MsgBox(FolderRefusal(WizardDirValue) + #13#10#13#10 + 'Choose a folder whose name has ' +
           'only letters of that code page, such as English letters.', mbError, MB_OK);
    Result := False;
  end;
end;

{ The silent install's refusal, before any file is copied: exit code 7, and
  "PrepareToInstall failed" with the text in the log. Also the wizard's where
  it showed no folder page. }
function PrepareToInstall(var NeedsRestart: Boolean): String;
begin
  Result := '';
  if not SpeltInCodePage(WizardDirValue) then
    Result := FolderRefusal(WizardDirValue);
end;

{ Starts a helper with the installation folder as its current directory and
  waits until it and every tool it started have ended. The helpers start
  their tools with the handles they inherited, so each tool holds the write
  end of this pipe as long as it runs; once the last one has ended, the pipe
  is broken. }
function RunHelperAndWait(const Helper: String): Boolean;
var
  Startup: TStartupInfo;
  Process: TProcessInformation;
  ReadEnd, WriteEnd, HandedOn, Available, ExitCode: DWORD;
begin
  Result := False;
  if CreatePipe(ReadEnd, WriteEnd, 0, 0) = 0 then begin
    Log('No pipe to wait on: ' + SysErrorMessage(DLLGetLastError));
    Exit;
  end;
  { Only the write end goes to the helper. }
  if DuplicateHandle(CurrentProcess, WriteEnd, CurrentProcess, HandedOn, 0, 1,
                     DuplicateSameAccess or DuplicateCloseSource) = 0 then begin
    Log('No handle to hand on: ' + SysErrorMessage(DLLGetLastError));
    CloseHandle(WriteEnd);
    CloseHandle(ReadEnd);
    Exit;
  end;
  Startup.cb := SizeOf(Startup);
  if CreateProcess(ExpandConstant('{app}\') + Helper, 0, 0, 0, 1, 0, 0,
                   ExpandConstant('{app}'), Startup, Process) = 0 then begin
    Log(Helper + ' could not be started: ' + SysErrorMessage(DLLGetLastError));
    CloseHandle(HandedOn);
    CloseHandle(ReadEnd);
    Exit;
  end;
  CloseHandle(HandedOn);
  CloseHandle(Process.hThread);
  while PeekNamedPipe(ReadEnd, 0, 0, 0, Available, 0) <> 0 do
    Sleep(100);
  GetExitCodeProcess(Process.hProcess, ExitCode);
  CloseHandle(Process.hProcess);
  CloseHandle(ReadEnd);
  Log(Format('%s ended with %d, and so did every tool it started', [Helper, ExitCode]));
  Result := True;
end;

procedure WriteLeftover(const Name, Text: String);
begin
  ForceDirectories(ExtractFileDir(ExpandConstant('{app}\') + Name));
  SaveStringToFile(ExpandConstant('{app}\') + Name, Text + #13#10, False);
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then begin
    { What a package leaves behind as it is used, and velmor-cleanup deletes. }
    WriteLeftover('config\playlist.m3u', '#EXTM3U');
    WriteLeftover('Err.log', 'no errors');
    WriteLeftover('Reg.log', 'registered');

    RunHelperAndWait('velmor-ac3filter-setup.exe');
    RunHelperAndWait('velmor-ffdshow-setup.exe');

    { Inno Setup writes the entry's QuietUninstallString with /SILENT, which
      shows a progress window; deployment tools expect no window at all. }
    RegWriteStringValue(HKLM,
      'Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmorSample_is1',
      'QuietUninstallString',
      '"' + ExpandConstant('{uninstallexe}') + '" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART');
  end;
end;

{ Every uninstall runs velmor-cleanup first, awaited, whether it came from the
  uninstall entry, silently from a deployment tool, or from velmor-cleanup
  itself through the Start-menu shortcut: this uninstaller cannot tell those
  apart, and only a run it started itself can it wait for. velmor-cleanup
  starts unins000.exe last whenever the file is there, which would be a second
  uninstaller in the middle of this one. unins000.exe runs until this
  uninstall, a copy of it in the temporary folder, has ended, so the file
  cannot be deleted; while velmor-cleanup runs, it is kept under another name
  (Windows lets a running program's file be renamed) and put back before Inno
  Setup removes it. }
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Uninstaller, Aside: String;
begin
  if CurUninstallStep = usUninstall then begin
    Uninstaller := ExpandConstant('{uninstallexe}');
    Aside := Uninstaller + '.running';
    if not RenameFile(Uninstaller, Aside) then begin
      Log('velmor-cleanup not run: ' + Uninstaller + ' could not be put aside');
      Exit;
    end;
    RunHelperAndWait('velmor-cleanup.exe');
    RenameFile(Aside, Uninstaller);
  end;
end;
