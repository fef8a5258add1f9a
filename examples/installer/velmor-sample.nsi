; A sample package that carries the Velmor helpers, as a packager would ship
; them: the helpers run from the installation folder, with that folder as
; their current directory, since each one takes its current directory to be
; the installation folder.
;
;   makensis -DDIST=<folder of the four programs and velmor.dll>
;            -DMODULE=<a filter module> -DREGFILE=<the file-type registry file>
;            -DOUTFILE=<setup.exe> velmor-sample.nsi
;
; The same module file stands in for the three filter modules.
;
; The helpers return at once and never wait for the regsvr32.exe and
; regedit.exe they start, so the package starts each helper through
; RunHelperAndWait (velmor-helpers.nsh), which also waits for those tools: the installer is
; done only once the modules are registered, and the uninstaller deletes
; nothing while a tool still works on the files.

Unicode false  ; the ANSI build, so that it runs on the Windows 9x family too

!include LogicLib.nsh

!ifndef DIST | MODULE | REGFILE | OUTFILE
  !error "give DIST, MODULE, REGFILE and OUTFILE with -D"
!endif

!define PACKAGE "Velmor sample package"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmorSample"
!define MENU_FOLDER "$SMPROGRAMS\Velmor sample package"
!define DEFAULT_DIR "$PROGRAMFILES\Velmor Sample"
; Where a silent install that refuses its folder says why.
!define SETUP_LOG "$TEMP\velmor-sample-setup.log"

Name "${PACKAGE}"
OutFile "${OUTFILE}"

; With -DSIGN=<tools/sign-release>, signed with the packager's key (the
; settings in the environment): the uninstaller before it is packed into the
; installer, then the installer itself.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" --file "%1" "%1"'
  !finalize '"${SIGN}" --file "%1" "%1"'
!endif
InstallDir "${DEFAULT_DIR}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

; The folder page's own checks are made in its leave function, which can
; say why a folder will not do, rather than by a Next button that goes grey.
PageEx directory
  DirVerify leave
  PageCallbacks "" "" DirectoryLeave
PageExEnd
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The helpers' wait and the folder checks, as every package takes them,
; from beside this script (after SetCompressor: they are functions), over
; the plug-in velmor.dll in DIST. What each helper did goes into the
; package's log too.
!define VELMOR_LOG "${SETUP_LOG}"
!addincludedir "${__FILEDIR__}"
!include "velmor-helpers.nsh"

; The helpers know the installation folder only as the system's ANSI code
; page spells it, so a folder whose name that code page cannot spell would
; leave them in a folder that is not there: the package refuses such a
; folder before it installs anything, with the checks of velmor-helpers.nsh.

Function .onInit
  ; Installed for every user of the machine, as its uninstall entry is.
  SetShellVarContext all

  Call FolderGivenUnspelt
  Pop $0
  ${If} $0 != ""
    ${SystemCodePage} $1
    ${If} ${Silent}
      ; Before anything is installed; exit code 2, "aborted by the script".
      FileOpen $2 "${SETUP_LOG}" a
      FileSeek $2 0 END
      FileWrite $2 "${PACKAGE}: the folder given with /D= is refused and nothing is installed: its name has letters that this system's code page ($1) cannot spell (this installer got $\"$0$\"), and the package's helpers know their folder only as that code page spells it.$\r$\n"
      FileClose $2
      SetErrorLevel 2
      Abort
    ${EndIf}
    MessageBox MB_ICONEXCLAMATION|MB_OK "The folder given with /D= cannot be used: its name has letters that this system's code page ($1) cannot spell, and the package's helpers know their folder only as that code page spells it.$\r$\n$\r$\nChoose another folder."
    StrCpy $INSTDIR "${DEFAULT_DIR}"
  ${EndIf}
FunctionEnd

