; The package's modcollect.nsh in an installer of the installer test's own,
; which lies in the working folder and writes what the include gave it to
; include-result.txt there: UTF-16LE, each field ended by a zero unit -
; the verdict, the status and the report's path, then OUTCOME, NAME and
; DEVICE_PATH of each line ${ModcollectNextFailed} gave.
;
;   makensis -WX -DPACKAGE=folder -DOUTFILE=... [-DTIMEOUT=s] [-DTRELVANE=no]
;            [-DHOLD_REPORT] [-DNO_CALL] include_test.nsi
;
; HOLD_REPORT keeps an earlier report open through the run, shared for
; reading and writing but not for deleting, as a reader may; NO_CALL builds
; the include without calling it.

Unicode true
!include LogicLib.nsh
!include "${PACKAGE}\modcollect.nsh"

!ifndef TIMEOUT
    !define TIMEOUT ""
!endif
!ifndef TRELVANE
    !define TRELVANE yes
!endif

Name "modcollect.nsh under test"
OutFile "${OUTFILE}"
RequestExecutionLevel user
ShowInstDetails show
AutoCloseWindow true
Page instfiles

!macro Field TEXT
    FileWriteUTF16LE $9 `${TEXT}`
    FileWriteWord $9 0
!macroend

Section
!ifndef NO_CALL
!ifdef HOLD_REPORT
    FileOpen $8 "$EXEDIR\modcollect-report.txt" r
!endif
    ${ModcollectRun} "$EXEDIR" "" "${TIMEOUT}" "${TRELVANE}" $0 $1 $2
!ifdef HOLD_REPORT
    FileClose $8
!endif
    FileOpen $9 "$EXEDIR\include-result.txt" w
    !insertmacro Field $0
    !insertmacro Field $1
    !insertmacro Field $2
    StrCpy $3 ""
    ${Do}
        ${ModcollectNextFailed} $2 $3 $4 $5 $6
        ${IfThen} $4 == "" ${|} ${ExitDo} ${|}
        !insertmacro Field $4
        !insertmacro Field $5
        !insertmacro Field $6
    ${Loop}
    FileClose $9
!endif
SectionEnd
