; Reference: the same two starts as velmor-ffdshow-setup, made by the smallest
; NSIS program that makes them (bzip2 gives the smallest x86-ansi stub).
;   makensis -DOUTFILE=<program.exe> nsis-ffdshow-setup.nsi
; NSIS has no variable for the folder it was started in, so this takes its own
; folder instead: the benchmark puts it into the installation folder and
; starts it there. Exec takes no separate program path, so each tool gets its
; quoted path in front of the arguments.

Unicode false
SetCompressor bzip2
OutFile "${OUTFILE}"
SilentInstall silent
RequestExecutionLevel user

Section
  SetOutPath "$EXEDIR\Filters\ffdshow"  ; the working folder of both starts
  Exec '"$SYSDIR\regsvr32.exe" /s ffdshow.ax'
  Exec '"$WINDIR\regedit.exe" /s ffshow_Filetypes.reg'
SectionEnd
