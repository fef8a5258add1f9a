; minimal.iss: a complete Inno Setup 6 package of one's own that carries
; the Velmor helpers, the least that every such package needs. It stands in
; the release ZIP's kit/ beside velmor-helpers.iss, one folder below the
; four helpers and velmor.dll, and builds from the unpacked ZIP alone:
;
;   ISCC.exe /DAC3FILTER=<ac3filter.ax> /DFFDSHOW=<ffdshow.ax>
;            /DCDDAREADER=<cddareader.ax> /DREGFILE=<ffshow_Filetypes.reg>
;            /DREADME=<the product's read-me> /O<output folder> /F<setup name>
;            kit\minimal.iss
;
; (/DDIST=<folder> takes the helpers and velmor.dll from another folder; a
; relative path is taken from kit\, the script's folder.) Rename the
; product below and add its own files; the rest stays as it is.
;
; Start it as  setup.exe /VERYSILENT /SUPPRESSMSGBOXES "/DIR=<folder>"
; with /LOG=<file> for a log of every step and /HELPERTIMELIMIT=<seconds>
; for how long each helper may run with its tools (300 unless given). Exit
; codes: 0 when installed, 7 when the folder is refused (nothing
; installed), FailedSetupExitCode (1603) when a helper failed (the package
; stays installed, its log saying why). The uninstall entry's
; QuietUninstallString carries /LOG, so that a deployment's uninstall
; writes its log into the temporary folder too.

#if !Defined(AC3FILTER) || !Defined(FFDSHOW) || !Defined(CDDAREADER) || !Defined(REGFILE) || !Defined(README)
  #error Give AC3FILTER, FFDSHOW, CDDAREADER, REGFILE and README with /D
#endif
; The helpers and velmor.dll: the ZIP's top folder, above kit\.
#ifndef DIST
  #define DIST ".."
#endif
; The uninstall entry's key is the AppId's, with "_is1".
#define AppId "QuillPlayer"

[Setup]
AppId={#AppId}
AppName=Quill Player
AppVersion=1.0.0
DefaultDirName={autopf}\Quill
DefaultGroupName=Quill Player
DisableProgramGroupPage=yes
; The helpers register modules for the whole machine.
PrivilegesRequired=admin
UninstallDisplayName=Quill Player
; The name velmor-cleanup starts; Inno Setup gives its uninstaller no other.
UninstallFilesDir={app}

[Files]
; First, since the setup takes it from the package before anything else:
; the helpers' wait and the folder check, for the setup and the uninstaller.
Source: "{#DIST}\velmor.dll"; DestDir: "{app}"
Source: "{#README}"; DestDir: "{app}"; DestName: "Readme.txt"
Source: "{#DIST}\velmor-ac3filter-setup.exe"; DestDir: "{app}"
Source: "{#DIST}\velmor-ffdshow-setup.exe"; DestDir: "{app}"
Source: "{#DIST}\velmor-ffdshow-remove.exe"; DestDir: "{app}"
Source: "{#DIST}\velmor-cleanup.exe"; DestDir: "{app}"
Source: "{#CDDAREADER}"; DestDir: "{app}\Filters"; DestName: "cddareader.ax"
Source: "{#AC3FILTER}"; DestDir: "{app}\Filters\AC3Filter"; DestName: "ac3filter.ax"
Source: "{#FFDSHOW}"; DestDir: "{app}\Filters\ffdshow"; DestName: "ffdshow.ax"
Source: "{#REGFILE}"; DestDir: "{app}\Filters\ffdshow"; DestName: "ffshow_Filetypes.reg"

[Icons]
; velmor-cleanup must start in the installation folder.
Name: "{group}\Uninstall"; Filename: "{app}\velmor-cleanup.exe"; WorkingDir: "{app}"

[UninstallDelete]
; The product's config folder, which velmor-cleanup empties.
Type: dirifempty; Name: "{app}\config"

[Code]
#include "velmor-helpers.iss"

var
  { A setup helper failed: the install ends with FailedSetupExitCode. }
  SetupHelperFailed: Boolean;

const
  { What Windows Installer ends a failed install with, which deployment
    tools read as a failed install. }
  FailedSetupExitCode = 1603;

{ The helpers know their folder only as the system's ANSI code page spells
  it: a folder it cannot spell is refused on the folder page, }
function NextButtonClick(CurPageID: Integer): Boolean;
begin
  Result := True;
  if (CurPageID = wpSelectDir) and not WizardSilent and
     not SpeltInCodePage(WizardDirValue) then begin
    MsgBox(FolderRefusal(WizardDirValue), mbError, MB_OK);
    Result := False;
  end;
end;

{ and in a silent install before any file is copied: exit code 7, the
  reason in the log. }
function PrepareToInstall(var NeedsRestart: Boolean): String;
begin
  Result := '';
  if not SpeltInCodePage(WizardDirValue) then
    Result := FolderRefusal(WizardDirValue);
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then begin
    { The files are in place, and Inno Setup can no longer stop the
      install: a helper that fails gives it its own exit code. }
    if not RunHelperAndWait('velmor-ac3filter-setup.exe') or
       not RunHelperAndWait('velmor-ffdshow-setup.exe') then
      SetupHelperFailed := True;

    { Inno Setup writes the entry before this step, its
      QuietUninstallString with /SILENT, which shows a progress window;
      deployment tools expect none, and a log. }
    RegWriteStringValue(HKLM,
      'Software\Microsoft\Windows\CurrentVersion\Uninstall\{#AppId}_is1',
      'QuietUninstallString',
      '"' + ExpandConstant('{uninstallexe}') + '" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /LOG');
  end;
end;

function GetCustomSetupExitCode: Integer;
begin
  Result := 0;
  if SetupHelperFailed then
    Result := FailedSetupExitCode;
end;

{ Every uninstall runs velmor-cleanup first, awaited. velmor-cleanup starts
  unins000.exe last whenever the file is there, which would be a second
  uninstaller in the middle of this one; the file cannot be deleted while
  this uninstall runs, so it is kept under another name meanwhile. A helper
  that fails here is logged, and the uninstall goes on. }
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Uninstaller, Aside: String;
begin
  if CurUninstallStep = usUninstall then begin
    Uninstaller := ExpandConstant('{uninstallexe}');
    Aside := Uninstaller + '.running';
    if RenameFile(Uninstaller, Aside) then begin
      RunHelperAndWait('velmor-cleanup.exe');
      RenameFile(Aside, Uninstaller);
    end else
      Log('velmor-cleanup not run: ' + Uninstaller + ' could not be put aside');
    { What velmor-cleanup leaves registered, before the files go. }
    RunHelperAndWait('velmor-ffdshow-remove.exe');
    UnregisterModule(ExpandConstant('{app}\Filters'), 'cddareader.ax');
    { The last call of velmor.dll: Inno Setup removes it next. }
    UnloadVelmorDll;
  end;
end;
