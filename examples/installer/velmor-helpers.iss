(* velmor-helpers.iss: what an Inno Setup 6 package needs to use the Velmor
  helpers, over the functions of velmor.dll, which do the work. The
  package's [Code] begins with the line that includes it, the
  preprocessor's include of "velmor-helpers.iss", and its [Files] carries
  velmor.dll from the folder of the four programs into {app}, as its first
  entry (the setup takes it from there before it installs anything; the
  first entry of velmor-kit.iss's [Files]).

  The setup calls the copy in the package (external '...@files:velmor.dll
  stdcall setuponly'), the uninstaller the one in {app} (external
  '...@{app}\velmor.dll stdcall uninstallonly delayload'), and the package
  calls UnloadVelmorDll once its uninstall has run its last helper, so that
  Inno Setup can remove the file (velmor-kit.iss shows how).

  function RunHelperAndWait(const Helper: String): Boolean;
    Takes the helper's file name ('velmor-cleanup.exe'), which must stand in
    {app}. Starts it with {app} as its current directory and returns once
    it and every tool it started have ended, with a line in the log naming
    the helper and how it ended. False when the helper failed: it could not
    be started, ended with an exit code other than 0, showed a window (its
    message or error box, whose texts go into the log before the window is
    answered with OK) or had not ended, with its tools, after the time
    limit (then it and the tools it started are ended). The time limit is
    /HELPERTIMELIMIT=<seconds> on the command line, else 300. What a
    failure stops is the package's to say.
  function UnregisterModule(const Folder, Module: String): Boolean;
    Unregisters the module file Module (a name) in Folder with the system's
    regsvr32.exe, started in that folder, and waits for it; the same
    results as RunHelperAndWait.
  function SpeltInCodePage(const Folder: String): Boolean;
    True if the folder's name comes back unchanged from the system's ANSI
    code page, the only spelling the helpers know their folder by; a
    best-fit letter, a plain "u" for a German u-umlaut, counts as a change.
  function FolderRefusal(const Folder: String): String;
    The reason to give for a folder SpeltInCodePage refuses: from
    PrepareToInstall in a silent install (exit code 7), in a message on the
    folder page.
  procedure UnloadVelmorDll;
    At uninstall, after the last of the above: lets go of {app}\velmor.dll.

  The helpers return at once and never wait for the regsvr32.exe and
  regedit.exe they start, which is why a package waits through
  RunHelperAndWait; [Run] and [UninstallRun] wait for the helper alone.

  These are the kit's primitives, as packages written for the 1.0 kit use
  them; velmor-kit.iss carries the whole protocol over them, so that a
  package names none of the helpers. *)

{ The folder and the names go to the DLL in the system's code page, the one
  spelling the helpers know. Each run's lines come back in Lines, the
  caller's buffer of Size bytes, each ended by CR LF. }
function VelmorRunHelper(Folder, Helper, Seconds, Lines: AnsiString; Size: Integer): Integer;
  external 'InnoRunHelper@files:velmor.dll stdcall setuponly';
function VelmorUnregisterModule(Folder, Module, Seconds, Lines: AnsiString;
  Size: Integer): Integer;
  external 'InnoUnregisterModule@files:velmor.dll stdcall setuponly';
function VelmorSpeltInCodePage(Text: String): Integer;
  external 'InnoSpeltInCodePage@files:velmor.dll stdcall setuponly';
{ Delay loaded: an uninstall goes on, if without its helpers, when the file
  is gone. }
function VelmorRunHelperAtUninstall(Folder, Helper, Seconds, Lines: AnsiString;
  Size: Integer): Integer;
  external 'InnoRunHelper@{app}\velmor.dll stdcall uninstallonly delayload';
function VelmorUnregisterModuleAtUninstall(Folder, Module, Seconds, Lines: AnsiString;
  Size: Integer): Integer;
  external 'InnoUnregisterModule@{app}\velmor.dll stdcall uninstallonly delayload';
{ The refusal's text, from the DLL that words it for every installer. }
function VelmorFolderRefusal(Folder, Text: String; Size: Integer): Integer;
  external 'InnoFolderRefusal@files:velmor.dll stdcall setuponly';

const
  VelmorLinesSize = 16384;
  VelmorRefusalSize = 2048;

{ Logs each line the DLL gave back. }
procedure LogVelmorLines(const Lines: AnsiString);
var
  Rest: String;
  At: Integer;
begin
  Rest := Copy(Lines, 1, Pos(#0, Lines + #0) - 1);
  while Rest <> '' do begin
    At := Pos(#13#10, Rest);
    if At = 0 then
      At := Length(Rest) + 1;
    Log(Copy(Rest, 1, At - 1));
    Delete(Rest, 1, At + 1);
  end;
end;

{ Runs Name in Folder (Unregister: regsvr32 /u for the module Name) through
  the DLL the setup or the uninstaller has. }
function VelmorRun(const Folder, Name: String; Unregister: Boolean): Boolean;
var
  AnsiFolder, AnsiName, Seconds, Lines: AnsiString;
begin
  AnsiFolder := Folder;
  AnsiName := Name;
  Seconds := ExpandConstant('{param:HELPERTIMELIMIT|0}');
  Lines := StringOfChar(#0, VelmorLinesSize);
  try
    if IsUninstaller and Unregister then
      Result := VelmorUnregisterModuleAtUninstall(AnsiFolder, AnsiName, Seconds, Lines,
                                                  VelmorLinesSize) <> 0
    else if IsUninstaller then
      Result := VelmorRunHelperAtUninstall(AnsiFolder, AnsiName, Seconds, Lines,
                                           VelmorLinesSize) <> 0
    else if Unregister then
      Result := VelmorUnregisterModule(AnsiFolder, AnsiName, Seconds, Lines,
                                       VelmorLinesSize) <> 0
    else
      Result := VelmorRunHelper(AnsiFolder, AnsiName, Seconds, Lines, VelmorLinesSize) <> 0;
    LogVelmorLines(Lines);
  except
    { A package whose [Files] lacks velmor.dll (velmor-kit.iss carries it)
      gets here on every install. }
    Log(Name + ' not run: velmor.dll could not be called (is it the first entry of [Files]?): ' +
        GetExceptionMessage);
    Result := False;
  end;
end;

function RunHelperAndWait(const Helper: String): Boolean;
begin
  Result := VelmorRun(ExpandConstant('{app}'), Helper, False);
end;

function UnregisterModule(const Folder, Module: String): Boolean;
begin
  Result := VelmorRun(Folder, Module, True);
end;

function SpeltInCodePage(const Folder: String): Boolean;
begin
  Result := VelmorSpeltInCodePage(Folder) <> 0;
end;

function FolderRefusal(const Folder: String): String;
var
  Text: String;
begin
  Text := StringOfChar(#0, VelmorRefusalSize);
  Result := Copy(Text, 1, VelmorFolderRefusal(Folder, Text, VelmorRefusalSize));
end;

procedure UnloadVelmorDll;
begin
  UnloadDLL(ExpandConstant('{app}\velmor.dll'));
end;
