; minimal.iss: a complete Inno Setup 6 package of one's own that carries the
; Velmor helpers. It stands in the release ZIP's kit/ beside velmor-kit.iss,
; one folder below the four helpers and velmor.dll, and builds from the
; unpacked ZIP alone:
;
;   ISCC.exe /DAC3FILTER=<ac3filter.ax> /DFFDSHOW=<ffdshow.ax>
;            /DCDDAREADER=<cddareader.ax> /DREGFILE=<ffshow_Filetypes.reg>
;            /DREADME=<the product's read-me> /O<output folder> /F<setup name>
;            kit\minimal.iss
;
; (/DDIST=<folder> takes the helpers and velmor.dll from another folder; a
; relative path is taken from kit\, the script's folder. /DSIGN with ISCC's
; /Svelmor=<command> signs the uninstaller and the setup.) Rename the
; product below and add its own files; the kit's line stays.
;
; Start it as  setup.exe /VERYSILENT /SUPPRESSMSGBOXES "/DIR=<folder>"
; with /LOG=<file> for a log of every step and /HELPERTIMELIMIT=<seconds>
; for how long each helper may run with its tools (300 unless given). Exit
; codes: 0 when installed, 7 when the folder is refused (nothing
; installed), 1603 when a helper failed (the package stays installed, its
; log saying why). The uninstall entry's QuietUninstallString carries /LOG,
; so that a deployment's uninstall writes its log into the temporary folder
; too.

#ifndef README
  #error Give AC3FILTER, FFDSHOW, CDDAREADER, REGFILE and README with /D
#endif
; The helpers and velmor.dll: the ZIP's top folder, above kit\.
#ifndef DIST
  #define DIST ".."
#endif
#define VelmorUninstallShortcut "{group}\Uninstall"

[Setup]
AppId=QuillPlayer
AppName=Quill Player
AppVersion=1.0.0
AppPublisher=Quill
DefaultDirName={autopf}\Quill
DefaultGroupName=Quill Player
DisableProgramGroupPage=yes
; The helpers register modules for the whole machine.
PrivilegesRequired=admin
UninstallDisplayName=Quill Player
#ifdef SIGN
SignTool=velmor
SignedUninstaller=yes
#endif

#include "velmor-kit.iss"

[Files]
Source: "{#README}"; DestDir: "{app}"; DestName: "Readme.txt"
