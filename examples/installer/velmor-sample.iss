; A sample package that carries the Velmor helpers, as a packager would ship
; them with Inno Setup 6: the same files and the same uses as
; velmor-sample.nsi. Every helper starts with the installation folder as its
; current directory, since each one takes its current directory to be the
; installation folder.
;
;   ISCC.exe /DDIST=<folder of the four programs and velmor.dll> /DMODULE=<a filter module>
;            /DREGFILE=<the file-type registry file> /O<output folder>
;            /F<setup name> velmor-sample.iss
;
; The same module file stands in for the three filter modules.
;
; The helpers return at once and never wait for the regsvr32.exe and
; regedit.exe they start, so the package starts each helper through
; RunHelperAndWait (velmor-helpers.iss), which also waits for those tools: the installer is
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
; First, since the setup takes it from the package before anything else:
; the helpers' wait and the folder check, for the setup and the uninstaller.
Source: "{#DIST}\velmor.dll"; DestDir: "{app}"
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
{ The helpers' wait and the folder check, as every package takes them. }
#include "velmor-helpers.iss"

var
  { A setup helper failed: the install ends with FailedSetupExitCode. }
  SetupHelperFailed: Boolean;

const
  { What Windows Installer ends a failed install with, which deployment
    tools read as a failed install. }
  FailedSetupExitCode = 1603;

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

    { The files are in place by now, and Inno Setup cannot stop the install
      here: a helper that fails gives the install its own exit code, and the
      package stays installed, its log saying why. }
    if not RunHelperAndWait('velmor-ac3filter-setup.exe') or
       not RunHelperAndWait('velmor-ffdshow-setup.exe') then
      SetupHelperFailed := True;

    { Inno Setup writes the entry's QuietUninstallString with /SILENT, which
      shows a progress window; deployment tools expect no window at all. }
    RegWriteStringValue(HKLM,
      'Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmorSample_is1',
      'QuietUninstallString',
      '"' + ExpandConstant('{uninstallexe}') + '" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART');
  end;
end;

function GetCustomSetupExitCode: Integer;
begin
  Result := 0;
  if SetupHelperFailed then
    Result := FailedSetupExitCode;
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
    { velmor-cleanup leaves ffdshow and cddareader registered, and their
      files go now: no registration may point at a file that is gone. No
      helper unregisters cddareader, so the uninstaller does, in the
      module's folder. }
    RunHelperAndWait('velmor-ffdshow-remove.exe');
    UnregisterModule(ExpandConstant('{app}\Filters'), 'cddareader.ax');
    { The last call of velmor.dll: Inno Setup removes it next. }
    UnloadVelmorDll;
  end;
end;
