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
;
; The helpers return at once and never wait for the regsvr32.exe and
; regedit.exe they start, so the package starts each helper through
; RunHelperAndWait below, which also waits for those tools: the installer is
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

; Starts the helper named on the stack with the installation folder as its
; current directory and waits until it and every tool it started have ended.
; The helpers start their tools with the handles they inherited, so each
; tool holds the write end of this pipe as long as it runs; once the last one
; has ended, the pipe is broken. Pipes and inherited handles work alike on
; the 9x and the NT family.
!macro RunHelperAndWait UN
Function ${UN}RunHelperAndWait
  Exch $R0
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  System::Call 'kernel32::CreatePipe(*p .r1, *p .r2, p 0, i 0) i .r0'
  ${If} $0 = 0
    DetailPrint "No pipe to wait on: $R0 not run"
    Goto done
  ${EndIf}
  ; Only the write end goes to the helper (3: the same access, and the
  ; source handle closed).
  System::Call 'kernel32::GetCurrentProcess() p .r3'
  System::Call 'kernel32::DuplicateHandle(p r3, p r2, p r3, *p .r2, i 0, i 1, i 3) i .r0'
  ${If} $0 = 0
    System::Call 'kernel32::CloseHandle(p r2)'
    System::Call 'kernel32::CloseHandle(p r1)'
    DetailPrint "No handle to hand on: $R0 not run"
    Goto done
  ${EndIf}
  ; STARTUPINFOA (68 bytes, only its size set) and PROCESS_INFORMATION.
  System::Call '*(i 68, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0) p .r4'
  System::Call '*(p 0, p 0, i 0, i 0) p .r5'
  System::Call 'kernel32::CreateProcessA(t "$INSTDIR\$R0", p 0, p 0, p 0, i 1, i 0, p 0, t "$INSTDIR", p r4, p r5) i .r0'
  System::Call 'kernel32::CloseHandle(p r2)'
  ${If} $0 = 0
    DetailPrint "$R0 could not be started"
  ${Else}
    System::Call '*$5(p .r2, p .r3)'
    System::Call 'kernel32::CloseHandle(p r3)'
    System::Call 'kernel32::CloseHandle(p r2)'
    ${Do}
      System::Call 'kernel32::PeekNamedPipe(p r1, p 0, i 0, p 0, p 0, p 0) i .r0'
      ${IfThen} $0 = 0 ${|} ${ExitDo} ${|}
      Sleep 100
    ${Loop}
    DetailPrint "$R0 ended, and so did every tool it started"
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r1)'
  System::Free $4
  System::Free $5
  done:
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R0
FunctionEnd
!macroend
!insertmacro RunHelperAndWait ""
!insertmacro RunHelperAndWait "un."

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

  Push "velmor-ac3filter-setup.exe"
  Call RunHelperAndWait
  Push "velmor-ffdshow-setup.exe"
  Call RunHelperAndWait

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
