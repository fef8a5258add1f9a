; velmor-kit.iss: everything an Inno Setup 6 package does with the Velmor
; helpers, so that the package itself names none of them. The package
; includes it once, after its [Setup] section and outside [Code], with the
; preprocessor:
;
;   #include "velmor-kit.iss"
;
; having defined, with /D on ISCC's command line or #define before the
; include, AC3FILTER, FFDSHOW, CDDAREADER and REGFILE, the package's own
; filter modules and file-type registry file, and DIST, the folder of the
; four helpers and velmor.dll (relative paths are taken from the script's
; folder). Optional: VelmorUninstallShortcut, a shortcut that uninstalls as
; the helpers do (such as "{group}\Uninstall").
;
; What it adds:
; - [Files]: velmor.dll first (the setup takes it from the package before
;   anything else), the helpers in {app}, and the filter modules and the
;   registry file where the helpers look for them; [UninstallDelete]: what
;   velmor-cleanup deletes, should it have stopped before, and the config
;   folder it empties, once empty, and the import's record, should the undo
;   not have got to it;
; - [Code], each of Inno Setup's events that the protocol needs, as an
;   event attribute, so that the package's own event functions stay its
;   own: a folder that the system's ANSI code page cannot spell (the
;   helpers know their folder only as that code page spells it) is refused
;   on the folder page and, in a silent install, before anything is copied
;   (exit code 7, the reason in the log); once the files are in place the
;   setup helpers run in {app}, each awaited with every tool it starts, the
;   record of what velmor-ffdshow-setup's import of the registry file will
;   change made before it ({app}\velmor-registry.undo), and one that fails
;   ends the install with exit code 1603 (the package stays installed, its
;   log saying why); the uninstall entry's QuietUninstallString asks for no
;   window and a log; every uninstall runs the uninstall helpers, awaited,
;   before any file goes, then undoes the import by its record.
;
; Start the setup as  setup.exe /VERYSILENT /SUPPRESSMSGBOXES "/DIR=<folder>"
; with /LOG=<file> for a log of every step and /HELPERTIMELIMIT=<seconds>
; for how long each helper may run with its tools (300 unless given).

#if !Defined(AC3FILTER) || !Defined(FFDSHOW) || !Defined(CDDAREADER) || !Defined(REGFILE)
  #error velmor-kit.iss: give AC3FILTER, FFDSHOW, CDDAREADER and REGFILE, the package's filter modules and registry file, with /D or #define
#endif
#ifndef DIST
  #error velmor-kit.iss: define DIST, the folder of the four helpers and velmor.dll
#endif
; The uninstall entry's key: Inno Setup names it after the AppId, else the AppName.
#if SetupSetting("AppId") != ""
  #define VelmorEntry SetupSetting("AppId") + "_is1"
#else
  #define VelmorEntry SetupSetting("AppName") + "_is1"
#endif

[Files]
Source: "{#DIST}\velmor.dll"; DestDir: "{app}"
Source: "{#DIST}\velmor-ac3filter-setup.exe"; DestDir: "{app}"
Source: "{#DIST}\velmor-ffdshow-setup.exe"; DestDir: "{app}"
Source: "{#DIST}\velmor-ffdshow-remove.exe"; DestDir: "{app}"
Source: "{#DIST}\velmor-cleanup.exe"; DestDir: "{app}"
Source: "{#CDDAREADER}"; DestDir: "{app}\Filters"; DestName: "cddareader.ax"
Source: "{#AC3FILTER}"; DestDir: "{app}\Filters\AC3Filter"; DestName: "ac3filter.ax"
Source: "{#FFDSHOW}"; DestDir: "{app}\Filters\ffdshow"; DestName: "ffdshow.ax"
Source: "{#REGFILE}"; DestDir: "{app}\Filters\ffdshow"; DestName: "ffshow_Filetypes.reg"

#ifdef VelmorUninstallShortcut
[Icons]
; velmor-cleanup must start in the installation folder.
Name: "{#VelmorUninstallShortcut}"; Filename: "{app}\velmor-cleanup.exe"; WorkingDir: "{app}"
#endif

[UninstallDelete]
; What velmor-cleanup deletes, should it have stopped before, and its
; folder once empty; the import's record, should the undo not have got to
; it.
Type: files; Name: "{app}\velmor-registry.undo"
Type: files; Name: "{app}\config\playlist.m3u"
Type: files; Name: "{app}\Err.log"
Type: files; Name: "{app}\Reg.log"
Type: dirifempty; Name: "{app}\config"

[Code]
#include "velmor-helpers.iss"

var
  VelmorSetupFailed: Boolean;

