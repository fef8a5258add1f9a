; minimal.nsi: a complete NSIS package of one's own that carries the Velmor
; helpers. It stands in the release ZIP's kit/ beside velmor-kit.nsh, one
; folder below the four helpers and velmor.dll, and builds from the
; unpacked ZIP alone:
;
;   makensis -DAC3FILTER=<ac3filter.ax> -DFFDSHOW=<ffdshow.ax>
;            -DCDDAREADER=<cddareader.ax> -DREGFILE=<ffshow_Filetypes.reg>
;            -DREADME=<the product's read-me> -DOUTFILE=<setup.exe> kit/minimal.nsi
;
; (-DDIST=<folder> takes the helpers and velmor.dll from another folder;
; makensis works in the script's folder, so a relative path is taken from
; kit/. -DSIGN=<command> signs the uninstaller before it is packed in and
; then the installer, with the command's %1 the file, such as
; -DSIGN='"<tools/sign-release>" --file "%1" "%1"'.)
; Rename the product below and add its own files; the kit's lines stay.
;
; Start it as  setup.exe /S /HELPERTIMELIMIT=10 /D=<folder>  with /D= last:
; NSIS takes everything after /D= as the folder, blanks and all, unquoted.
; /HELPERTIMELIMIT is how long each helper may run with its tools (300
; seconds unless given). The uninstall entry's QuietUninstallString is
; "<folder>\unins000.exe" /S. Exit codes: 0 when installed, 2 when the
; folder is refused or a helper failed; the reason, and every helper's
; line, in VELMOR_LOG.

Unicode false  ; ANSI, so that it runs on the Windows 9x family too
!include LogicLib.nsh

!ifndef README | OUTFILE
  !error "give AC3FILTER, FFDSHOW, CDDAREADER, REGFILE, README and OUTFILE with -D"
!endif
; The helpers and velmor.dll: the ZIP's top folder, above kit/.
!define /ifndef DIST ".."

!define VELMOR_PRODUCT "Quill Player"
!define VELMOR_ENTRY "QuillPlayer"
!define VELMOR_VERSION "1.0.0"
!define VELMOR_PUBLISHER "Quill"
; The install's and the uninstall's log: the helpers' lines and why a
; silent install was refused or failed.
!define VELMOR_LOG "$TEMP\quill-setup.log"
!define DEFAULT_DIR "$PROGRAMFILES\Quill"
!define MENU_FOLDER "$SMPROGRAMS\Quill Player"

Name "${VELMOR_PRODUCT}"
OutFile "${OUTFILE}"
!ifdef SIGN
  !uninstfinalize '${SIGN}'
  !finalize '${SIGN}'
!endif
InstallDir "${DEFAULT_DIR}"
; The helpers register modules for the whole machine.
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
PageEx directory
  DirVerify leave
  PageCallbacks "" "" DirectoryLeave
PageExEnd
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; After SetCompressor: the kit holds functions.
!include "velmor-kit.nsh"

Function .onInit
  SetShellVarContext all
  ${VelmorRefuseUnspeltFolder} "${DEFAULT_DIR}"
FunctionEnd

; "DirVerify leave" hands the page's own checks to this function too.
Function DirectoryLeave
  ${VelmorRefuseTypedFolder}
  GetInstDirError $0
  ${If} $0 <> 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "$\"$INSTDIR$\" will not do: give the full path of a folder on a drive with enough free space."
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=Readme.txt" "${README}"
  ${VelmorInstallHelpers}
  CreateDirectory "${MENU_FOLDER}"
  ${VelmorUninstallShortcut} "${MENU_FOLDER}\Uninstall.lnk"
SectionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  ${VelmorUninstallHelpers}
  Delete "$INSTDIR\Readme.txt"
  Delete "${MENU_FOLDER}\Uninstall.lnk"
  RMDir "${MENU_FOLDER}"
  ${VelmorRemoveHelpers}
SectionEnd
