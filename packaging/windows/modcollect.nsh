; modcollect.nsh - runs modcollect.exe from an NSIS installer and tells the
; installer what arrived from the device.
;
;   !include "modcollect.nsh"
;   ${ModcollectRun} EXE FOLDER VERDICT STATUS REPORT
;
; EXE      the full path of modcollect.exe
; FOLDER   the working folder of the run: it holds mods.d and Trelvane.exe
; VERDICT  a variable given the first line of the report: complete,
;          incomplete or not-connected; empty when the run wrote no report
; STATUS   a variable given modcollect.exe's exit status (0 to 6, as
;          README.txt lists them), or "error" when it could not be started
; REPORT   a variable given the report's path, FOLDER\modcollect-report.txt
;
; The run's console output goes to FOLDER\modcollect.log. It waits until the
; run has ended, Trelvane.exe included. It needs Unicode true for folders
; whose names are not all ASCII. $OUTDIR is kept as it was.
;
; Why it runs modcollect.exe through cmd.exe: ExecWait keeps no output of the
; program, nsExec::ExecToLog shows it in the details window, which a silent
; install (/S) does not have, and nsExec::ExecToStack keeps only its first
; 1,024 characters. nsExec::Exec starts the program without a console window
; and gives its exit status; cmd.exe's redirection keeps the whole output.

!ifndef MODCOLLECT_NSH
!define MODCOLLECT_NSH

!include LogicLib.nsh

Var ModcollectOutDir
Var ModcollectReport
Var ModcollectStatus
Var ModcollectVerdict
Var ModcollectFile

!define ModcollectRun "!insertmacro ModcollectRun"

!macro ModcollectRun EXE FOLDER VERDICT STATUS REPORT
    StrCpy $ModcollectOutDir $OUTDIR
    StrCpy $ModcollectReport "${FOLDER}\modcollect-report.txt"
    ; modcollect.exe removes a report of an earlier run itself; this covers
    ; a run that does not start at all.
    Delete $ModcollectReport
    ; The working folder of the program nsExec starts.
    SetOutPath "${FOLDER}"
    nsExec::Exec '"$SYSDIR\cmd.exe" /c ""${EXE}" --report "$ModcollectReport" \
> "${FOLDER}\modcollect.log" 2>&1"'
    Pop $ModcollectStatus
    SetOutPath $ModcollectOutDir

    StrCpy $ModcollectVerdict ""
    ClearErrors
    FileOpen $ModcollectFile $ModcollectReport r
    ${IfNot} ${Errors}
        ; The first line is one ASCII word, which FileRead reads as it is.
        FileRead $ModcollectFile $ModcollectVerdict
        FileClose $ModcollectFile
    ${EndIf}
    ${DoWhile} $ModcollectVerdict != ""
        StrCpy $ModcollectFile $ModcollectVerdict 1 -1
        ${If} $ModcollectFile != "$\n"
        ${AndIf} $ModcollectFile != "$\r"
            ${Break}
        ${EndIf}
        StrCpy $ModcollectVerdict $ModcollectVerdict -1
    ${Loop}

    StrCpy ${VERDICT} $ModcollectVerdict
    StrCpy ${STATUS} $ModcollectStatus
    StrCpy ${REPORT} $ModcollectReport
!macroend

!endif