const
  { What Windows Installer ends a failed install with, which deployment
    tools read as a failed install. }
  VelmorFailedSetupExitCode = 1603;

function VelmorInstallHelpers(Folder, Seconds, Lines: AnsiString; Size: Integer): Integer;
  external 'InnoInstallHelpers@files:velmor.dll stdcall setuponly';
function VelmorUninstallHelpers(Folder, Seconds, Lines: AnsiString; Size: Integer): Integer;
  external 'InnoUninstallHelpers@{app}\velmor.dll stdcall uninstallonly delayload';
function VelmorUninstallHelpersWithoutCleanup(Folder, Seconds, Lines: AnsiString;
  Size: Integer): Integer;
  external 'InnoUninstallHelpersWithoutCleanup@{app}\velmor.dll stdcall uninstallonly delayload';

{ Runs the install's or the uninstall's helpers through the DLL the setup or
  the uninstaller has, at uninstall without velmor-cleanup when Aside is
  False; their lines go to the log. }
function VelmorRunSequence(Uninstall, Aside: Boolean): Boolean;
var
  Folder, Seconds, Lines: AnsiString;
begin
  Folder := ExpandConstant('{app}');
  Seconds := ExpandConstant('{param:HELPERTIMELIMIT|0}');
  Lines := StringOfChar(#0, VelmorLinesSize);
  try
    if Uninstall and Aside then
      Result := VelmorUninstallHelpers(Folder, Seconds, Lines, VelmorLinesSize) <> 0
    else if Uninstall then
      Result := VelmorUninstallHelpersWithoutCleanup(Folder, Seconds, Lines,
                                                     VelmorLinesSize) <> 0
    else
      Result := VelmorInstallHelpers(Folder, Seconds, Lines, VelmorLinesSize) <> 0;
    LogVelmorLines(Lines);
  except
    Log('The helpers did not run: velmor.dll could not be called: ' + GetExceptionMessage);
    Result := False;
  end;
end;

<event('NextButtonClick')>
function VelmorNextButtonClick(CurPageID: Integer): Boolean;
begin
  Result := True;
  if (CurPageID = wpSelectDir) and not WizardSilent and
     not SpeltInCodePage(WizardDirValue) then begin
    MsgBox(FolderRefusal(WizardDirValue), mbError, MB_OK);
    Result := False;
  end;
end;

<event('PrepareToInstall')>
function VelmorPrepareToInstall(var NeedsRestart: Boolean): String;
begin
  Result := '';
  if not SpeltInCodePage(WizardDirValue) then
    Result := FolderRefusal(WizardDirValue);
end;

<event('CurStepChanged')>
procedure VelmorCurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then begin
    { The files are in place, and Inno Setup can no longer stop the install:
      a helper that fails gives it its own exit code. }
    if not VelmorRunSequence(False, False) then
      VelmorSetupFailed := True;
    { Inno Setup writes the entry before this step, its QuietUninstallString
      with /SILENT, which shows a progress window; deployment tools expect
      none, and a log. }
    RegWriteStringValue(HKLM,
      'Software\Microsoft\Windows\CurrentVersion\Uninstall\' + ExpandConstant('{#VelmorEntry}'),
      'QuietUninstallString',
      '"' + ExpandConstant('{uninstallexe}') + '" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /LOG');
  end;
end;

<event('GetCustomSetupExitCode')>
function VelmorGetCustomSetupExitCode: Integer;
begin
  Result := 0;
  if VelmorSetupFailed then
    Result := VelmorFailedSetupExitCode;
end;

{ Every uninstall runs the helpers first, velmor-cleanup among them, which
  starts unins000.exe last whenever the file is there: that would be a second
  uninstaller in the middle of this one. The file cannot be deleted while
  this uninstall runs, so it is kept under another name meanwhile. A helper
  that fails is logged, and the uninstall goes on. }
<event('CurUninstallStepChanged')>
procedure VelmorCurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Uninstaller, Aside: String;
begin
  if CurUninstallStep = usUninstall then begin
    Uninstaller := ExpandConstant('{uninstallexe}');
    Aside := Uninstaller + '.running';
    if RenameFile(Uninstaller, Aside) then begin
      VelmorRunSequence(True, True);
      RenameFile(Aside, Uninstaller);
    end else begin
      { velmor-cleanup would start this uninstaller a second time: the
        rest runs without it. }
      Log('velmor-cleanup not run: ' + Uninstaller + ' could not be put aside');
      VelmorRunSequence(True, False);
    end;
    { The last call of velmor.dll: Inno Setup removes it next. }
    UnloadVelmorDll;
  end;
end;
