@echo off
rem example-install.bat - runs modcollect.exe, which lies beside this batch
rem file, in this file's folder, which holds mods.d and Trelvane.exe, and
rem tells what arrived. Its exit status is modcollect.exe's (README.txt
rem lists them), or 20 when modcollect.exe could not be run at all.
rem
rem A folder name may hold %, !, ^, & and blanks: it is only ever used in
rem quotes, and delayed expansion, which would read a !, is off.

setlocal EnableExtensions DisableDelayedExpansion
rem The run must not go on in the folder this file was started from. pushd
rem sets ERRORLEVEL to 1 when it fails; ver sets it to 0 first.
ver > nul
pushd "%~dp0"
if errorlevel 1 goto no_folder
if not exist "%~dp0modcollect.exe" goto no_program

rem mods.d keeps the files of an earlier run: empty it first.
if exist "mods.d\*" del /q "mods.d\*"
rem An earlier report is removed first, so that a report there after the
rem run is this run's; one that cannot be removed is never read.
set "report=modcollect-report.txt"
if exist "%report%" del /f /q "%report%"
set "stale="
if exist "%report%" set "stale=yes"

"%~dp0modcollect.exe" --report "%report%" --connect-timeout 60
set "status=%ERRORLEVEL%"

rem The report is read only after a status that says it was written: 0, 2
rem (unless it could not be), 4, 5 and 6. Its first line is one ASCII word.
set "verdict="
if defined stale goto told
for %%s in (0 2 4 5 6) do if "%status%"=="%%s" goto read_verdict
goto told
:read_verdict
if not exist "%report%" goto told
for /f "usebackq delims=" %%v in ("%report%") do (
    if not defined verdict set "verdict=%%v"
)
:told
if not defined verdict set "verdict=no report"
echo modcollect.exe: %verdict%, exit status %status%
rem An interrupted run's status, 0xC000013A, is negative here: compare it
rem with NEQ, as "if errorlevel 1" is false for it.
if %status% NEQ 0 echo See %report%.

popd
exit /b %status%

:no_folder
echo example-install.bat: its own folder cannot be made the current folder. 1>&2
exit /b 20
:no_program
echo example-install.bat: modcollect.exe is not beside this batch file. 1>&2
popd
exit /b 20
