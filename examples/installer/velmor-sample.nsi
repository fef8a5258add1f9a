; A sample package that carries the Velmor helpers, as a packager would ship
; them: the helpers run from the installation folder, with that folder as
; their current directory, since each one takes its current directory to be
; the installation folder.
;
;   makensis -DDIST=<folder of the four programs> -DMODULE=<a filter module>
;            -DREGFILE=<the file-type registry file> -DOUTFILE=<setup.exe>
;            velmor-sample.nsi
;
; The same module file stands in for the three filter modules.

Unicode false  ; the ANSI build, so that it runs on the Windows 9x family too

!include FileFunc.nsh

!ifndef DIST | MODULE | REGFILE | OUTFILE
  !error "give DIST, MODULE, REGFILE and OUTFILE with -D"
!endif

!define PACKAGE "Velmor sample package"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmorSample"
!define MENU_FOLDER "$SMPROGRAMS\Velmor sample package"

Name "${PACKAGE}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Velmor Sample"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ; Installed for every user of the machine, as its uninstall entry is.
  SetShellVarContext all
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

  ; ExecWait starts a program in the output folder: the installation folder.
  ; It waits for the helper, which does not wait for the tools it starts.
  SetOutPath "$INSTDIR"
  ExecWait '"$INSTDIR\velmor-ac3filter-setup.exe"'
  ExecWait '"$INSTDIR\velmor-ffdshow-setup.exe"'

  ; The uninstall entry. Add/Remove Programs starts it in no particular
  ; folder, so it goes through the uninstaller, which starts velmor-cleanup
  ; in the installation folder; velmor-cleanup then starts the uninstaller
  ; again, which removes the rest.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PACKAGE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\unins000.exe" /cleanup'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; A shortcut has a working folder of its own: the output folder.
  CreateDirectory "${MENU_FOLDER}"
  CreateShortCut "${MENU_FOLDER}\Uninstall.lnk" "$INSTDIR\velmor-cleanup.exe"
SectionEnd

Function un.onInit
  SetShellVarContext all
  ; From the uninstall entry: the cleanup first, in the installation folder.
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/cleanup" $1
  IfErrors done
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\velmor-cleanup.exe"'
    Quit
  done:
FunctionEnd

Section "Uninstall"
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
  Delete "$INSTDIR\unins000.exe"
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
