; velmor-helpers.nsh: what an NSIS package needs to use the Velmor helpers,
; over the plug-in velmor.dll, which does the work. An ANSI installer
; (Unicode false, so that it runs on the 9x family too) includes it after
; LogicLib.nsh and after SetCompressor, since it holds functions, with
; VELMOR_DIST (or DIST) the folder that holds the four programs and
; velmor.dll, where makensis finds the plug-in:
;
;   !include "velmor-helpers.nsh"
;
; makensis carries velmor.dll in the installer and in the uninstaller.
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
; ${UnregisterModule} FOLDER MODULE
;   Unregisters the module file MODULE (a name) in FOLDER with the system's
;   regsvr32.exe, started in that folder, and waits for it as
;   RunHelperAndWait does: the same lines, time limit and error flag.
; FolderGivenUnspelt
;   Takes nothing. Leaves on the stack the folder given with /D= as this
;   installer got it, when the system's ANSI code page cannot spell the
;   folder as it was given (read whole from the wide command line); else "".
; ${FolderTypedUnspelt} VAR
;   For the directory page's leave function: VAR gets the number of the
;   system's ANSI code page when the folder in the page's field has letters
;   that code page cannot spell; else "".
; ${SystemCodePage} VAR
;   VAR gets the number of the system's ANSI code page.
;
; The helpers return at once and never wait for the regsvr32.exe and
; regedit.exe they start, which is why a package waits through
; RunHelperAndWait. They know the installation folder only as the system's
; ANSI code page spells it, so a package refuses a folder that code page
; cannot spell, before it installs anything (velmor-kit.nsh does, in its
; ${VelmorRefuseUnspeltFolder} and ${VelmorRefuseTypedFolder}).
;
; These are the kit's primitives, as packages written for the 1.0 kit use
; them; velmor-kit.nsh carries the whole protocol over them, so that a
; package names none of the helpers.

!ifndef VELMOR_HELPERS_NSH
!define VELMOR_HELPERS_NSH

!ifndef VELMOR_DIST
  !ifndef DIST
    !error "velmor-helpers.nsh: define VELMOR_DIST (or DIST), the folder of the four programs and velmor.dll"
  !endif
  !define VELMOR_DIST "${DIST}"
!endif
!addplugindir "${VELMOR_DIST}"
!define /ifndef HELPER_TIME_LIMIT 300
!ifdef VELMOR_LOG
  !define _VELMOR_LOG "${VELMOR_LOG}"
!else
  !define _VELMOR_LOG ""
!endif

!macro _VelmorRunHelperAndWait UN
Function ${UN}RunHelperAndWait
  Exch $0
  ; The plug-in sets the error flag, and clears it.
  velmor::NsisRunHelper "$0" "${_VELMOR_LOG}" "${HELPER_TIME_LIMIT}"
  Pop $0
FunctionEnd
!macroend
; velmor-kit.nsh runs the helpers through the plug-in itself: it takes no
; function it would leave unused.
!ifndef VELMOR_KIT_NSH
  !insertmacro _VelmorRunHelperAndWait ""
  !insertmacro _VelmorRunHelperAndWait "un."
!endif

!define UnregisterModule "!insertmacro _VelmorUnregisterModule"
!macro _VelmorUnregisterModule FOLDER MODULE
  velmor::NsisUnregisterModule "${FOLDER}" "${MODULE}" "${_VELMOR_LOG}" "${HELPER_TIME_LIMIT}"
!macroend

Function FolderGivenUnspelt
  velmor::NsisFolderGivenUnspelt
FunctionEnd

!define FolderTypedUnspelt "!insertmacro _VelmorPopped NsisFolderTypedUnspelt"
!define SystemCodePage "!insertmacro _VelmorPopped NsisCodePage"
!macro _VelmorPopped ENTRY VAR
  velmor::${ENTRY}
  Pop ${VAR}
!macroend
!endif
