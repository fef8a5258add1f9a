; velmor-helpers.nsh: what an NSIS package needs to use the Velmor helpers.
; An ANSI installer (Unicode false, so that it runs on the 9x family too)
; includes it after LogicLib.nsh and after SetCompressor, since it holds
; functions:
;
;   !include "velmor-helpers.nsh"
;
; RunHelperAndWait, and un.RunHelperAndWait in the uninstaller
;   Takes the helper's file name from the stack ("velmor-cleanup.exe"); the
;   helper must stand in $INSTDIR. Starts it with $INSTDIR as its current
;   directory and returns once it and every tool it started have ended.
;   Leaves nothing on the stack and changes no register. Writes a line
;   naming the helper and how it ended to the details and to VELMOR_LOG,
;   if the package defines that file. Sets the error flag, and clears it
;   otherwise, when the helper failed: it could not be started, ended with
;   an exit code other than 0, showed a window (its message or error box,
;   whose texts go into the log before the window is answered with OK) or
;   had not ended, with its tools, after the time limit (then it and the
;   tools it started are ended). The time limit is /HELPERTIMELIMIT=<seconds>
;   on the command line, else HELPER_TIME_LIMIT (300 unless the package
;   defines it). What a failure stops is the package's to say.
; FolderGivenUnspelt
;   Takes nothing. Leaves on the stack the folder given with /D= as this
;   installer got it, when the system's ANSI code page cannot spell the
;   folder as it was given (read whole from the wide command line); else "".
; SpellInCodePage
;   Takes the address of a wide text from the stack. Leaves its spelling in
;   the system's ANSI code page on the stack, and sets the error flag when
;   that spelling does not give the text back unchanged.
;
; The helpers return at once and never wait for the regsvr32.exe and
; regedit.exe they start, which is why a package waits through
; RunHelperAndWait. They know the installation folder only as the system's
; ANSI code page spells it, so a package refuses a folder that code page
; cannot spell, before it installs anything (see velmor-sample.nsi's
; .onInit and its folder page's leave function).

!ifndef VELMOR_HELPERS_NSH
!define VELMOR_HELPERS_NSH

!define /ifndef /math WIDE_BUFFER ${NSIS_MAX_STRLEN} * 2
!define /ifndef HELPER_TIME_LIMIT 300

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

; A line for the installer's details and, where the package names a log
; file with VELMOR_LOG, for that file too.
!macro _VelmorLog TEXT
  DetailPrint "${TEXT}"
  !ifdef VELMOR_LOG
    Push $9
    FileOpen $9 "${VELMOR_LOG}" a
    FileSeek $9 0 END
    FileWrite $9 "${TEXT}$\r$\n"
    FileClose $9
    Pop $9
  !endif
!macroend

; The last window answered, so that one still closing is not answered twice.
Var VelmorAnswered

!macro VelmorHelperFunctions UN
; The time limit of each helper, in seconds: /HELPERTIMELIMIT=<seconds> on
; the command line, else HELPER_TIME_LIMIT. Leaves it on the stack.
Function ${UN}VelmorTimeLimit
  Push $0
  Push $1
  Push $2
  StrCpy $0 ${HELPER_TIME_LIMIT}
  StrCpy $1 0
  ${Do}
    StrCpy $2 $CMDLINE 17 $1
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ${If} $2 == "/HELPERTIMELIMIT="
      IntOp $1 $1 + 17
      StrCpy $2 $CMDLINE 6 $1
      IntOp $2 $2 + 0
      ${IfThen} $2 > 0 ${|} StrCpy $0 $2 ${|}
      ${ExitDo}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Takes a process id and, above it, the helper's name: answers each dialog
; box that process shows, as a person would (its OK), once its caption and
; texts are in the log. Leaves the number answered on the stack.
Function ${UN}VelmorAnswerWindows
  Exch $R1
  Exch
  Exch $R2
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  StrCpy $4 0
  StrCpy $0 0
  ${Do}
    FindWindow $0 "#32770" "" "" $0
    ${IfThen} $0 = 0 ${|} ${ExitDo} ${|}
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
    System::Call 'user32::IsWindowVisible(p r0) i .r2'
    ${If} $1 = $R2
    ${AndIf} $2 <> 0
    ${AndIf} $0 <> $VelmorAnswered
      StrCpy $VelmorAnswered $0
      System::Call 'user32::GetWindowTextA(p r0, t .r2, i ${NSIS_MAX_STRLEN})'
      StrCpy $2 '"$2":'
      ; The texts of a window of another process come only when asked by
      ; message.
      StrCpy $1 0
      ${Do}
        FindWindow $1 "Static" "" $0 $1
        ${IfThen} $1 = 0 ${|} ${ExitDo} ${|}
        System::Call 'user32::SendMessageTimeoutA(p r1, i 0x0D, i ${NSIS_MAX_STRLEN}, t .r3, i 2, i 2000, p 0)'
        ${IfThen} $3 != "" ${|} StrCpy $2 "$2 $3" ${|}
      ${Loop}
      !insertmacro _VelmorLog "$R1 showed a window, answered with OK: $2"
      ; WM_COMMAND, IDOK
      System::Call 'user32::PostMessageA(p r0, i 0x111, i 1, p 0)'
      IntOp $4 $4 + 1
    ${EndIf}
  ${Loop}
  StrCpy $R1 $4
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R2
  Exch $R1
FunctionEnd

; Takes a process handle and, above it, the process's id: ends every
; process it started (the helpers start their tools themselves) and then
; the process itself. The process list is looked up by name: NT 4.0 has
; none, and there the helper alone is ended.
Function ${UN}VelmorEndTree
  Exch $R1
  Exch
  Exch $R2
  Push $0
  Push $1
  Push $2
  Push $3
  ; TH32CS_SNAPPROCESS
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r0'
  ${If} $0 != "error"
  ${AndIf} $0 <> 0
  ${AndIf} $0 <> -1
    ; PROCESSENTRY32: its size first; the id at 8, the parent's at 24.
    System::Alloc 296
    Pop $1
    System::Call '*$1(i 296)'
    System::Call 'kernel32::Process32First(p r0, p r1) i .r2'
    ${DoWhile} $2 <> 0
      System::Call '*$1(i, i, i .r3, i, i, i, i .r2)'
      ${If} $2 = $R2
        ; PROCESS_TERMINATE
        System::Call 'kernel32::OpenProcess(i 1, i 0, i r3) p .r2'
        ${If} $2 <> 0
          System::Call 'kernel32::TerminateProcess(p r2, i 1460)'
          System::Call 'kernel32::CloseHandle(p r2)'
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::Process32Next(p r0, p r1) i .r2'
    ${Loop}
    System::Free $1
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  ; ERROR_TIMEOUT as its exit code.
  System::Call 'kernel32::TerminateProcess(p R1, i 1460)'
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R2
  Pop $R1
FunctionEnd

; Starts the helper named on the stack with the installation folder as its
; current directory and waits until it and every tool it started have ended.
; The helpers start their tools with the handles they inherited, so each
; tool holds the write end of this pipe as long as it runs; once the last one
; has ended, the pipe is broken. Pipes and inherited handles work alike on
; the 9x and the NT family. Meanwhile every dialog box the helper shows (its
; message when a tool is missing, its error box) is logged and answered, so
; that an install where nobody sees the window (a deployment as the system)
; does not wait for ever; a helper still running with its tools after the
; time limit is ended.
Function ${UN}RunHelperAndWait
  Exch $R0
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  StrCpy $8 ""
  System::Call 'kernel32::CreatePipe(*p .r1, *p .r2, p 0, i 0) i .r0'
  ${If} $0 = 0
    StrCpy $8 "no pipe to wait on"
    Goto done
  ${EndIf}
  ; Only the write end goes to the helper (3: the same access, and the
  ; source handle closed).
  System::Call 'kernel32::GetCurrentProcess() p .r3'
  System::Call 'kernel32::DuplicateHandle(p r3, p r2, p r3, *p .r2, i 0, i 1, i 3) i .r0'
  ${If} $0 = 0
    System::Call 'kernel32::CloseHandle(p r2)'
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $8 "no handle to hand on"
    Goto done
  ${EndIf}
  ; STARTUPINFOA (68 bytes, only its size set) and PROCESS_INFORMATION.
  System::Call '*(i 68, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0) p .r4'
  System::Call '*(p 0, p 0, i 0, i 0) p .r5'
  System::Call 'kernel32::CreateProcessA(t "$INSTDIR\$R0", p 0, p 0, p 0, i 1, i 0, p 0, t "$INSTDIR", p r4, p r5) i .r0'
  System::Call 'kernel32::CloseHandle(p r2)'
  ${If} $0 = 0
    StrCpy $8 "could not be started"
  ${Else}
    ; $2: the helper's process, $6: its id.
    System::Call '*$5(p .r2, p .r3, i .r6)'
    System::Call 'kernel32::CloseHandle(p r3)'
    Call ${UN}VelmorTimeLimit
    Pop $3
    ; In polls of a tenth of a second.
    IntOp $7 $3 * 10
    ${Do}
      System::Call 'kernel32::PeekNamedPipe(p r1, p 0, i 0, p 0, p 0, p 0) i .r0'
      ${IfThen} $0 = 0 ${|} ${ExitDo} ${|}
      Push $6
      Push $R0
      Call ${UN}VelmorAnswerWindows
      Pop $0
      ${IfThen} $0 > 0 ${|} StrCpy $8 "showed a window" ${|}
      IntOp $7 $7 - 1
      ${If} $7 < 0
        Push $6
        Push $2
        Call ${UN}VelmorEndTree
        StrCpy $8 "and its tools had not ended after $3 seconds (HELPERTIMELIMIT): ended"
        ${ExitDo}
      ${EndIf}
      Sleep 100
    ${Loop}
    ; The helper has closed its end, so it is ending; its exit code is set
    ; once its process is signalled.
    System::Call 'kernel32::WaitForSingleObject(p r2, i 10000)'
    System::Call 'kernel32::GetExitCodeProcess(p r2, *i .r0)'
    System::Call 'kernel32::CloseHandle(p r2)'
    ${If} $8 == "showed a window"
      StrCpy $8 "failed: it showed a window, exit code $0"
    ${ElseIf} $8 == ""
    ${AndIf} $0 <> 0
      StrCpy $8 "failed: exit code $0"
    ${EndIf}
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r1)'
  System::Free $4
  System::Free $5
  done:
  ${If} $8 == ""
    !insertmacro _VelmorLog "$R0 ended with exit code 0, and so did every tool it started"
  ${Else}
    !insertmacro _VelmorLog "$R0 $8"
  ${EndIf}
  ClearErrors
  ${IfThen} $8 != "" ${|} SetErrors ${|}
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R0
FunctionEnd
!macroend
!insertmacro VelmorHelperFunctions ""
!insertmacro VelmorHelperFunctions "un."
!endif
