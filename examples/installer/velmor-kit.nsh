; velmor-kit.nsh: everything an NSIS package does with the Velmor helpers,
; so that the package itself names none of them. An ANSI installer
; (Unicode false, so that it runs on the 9x family too) defines what the kit
; takes and includes it after LogicLib.nsh and after SetCompressor:
;
;   !define VELMOR_PRODUCT "Quill Player"   ; the uninstall entry's DisplayName
;   !define VELMOR_ENTRY "QuillPlayer"      ; its key below ...\Uninstall
;   !include "velmor-kit.nsh"
;
; and, with -D on makensis's command line or !define before the include,
; AC3FILTER, FFDSHOW, CDDAREADER and REGFILE, the package's own filter
; modules and file-type registry file, and VELMOR_DIST (or DIST), the folder
; of the four helpers and velmor.dll (relative paths are taken from the
; script's folder). Optional: VELMOR_LOG, a file every helper's line and
; every refusal goes to too; VELMOR_VERSION and VELMOR_PUBLISHER, the
; entry's DisplayVersion and Publisher; HELPER_TIME_LIMIT, the seconds each
; helper may run with its tools (300), which /HELPERTIMELIMIT=<seconds> on
; the command line overrides.
;
; Where each goes:
;
; ${VelmorRefuseUnspeltFolder} DEFAULT   in .onInit
;   A folder given with /D= that the system's ANSI code page cannot spell
;   (the helpers know their folder only as that code page spells it) is
;   refused: a silent install writes why to VELMOR_LOG and ends with exit
;   code 2 before anything is installed; an install with its wizard says
;   why and offers the folder DEFAULT instead.
; ${VelmorRefuseTypedFolder}       in the directory page's leave function
;   The same for a folder typed on the folder page: says why and stays on
;   the page.
; ${VelmorInstallHelpers}          in the install section
;   Installs the helpers, the filter modules and the registry file where
;   the helpers look for them, writes $INSTDIR\unins000.exe (the uninstaller
;   velmor-cleanup starts), runs the setup helpers in $INSTDIR, each awaited
;   with every tool it starts, records before velmor-ffdshow-setup what its
;   import of the registry file will change ($INSTDIR\velmor-registry.undo),
;   and writes the uninstall entry. A helper that fails ends the install
;   with exit code 2 and no entry; its line is in the details and in
;   VELMOR_LOG.
; ${VelmorUninstallShortcut} LINK  in the install section
;   A shortcut LINK that uninstalls as the helpers do: velmor-cleanup in
;   $INSTDIR, which starts the uninstaller last.
; ${VelmorUninstallHelpers}        first in the uninstall section
;   Runs the uninstall helpers, each awaited with its tools, before any file
;   goes, then undoes the registry file's import by its record; a helper
;   that fails is logged and the uninstall goes on.
; ${VelmorRemoveHelpers}           last in the uninstall section
;   Deletes what ${VelmorInstallHelpers} installed, what velmor-cleanup
;   deletes (should it have stopped before), each folder the helpers use
;   once empty (a user's own files stay), $INSTDIR once empty, and the entry.
;
; The package's own files go into $INSTDIR between the kit's lines, and out
; between ${VelmorUninstallHelpers} and ${VelmorRemoveHelpers}.

!ifndef VELMOR_KIT_NSH
!define VELMOR_KIT_NSH

!ifndef VELMOR_PRODUCT | VELMOR_ENTRY
  !error "velmor-kit.nsh: define VELMOR_PRODUCT (the uninstall entry's DisplayName) and VELMOR_ENTRY (its key's name) before the include"
!endif
!ifndef AC3FILTER | FFDSHOW | CDDAREADER | REGFILE
  !error "velmor-kit.nsh: give AC3FILTER, FFDSHOW, CDDAREADER and REGFILE, the package's filter modules and registry file, with -D or !define"
!endif
!ifdef VELMOR_LOG
  !define _VELMOR_LOG_FILE "${VELMOR_LOG}"
!else
  !define _VELMOR_LOG_FILE ""
!endif
!define /ifndef HELPER_TIME_LIMIT 300
!define _VELMOR_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${VELMOR_ENTRY}"

; The primitives the protocol is made of: the plug-in's wait and checks.
!addincludedir "${__FILEDIR__}"
!include "velmor-helpers.nsh"

; A line for VELMOR_LOG, when the package keeps one.
!macro _VelmorLogLine TEXT
  !ifdef VELMOR_LOG
    Push $9
    FileOpen $9 "${VELMOR_LOG}" a
    FileSeek $9 0 END
    FileWrite $9 "${TEXT}$\r$\n"
    FileClose $9
    Pop $9
  !endif
!macroend

!define VelmorRefuseUnspeltFolder "!insertmacro _VelmorRefuseUnspeltFolder"
!macro _VelmorRefuseUnspeltFolder DEFAULT
  Push $0
  Call FolderGivenUnspelt
  Pop $0
  ${If} $0 != ""
    velmor::NsisFolderRefusal "$0"
    Pop $0
    ${If} ${Silent}
      !insertmacro _VelmorLogLine "${VELMOR_PRODUCT}: nothing is installed. $0"
      SetErrorLevel 2
      Pop $0
      Abort
    ${EndIf}
    MessageBox MB_ICONEXCLAMATION|MB_OK "$0"
    StrCpy $INSTDIR "${DEFAULT}"
  ${EndIf}
  Pop $0
!macroend

!define VelmorRefuseTypedFolder "!insertmacro _VelmorRefuseTypedFolder"
!macro _VelmorRefuseTypedFolder
  Push $0
  ${FolderTypedUnspelt} $0
  ${If} $0 != ""
    velmor::NsisFolderRefusal "$INSTDIR"
    Pop $0
    MessageBox MB_ICONEXCLAMATION|MB_OK "$0"
    Pop $0
    Abort
  ${EndIf}
  Pop $0
!macroend

!define VelmorInstallHelpers "!insertmacro _VelmorInstallHelpers"
!macro _VelmorInstallHelpers
  SetOutPath "$INSTDIR"
  File "${VELMOR_DIST}\velmor-ac3filter-setup.exe"
  File "${VELMOR_DIST}\velmor-ffdshow-setup.exe"
  File "${VELMOR_DIST}\velmor-ffdshow-remove.exe"
  File "${VELMOR_DIST}\velmor-cleanup.exe"
  SetOutPath "$INSTDIR\Filters"
  File "/oname=cddareader.ax" "${CDDAREADER}"
  SetOutPath "$INSTDIR\Filters\AC3Filter"
  File "/oname=ac3filter.ax" "${AC3FILTER}"
  SetOutPath "$INSTDIR\Filters\ffdshow"
  File "/oname=ffdshow.ax" "${FFDSHOW}"
  File "/oname=ffshow_Filetypes.reg" "${REGFILE}"
  SetOutPath "$INSTDIR"
  ; The name velmor-cleanup starts the uninstaller by.
  WriteUninstaller "$INSTDIR\unins000.exe"
  velmor::NsisInstallHelpers "${_VELMOR_LOG_FILE}" "${HELPER_TIME_LIMIT}"
  ${IfThen} ${Errors} ${|} Abort "A helper of ${VELMOR_PRODUCT} failed: see the lines above." ${|}
  ; The entry, once the helpers did their work: the uninstaller itself,
  ; which knows the folder wherever it is started from; /S for deployments.
  WriteRegStr HKLM "${_VELMOR_KEY}" "DisplayName" "${VELMOR_PRODUCT}"
  WriteRegStr HKLM "${_VELMOR_KEY}" "UninstallString" '"$INSTDIR\unins000.exe"'
  WriteRegStr HKLM "${_VELMOR_KEY}" "QuietUninstallString" '"$INSTDIR\unins000.exe" /S'
  WriteRegStr HKLM "${_VELMOR_KEY}" "InstallLocation" "$INSTDIR"
  !ifdef VELMOR_VERSION
    WriteRegStr HKLM "${_VELMOR_KEY}" "DisplayVersion" "${VELMOR_VERSION}"
  !endif
  !ifdef VELMOR_PUBLISHER
    WriteRegStr HKLM "${_VELMOR_KEY}" "Publisher" "${VELMOR_PUBLISHER}"
  !endif
  WriteRegDWORD HKLM "${_VELMOR_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${_VELMOR_KEY}" "NoRepair" 1
!macroend

!define VelmorUninstallShortcut "!insertmacro _VelmorUninstallShortcut"
!macro _VelmorUninstallShortcut LINK
  ; A shortcut's working folder is the output folder: velmor-cleanup must
  ; start in the installation folder.
  SetOutPath "$INSTDIR"
  CreateShortCut "${LINK}" "$INSTDIR\velmor-cleanup.exe"
!macroend

!define VelmorUninstallHelpers "!insertmacro _VelmorUninstallHelpers"
!macro _VelmorUninstallHelpers
  ; velmor-cleanup starts unins000.exe last when it is there: this
  ; uninstaller runs from a copy of itself, so its file goes first.
  Delete "$INSTDIR\unins000.exe"
  velmor::NsisUninstallHelpers "${_VELMOR_LOG_FILE}" "${HELPER_TIME_LIMIT}"
  ClearErrors
  ; Out of the folder, should it be the current one, so that it can go.
  SetOutPath "$TEMP"
!macroend

!define VelmorRemoveHelpers "!insertmacro _VelmorRemoveHelpers"
!macro _VelmorRemoveHelpers
  Delete "$INSTDIR\velmor-ac3filter-setup.exe"
  Delete "$INSTDIR\velmor-ffdshow-setup.exe"
  Delete "$INSTDIR\velmor-ffdshow-remove.exe"
  Delete "$INSTDIR\velmor-cleanup.exe"
  Delete "$INSTDIR\Filters\cddareader.ax"
  Delete "$INSTDIR\Filters\AC3Filter\ac3filter.ax"
  Delete "$INSTDIR\Filters\ffdshow\ffdshow.ax"
  Delete "$INSTDIR\Filters\ffdshow\ffshow_Filetypes.reg"
  ; The import's record, should the undo not have got to it.
  Delete "$INSTDIR\velmor-registry.undo"
  ; What velmor-cleanup deletes, should it have stopped before.
  Delete "$INSTDIR\config\playlist.m3u"
  Delete "$INSTDIR\Err.log"
  Delete "$INSTDIR\Reg.log"
  ; Only folders left empty go: nothing a user put there is lost. config is
  ; where the helpers' cleanup empties the playlist.
  RMDir "$INSTDIR\Filters\AC3Filter"
  RMDir "$INSTDIR\Filters\ffdshow"
  RMDir "$INSTDIR\Filters"
  RMDir "$INSTDIR\config"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${_VELMOR_KEY}"
!macroend

!endif
