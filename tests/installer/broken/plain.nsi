; A complete NSIS package that carries none of the Velmor helpers, as any
; product's might: check-package has nothing of the helpers to check in it.
;
;   makensis -DREADME=<the product's read-me> -DOUTFILE=<setup.exe> plain.nsi

Unicode false
!define PACKAGE "Plain Player"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PlainPlayer"

Name "${PACKAGE}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Plain"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
Page directory
Page instfiles

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=Readme.txt" "${README}"
  WriteUninstaller "$INSTDIR\unins000.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PACKAGE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\unins000.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\unins000.exe" /S'
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\Readme.txt"
  Delete "$INSTDIR\unins000.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
