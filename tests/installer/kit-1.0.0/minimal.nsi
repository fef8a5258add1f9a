; minimal.nsi: a complete NSIS package of one's own that carries the Velmor
; helpers, the least that every such package needs. It stands in the
; release ZIP's kit/ beside velmor-helpers.nsh, one folder below the four
; helpers and velmor.dll, and builds from the unpacked ZIP alone:
;
;   makensis -DAC3FILTER=<ac3filter.ax> -DFFDSHOW=<ffdshow.ax>
;            -DCDDAREADER=<cddareader.ax> -DREGFILE=<ffshow_Filetypes.reg>
;            -DREADME=<the product's read-me> -DOUTFILE=<setup.exe> kit/minimal.nsi
;
; (-DDIST=<folder> takes the helpers and velmor.dll from another folder;
; makensis works in the script's folder, so a relative path is taken from
; kit/).
; Rename the product below and add its own files; the rest stays as it is.
;
; Start it as  setup.exe /S /HELPERTIMELIMIT=10 /D=<folder>  with /D= last:
; NSIS takes everything after /D= as the folder, blanks and all, unquoted.
; /HELPERTIMELIMIT is how long each helper may run with its tools
; (HELPER_TIME_LIMIT, 300 seconds, unless given). The uninstall entry's
; QuietUninstallString is "<folder>\unins000.exe" /S. Exit codes: 0 when
; installed, 2 when the folder is refused or a helper failed; the reason,
; and every helper's line, in SETUP_LOG.

Unicode false  ; ANSI, so that it runs on the Windows 9x family too
!include LogicLib.nsh

!ifndef AC3FILTER | FFDSHOW | CDDAREADER | REGFILE | README | OUTFILE
  !error "give AC3FILTER, FFDSHOW, CDDAREADER, REGFILE, README and OUTFILE with -D"
!endif
; The helpers and velmor.dll: the ZIP's top folder, above kit/ (makensis
; works in the script's folder).
!define /ifndef DIST ".."

!define PACKAGE "Quill Player"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillPlayer"
!define MENU_FOLDER "$SMPROGRAMS\Quill Player"
!define DEFAULT_DIR "$PROGRAMFILES\Quill"
; The install's and the uninstall's log: the helpers' lines and why a
; silent install was refused or failed.
!define SETUP_LOG "$TEMP\quill-setup.log"

Name "${PACKAGE}"
OutFile "${OUTFILE}"
InstallDir "${DEFAULT_DIR}"
; The helpers register modules for the whole machine.
RequestExecutionLevel admin
SetCompressor /SOLID lzma
PageEx directory
  DirVerify leave
  PageCallbacks "" "" DirectoryLeave
PageExEnd
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The helpers' wait and the folder checks, over the plug-in velmor.dll in
; DIST; after SetCompressor, since it holds functions. Every helper's line
; goes into SETUP_LOG too.
!define VELMOR_LOG "${SETUP_LOG}"
!include "velmor-helpers.nsh"

; The helpers know their folder only as the system's ANSI code page spells
; it: a folder given with /D= that the code page cannot spell is refused
; before anything is installed.
Function .onInit
  SetShellVarContext all
  Call FolderGivenUnspelt
  Pop $0
  ${If} $0 != ""
    ${SystemCodePage} $1
    ${If} ${Silent}
      FileOpen $2 "${SETUP_LOG}" a
      FileSeek $2 0 END
      FileWrite $2 "${PACKAGE}: the folder given with /D= is refused and nothing is installed: its name has letters that this system's code page ($1) cannot spell (this installer got $\"$0$\"), and the package's helpers know their folder only as that code page spells it.$\r$\n"
      FileClose $2
      SetErrorLevel 2
      Abort
    ${EndIf}
    MessageBox MB_ICONEXCLAMATION|MB_OK "The folder given with /D= cannot be used: its name has letters that this system's code page ($1) cannot spell. Choose another folder."
    StrCpy $INSTDIR "${DEFAULT_DIR}"
  ${EndIf}
FunctionEnd