; The folder page's leave function: with "DirVerify leave" it makes the
; page's own checks too, so that it can say why a folder will not do.
Function DirectoryLeave
  Push $0
  Push $1
  StrCpy $1 1
  ${FolderTypedUnspelt} $0
  ${If} $0 != ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "This folder cannot be used: its name has letters that this system's code page ($0) cannot spell, and the package's helpers know their folder only as that code page spells it.$\r$\n$\r$\nChoose a folder whose name has only letters of that code page, such as English letters."
  ${Else}
    GetInstDirError $0
    ${If} $0 = 1
      MessageBox MB_ICONEXCLAMATION|MB_OK "$\"$INSTDIR$\" is not the full path of a folder, such as ${DEFAULT_DIR}."
    ${ElseIf} $0 = 2
      MessageBox MB_ICONEXCLAMATION|MB_OK "There is not enough free space for the package on the drive of $\"$INSTDIR$\"."
    ${Else}
      StrCpy $1 0
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${IfThen} $1 <> 0 ${|} SetErrors ${|}
  Pop $1
  Pop $0
  ${IfThen} ${Errors} ${|} Abort ${|}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "${DIST}\velmor-ac3filter-setup.exe"
  File "${DIST}\velmor-ffdshow-setup.exe"
  File "${DIST}\velmor-ffdshow-remove.exe"
  File "${DIST}\velmor-cleanup.exe"
  SetOutPath "$INSTDIR\Filters"
  File "/oname=cddareader.ax" "${MODULE}"
  SetOutPath "$INSTDIR\Filters\AC3Filter"
  File "/oname=ac3filter.ax" "${MODULE}"
  SetOutPath "$INSTDIR\Filters\ffdshow"
  File "/oname=ffdshow.ax" "${MODULE}"
  File "/oname=ffshow_Filetypes.reg" "${REGFILE}"

  ; What a package leaves behind as it is used, and velmor-cleanup deletes.
  CreateDirectory "$INSTDIR\config"
  FileOpen $0 "$INSTDIR\config\playlist.m3u" w
  FileWrite $0 "#EXTM3U$\r$\n"
  FileClose $0
  FileOpen $0 "$INSTDIR\Err.log" w
  FileWrite $0 "no errors$\r$\n"
  FileClose $0
  FileOpen $0 "$INSTDIR\Reg.log" w
  FileWrite $0 "registered$\r$\n"
  FileClose $0

  WriteUninstaller "$INSTDIR\unins000.exe"

  ; A helper that fails stops the install: exit code 2, "aborted by the
  ; script", with the reason in the log and no uninstall entry written.
  Push "velmor-ac3filter-setup.exe"
  Call RunHelperAndWait
  ${IfThen} ${Errors} ${|} Abort "velmor-ac3filter-setup.exe failed" ${|}
  Push "velmor-ffdshow-setup.exe"
  Call RunHelperAndWait
  ${IfThen} ${Errors} ${|} Abort "velmor-ffdshow-setup.exe failed" ${|}

  ; The uninstall entry: the uninstaller itself, which knows the
  ; installation folder wherever it is started from; /S for deployment tools.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PACKAGE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\unins000.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\unins000.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; A shortcut has a working folder of its own: the output folder.
  SetOutPath "$INSTDIR"
  CreateDirectory "${MENU_FOLDER}"
  CreateShortCut "${MENU_FOLDER}\Uninstall.lnk" "$INSTDIR\velmor-cleanup.exe"
SectionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; Every uninstall runs velmor-cleanup first, awaited, whether it came from the
; uninstall entry, silently from a deployment tool, or from velmor-cleanup
; itself through the Start-menu shortcut: this uninstaller cannot tell those
; apart, and only a run it started itself can it wait for. velmor-cleanup
; starts unins000.exe last whenever the file is there, which would be a second
; uninstaller in the middle of this one; this one runs from its own copy in
; the temporary folder, so it deletes its file first.
Section "Uninstall"
  Delete "$INSTDIR\unins000.exe"
  Push "velmor-cleanup.exe"
  Call un.RunHelperAndWait
  ; velmor-cleanup leaves ffdshow and cddareader registered, and their files
  ; go now: no registration may point at a file that is gone. No helper
  ; unregisters cddareader, so the uninstaller does, in the module's folder.
  Push "velmor-ffdshow-remove.exe"
  Call un.RunHelperAndWait
  ${UnregisterModule} "$INSTDIR\Filters" "cddareader.ax"
  ; Out of the folder, should it be the current one, so that it can go.
  SetOutPath "$TEMP"

  Delete "$INSTDIR\velmor-ac3filter-setup.exe"
  Delete "$INSTDIR\velmor-ffdshow-setup.exe"
  Delete "$INSTDIR\velmor-ffdshow-remove.exe"
  Delete "$INSTDIR\velmor-cleanup.exe"
  Delete "$INSTDIR\Filters\cddareader.ax"
  Delete "$INSTDIR\Filters\AC3Filter\ac3filter.ax"
  Delete "$INSTDIR\Filters\ffdshow\ffdshow.ax"
  Delete "$INSTDIR\Filters\ffdshow\ffshow_Filetypes.reg"
  ; Gone already when velmor-cleanup ran first.
  Delete "$INSTDIR\config\playlist.m3u"
  Delete "$INSTDIR\Err.log"
  Delete "$INSTDIR\Reg.log"
  ; Only folders left empty go: nothing a user put there is lost.
  RMDir "$INSTDIR\Filters\AC3Filter"
  RMDir "$INSTDIR\Filters\ffdshow"
  RMDir "$INSTDIR\Filters"
  RMDir "$INSTDIR\config"
  RMDir "$INSTDIR"

  Delete "${MENU_FOLDER}\Uninstall.lnk"
  RMDir "${MENU_FOLDER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
