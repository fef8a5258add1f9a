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
!define DEFAULT_DIR "$PROGRAMFILES\Velmor Sample"
; Where a silent install that refuses its folder says why.
!define SETUP_LOG "$TEMP\velmor-sample-setup.log"
!define /math WIDE_BUFFER ${NSIS_MAX_STRLEN} * 2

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

; The helpers know the installation folder only as the system's ANSI code
; page spells it, so a folder whose name that code page cannot spell would
; leave them in a folder that is not there: the package refuses such a
; folder before it installs anything.

; Takes the address of a folder's wide text from the stack and leaves its
; spelling in the system's code page there; sets the error flag when the
; text does not come back from that spelling unchanged (a best-fit letter,
; a plain "u" for a German u-umlaut, counts as a change).
Function SpellInCodePage
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  ; 0x400: WC_NO_BEST_FIT_CHARS; $2 tells whether the default letter stood in.
  System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, p r0, i -1, t .r1, i ${NSIS_MAX_STRLEN}, p 0, *i 0 r2) i .r3'
  ${If} $3 = 0
    ; NT 4.0 knows no such flag, and UTF-8 as the code page takes none: the
    ; way back alone decides.
    StrCpy $2 0
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0, p r0, i -1, t .r1, i ${NSIS_MAX_STRLEN}, p 0, p 0) i .r3'
  ${EndIf}
  ${If} $3 <> 0
  ${AndIf} $2 = 0
    System::Alloc ${WIDE_BUFFER}
    Pop $4
    System::Call 'kernel32::MultiByteToWideChar(i 0, i 0, t r1, i -1, p r4, i ${NSIS_MAX_STRLEN}) i .r3'
    ; Compared as memory, terminator included: lstrcmpW goes by the rules of
    ; a language, under which some different texts are equal.
    IntOp $3 $3 * 2
    System::Call 'ntdll::RtlCompareMemory(p r0, p r4, i r3) i .r2'
    System::Free $4
    ${If} $3 <> 0
    ${AndIf} $2 = $3
      StrCpy $2 0
    ${Else}
      StrCpy $2 1
    ${EndIf}
  ${EndIf}
  StrCpy $0 $1
  ClearErrors
  ${IfThen} $2 <> 0 ${|} SetErrors ${|}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; This installer gets the command line, "/D=" and all, as the system's code
; page spells it ("?" or a best-fit letter for what it lacks), and NSIS takes
; the default folder in place of one it finds no good, without a word. So the
; folder given is read again from the command line as it was given, in wide
; text: as many letters at its end, after " /D=". Leaves on the stack the
; folder as this installer got it if the code page cannot spell it, else "".
Function FolderGivenUnspelt
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $5 ""
  ; On the 9x family every name is in the code page already.
  System::Call 'kernel32::GetVersion() i .r0'
  IntOp $0 $0 & 0x80000000
  ${If} $0 = 0
    ; NSIS ends $CMDLINE where " /D=" begins.
    System::Call 'kernel32::GetCommandLineA() p .r0'
    System::Call 'kernel32::lstrlenA(p r0) i .r1'
    StrLen $2 $CMDLINE
    IntOp $1 $1 - $2
    ${If} $1 >= 4
      IntOp $0 $0 + $2
      System::Call '*$0(i .r1)'
      ${If} $1 = 0x3D442F20 ; " /D="
        IntOp $0 $0 + 4
        System::Call 'kernel32::lstrcpynA(t .r5, p r0, i ${NSIS_MAX_STRLEN})'
        System::Call 'kernel32::MultiByteToWideChar(i 0, i 0, p r0, i -1, p 0, i 0) i .r2'
        IntOp $2 $2 - 1
        System::Call 'kernel32::GetCommandLineW() p .r0'
        System::Call 'kernel32::lstrlenW(p r0) i .r1'
        IntOp $1 $1 - $2
        ${If} $1 >= 4
          IntOp $1 $1 * 2
          IntOp $0 $0 + $1
          IntOp $1 $0 - 8
          System::Call '*$1(i .r3, i .r4)'
          ${If} $3 = 0x002F0020 ; " /"
          ${AndIf} $4 = 0x003D0044 ; "D="
            Push $0
            Call SpellInCodePage
            Pop $0
            ${IfNot} ${Errors}
            ${AndIf} $0 S== $5
              StrCpy $5 ""
            ${EndIf}
          ${EndIf}
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Exch $5
FunctionEnd

Function .onInit
  ; Installed for every user of the machine, as its uninstall entry is.
  SetShellVarContext all

  Call FolderGivenUnspelt
  Pop $0
  ${If} $0 != ""
    System::Call 'kernel32::GetACP() i .r1'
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
  Push $2
  ; The field as typed, in wide text: $INSTDIR holds it as the code page
  ; spells it.
  FindWindow $0 "#32770" "" $HWNDPARENT
  GetDlgItem $0 $0 1019
  System::Alloc ${WIDE_BUFFER}
  Pop $1
  System::Call 'user32::GetWindowTextW(p r0, p r1, i ${NSIS_MAX_STRLEN})'
  Push $1
  Call SpellInCodePage
  Pop $0
  StrCpy $2 0
  ${IfThen} ${Errors} ${|} StrCpy $2 1 ${|}
  System::Free $1
  ; A field that keeps its text in the code page (an ANSI window on Windows
  ; NT) has a "?" for each letter the code page lacks already; no second byte
  ; of a double-byte letter is a "?".
  StrCpy $1 0
  ${Do}
    StrCpy $0 $INSTDIR 1 $1
    ${IfThen} $0 == "?" ${|} StrCpy $2 1 ${|}
    IntOp $1 $1 + 1
  ${LoopUntil} $0 == ""
  ${If} $2 <> 0
    System::Call 'kernel32::GetACP() i .r1'
    MessageBox MB_ICONEXCLAMATION|MB_OK "This folder cannot be used: its name has letters that this system's code page ($1) cannot spell, and the package's helpers know their folder only as that code page spells it.$\r$\n$\r$\nChoose a folder whose name has only letters of that code page, such as English letters."
  ${Else}
    GetInstDirError $2
    ${If} $2 = 1
      MessageBox MB_ICONEXCLAMATION|MB_OK "$\"$INSTDIR$\" is not the full path of a folder, such as ${DEFAULT_DIR}."
    ${ElseIf} $2 = 2
      MessageBox MB_ICONEXCLAMATION|MB_OK "There is not enough free space for the package on the drive of $\"$INSTDIR$\"."
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${IfThen} $2 <> 0 ${|} SetErrors ${|}
  Pop $2
  Pop $1
  Pop $0
  ${IfThen} ${Errors} ${|} Abort ${|}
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
