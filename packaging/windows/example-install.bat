@echo off
rem example-install.bat - runs modcollect.exe in the folder of this batch
rem file, which holds mods.d and Trelvane.exe, and tells what arrived.
rem Its exit status is modcollect.exe's (README.txt lists them).

setlocal
pushd "%~dp0"
rem mods.d keeps the files of an earlier run: empty it first.
if exist mods.d\* del /q mods.d\*

modcollect.exe --report modcollect-report.txt > modcollect.log 2>&1
set status=%ERRORLEVEL%

rem The verdict is the report's first line, one ASCII word.
set verdict=
if not exist modcollect-report.txt goto told
for /f "usebackq delims=" %%v in ("modcollect-report.txt") do (
    if not defined verdict set "verdict=%%v"
)
:told
echo modcollect.exe: %verdict%, exit status %status%
if not "%status%"=="0" echo See modcollect-report.txt and modcollect.log.

popd
exit /b %status%