; The same for a folder typed on the folder page, whose own checks
; "DirVerify leave" hands to this function too.
Function DirectoryLeave
  ${FolderTypedUnspelt} $0
  ${If} $0 != ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "This folder cannot be used: its name has letters that this system's code page ($0) cannot spell. Choose a folder whose name has only letters of that code page."
    Abort
  ${EndIf}
  GetInstDirError $0
  ${If} $0 <> 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "$\"$INSTDIR$\" will not do: give the full path of a folder on a drive with enough free space."
    Abort
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=Readme.txt" "${README}"
  File "${DIST}\velmor-ac3filter-setup.exe"
  File "${DIST}\velmor-ffdshow-setup.exe"
  File "${DIST}\velmor-ffdshow-remove.exe"
  File "${DIST}\velmor-cleanup.exe"
  SetOutPath "$INSTDIR\Filters"
  File "/oname=cddareader.ax" "${CDDAREADER}"
  SetOutPath "$INSTDIR\Filters\AC3Filter"
  File "/oname=ac3filter.ax" "${AC3FILTER}"
  SetOutPath "$INSTDIR\Filters\ffdshow"
  File "/oname=ffdshow.ax" "${FFDSHOW}"
  File "/oname=ffshow_Filetypes.reg" "${REGFILE}"
  WriteUninstaller "$INSTDIR\unins000.exe"

  ; Each helper in the installation folder, awaited with its tools; one
  ; that fails stops the install with exit code 2 and writes no entry.
  Push "velmor-ac3filter-setup.exe"
  Call RunHelperAndWait
  ${IfThen} ${Errors} ${|} Abort "velmor-ac3filter-setup.exe failed" ${|}
  Push "velmor-ffdshow-setup.exe"
  Call RunHelperAndWait
  ${IfThen} ${Errors} ${|} Abort "velmor-ffdshow-setup.exe failed" ${|}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PACKAGE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\unins000.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\unins000.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; The shortcut's working folder is the output folder: velmor-cleanup
  ; must start in the installation folder.
  SetOutPath "$INSTDIR"
  CreateDirectory "${MENU_FOLDER}"
  CreateShortCut "${MENU_FOLDER}\Uninstall.lnk" "$INSTDIR\velmor-cleanup.exe"
SectionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  ; velmor-cleanup starts unins000.exe last when it is there: this
  ; uninstaller runs from a copy of itself, so its file goes first.
  Delete "$INSTDIR\unins000.exe"
  ; A helper that fails here is logged, and the uninstall goes on.
  Push "velmor-cleanup.exe"
  Call un.RunHelperAndWait
  ; What velmor-cleanup leaves registered, before the files go.
  Push "velmor-ffdshow-remove.exe"
  Call un.RunHelperAndWait
  ${UnregisterModule} "$INSTDIR\Filters" "cddareader.ax"
  ; Out of the folder, should it be the current one, so that it can go.
  SetOutPath "$TEMP"

  Delete "$INSTDIR\Readme.txt"
  Delete "$INSTDIR\velmor-ac3filter-setup.exe"
  Delete "$INSTDIR\velmor-ffdshow-setup.exe"
  Delete "$INSTDIR\velmor-ffdshow-remove.exe"
  Delete "$INSTDIR\velmor-cleanup.exe"
  Delete "$INSTDIR\Filters\cddareader.ax"
  Delete "$INSTDIR\Filters\AC3Filter\ac3filter.ax"
  Delete "$INSTDIR\Filters\ffdshow\ffdshow.ax"
  Delete "$INSTDIR\Filters\ffdshow\ffshow_Filetypes.reg"
  ; Only folders left empty go: nothing a user put there is lost. config
  ; is the product's, emptied by velmor-cleanup.
  RMDir "$INSTDIR\Filters\AC3Filter"
  RMDir "$INSTDIR\Filters\ffdshow"
  RMDir "$INSTDIR\Filters"
  RMDir "$INSTDIR\config"
  RMDir "$INSTDIR"
  Delete "${MENU_FOLDER}\Uninstall.lnk"
  RMDir "${MENU_FOLDER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
