; modcollect.nsh - runs modcollect.exe from an NSIS installer, tells the
; installer what arrived from the device, and lists what did not.
;
;   Unicode true
;   !include "modcollect.nsh"
;   ${ModcollectRun} FOLDER REPORT TIMEOUT TRELVANE VERDICT STATUS REPORT_PATH
;   ${ModcollectNextFailed} REPORT_PATH POSITION OUTCOME NAME DEVICE_PATH
;
; ${ModcollectRun} runs FOLDER\modcollect.exe with FOLDER as its working
; folder and waits until it has ended (Trelvane.exe included, if started).
;
; FOLDER       the working folder: it holds modcollect.exe, mods.d and
;              Trelvane.exe
; REPORT       the report's full path, or "" for FOLDER\modcollect-report.txt;
;              with ".partial" added it must fit in 259 characters
; TIMEOUT      the seconds to wait for the device's connection (0 to
;              86400), or "" to wait until it comes
; TRELVANE     yes: modcollect.exe starts Trelvane.exe after a collection
;              that connected; no: it does not (--no-follow-on), and the
;              installer starts it itself if it wants to
; VERDICT      a variable given the report's first line: complete,
;              incomplete or not-connected; empty whenever no report of
;              this run can be read (the status says none was written, or
;              an earlier report could not be removed before the run)
; STATUS       a variable given modcollect.exe's exit status (0 to 6, as
;              README.txt lists them, -1073741510 for an interrupted run),
;              or "error" when it could not be started (FOLDER could not be
;              made the working folder, modcollect.exe missing, TRELVANE
;              neither yes nor no)
; REPORT_PATH  a variable given the report's path
;
; ${ModcollectNextFailed} gives the next line of the report that is not
; "copied": set POSITION to "" before the first call; each call sets it on.
; OUTCOME is the line's first word (read-failed, refused, not-walked, ...)
; or "" when no line is left; NAME is the name in mods.d (empty on a device
; directory's line) and DEVICE_PATH the full device path, both exactly as
; the device gives them, decoded from the report's UTF-8 and %XXXX.
;
;   StrCpy $3 ""
;   ${Do}
;       ${ModcollectNextFailed} $2 $3 $4 $5 $6
;       ${IfThen} $4 == "" ${|} ${ExitDo} ${|}
;       DetailPrint "did not arrive: $6 ($4)"
;   ${Loop}
;
; Both change the error flag and keep $0-$9, $R0-$R9 and $OUTDIR as they
; were. Included but not called, the include adds no code and no warning.
;
; Why nsExec::ExecToLog, and no cmd.exe: the status is modcollect.exe's own
; (or "error"), nothing reads the command line a second time (a folder
; named with %, !, ^ or & is passed as it is), and in an interactive install
; each line modcollect.exe writes is shown in the details view as soon as it
; is written, the status line above the progress bar saying what runs. A
; silent install has no details view, so the lines are not kept: the report
; is the record of the run. /MBCS: the output is 8-bit text, never UTF-16,
; so nsExec is not left to guess.

!ifndef MODCOLLECT_NSH
!define MODCOLLECT_NSH

!ifndef NSIS_UNICODE
    !error "modcollect.nsh needs a Unicode installer: put Unicode true at \
the top of the script, before this !include. Without it the names of \
folders and modules beyond the installer's code page are changed."
!endif

!include LogicLib.nsh
!include Util.nsh

!define ModcollectRun "!insertmacro ModcollectRun"
!define ModcollectNextFailed "!insertmacro ModcollectNextFailed"

; Declared at the first call of the macro that uses them: a variable
; declared and never used is a warning, which fails a build with -WX.
!macro _ModcollectVariables GROUP
    !ifndef _MODCOLLECT_VARIABLES_${GROUP}
        !define _MODCOLLECT_VARIABLES_${GROUP}
        !insertmacro _ModcollectVariables_${GROUP}
    !endif
!macroend
!macro _ModcollectVariables_Both
    Var /GLOBAL _ModcollectReport
    Var /GLOBAL _ModcollectText
    Var /GLOBAL _ModcollectFile
    Var /GLOBAL _ModcollectPath
    Var /GLOBAL _ModcollectByte
    Var /GLOBAL _ModcollectUnit
    Var /GLOBAL _ModcollectCount
!macroend
!macro _ModcollectVariables_Run
    Var /GLOBAL _ModcollectFolder
    Var /GLOBAL _ModcollectJoin
    Var /GLOBAL _ModcollectTimeout
    Var /GLOBAL _ModcollectTrelvane
    Var /GLOBAL _ModcollectStatus
    Var /GLOBAL _ModcollectVerdict
    Var /GLOBAL _ModcollectStale
    Var /GLOBAL _ModcollectOutDir
!macroend
!macro _ModcollectVariables_NextFailed
    Var /GLOBAL _ModcollectPosition
    Var /GLOBAL _ModcollectOutcome
    Var /GLOBAL _ModcollectName
!macroend

!macro ModcollectRun FOLDER REPORT TIMEOUT TRELVANE VERDICT STATUS REPORT_PATH
    !insertmacro _ModcollectVariables Both
    !insertmacro _ModcollectVariables Run
    StrCpy $_ModcollectFolder `${FOLDER}`
    StrCpy $_ModcollectReport `${REPORT}`
    StrCpy $_ModcollectTimeout `${TIMEOUT}`
    StrCpy $_ModcollectTrelvane `${TRELVANE}`
    ${CallArtificialFunction} _ModcollectRun
    StrCpy ${VERDICT} $_ModcollectVerdict
    StrCpy ${STATUS} $_ModcollectStatus
    StrCpy ${REPORT_PATH} $_ModcollectReport
!macroend

!macro _ModcollectRun
    StrCpy $_ModcollectStatus "error"
    StrCpy $_ModcollectVerdict ""
    ; The folder without the backslashes that may close it, to join names to.
    StrCpy $_ModcollectJoin $_ModcollectFolder
    ${Do}
        StrCpy $_ModcollectText $_ModcollectJoin 1 -1
        ${IfThen} $_ModcollectText != "\" ${|} ${ExitDo} ${|}
        StrCpy $_ModcollectJoin $_ModcollectJoin -1
    ${Loop}
    ${If} $_ModcollectReport == ""
        StrCpy $_ModcollectReport "$_ModcollectJoin\modcollect-report.txt"
    ${EndIf}

    ; The options after --report FILE, each quoted as modcollect.exe reads
    ; its command line. Only a mistyped TRELVANE keeps the run from starting.
    StrCpy $_ModcollectText ""
    ${If} $_ModcollectTimeout != ""
        StrCpy $_ModcollectText ` --connect-timeout "$_ModcollectTimeout"`
    ${EndIf}
    ${If} $_ModcollectTrelvane == "no"
        StrCpy $_ModcollectText `$_ModcollectText --no-follow-on`
    ${ElseIf} $_ModcollectTrelvane != "yes"
        StrCpy $_ModcollectFolder ""
    ${EndIf}
    ; Backslashes right before a closing quotation mark are read as escaping
    ; it, unless doubled: a REPORT that ends in one stays one argument.
    StrCpy $_ModcollectPath ""
    StrLen $_ModcollectUnit $_ModcollectReport
    ${For} $_ModcollectCount 1 $_ModcollectUnit
        StrCpy $_ModcollectByte $_ModcollectReport 1 -$_ModcollectCount
        ${IfThen} $_ModcollectByte != "\" ${|} ${ExitFor} ${|}
        StrCpy $_ModcollectPath "$_ModcollectPath\"
    ${Next}

    ; An earlier report is removed first, so that a report there after the
    ; run is this run's. One that stays (held open by another program, a
    ; folder of that name) is never read.
    Delete $_ModcollectReport
    StrCpy $_ModcollectStale ""
    ${If} ${FileExists} $_ModcollectReport
        StrCpy $_ModcollectStale "yes"
    ${EndIf}

    ; nsExec starts the program in the installer's current folder, which
    ; SetOutPath sets. If that fails the program would run in another
    ; folder, with another mods.d and Trelvane.exe: it is not started.
    ${If} $_ModcollectFolder != ""
        StrCpy $_ModcollectOutDir $OUTDIR
        ClearErrors
        SetOutPath $_ModcollectFolder
        ${IfNot} ${Errors}
            ; For the whole run the status line would say "Output folder",
            ; and a details view that is hidden shows nothing else.
            SetDetailsPrint textonly
            DetailPrint "Collecting modules from the device (modcollect.exe)"
            SetDetailsPrint lastused
            nsExec::ExecToLog /MBCS `"$_ModcollectJoin\modcollect.exe" \
--report "$_ModcollectReport$_ModcollectPath"$_ModcollectText`
            Pop $_ModcollectStatus
        ${EndIf}
        ${If} $_ModcollectOutDir != ""
            SetOutPath $_ModcollectOutDir
        ${EndIf}
    ${EndIf}

    ; The statuses after which the report was written (2: unless it could
    ; not be, in which case there is none, as the earlier one was removed).
    ${If} $_ModcollectStale == ""
        ${If} $_ModcollectStatus == "0"
        ${OrIf} $_ModcollectStatus == "2"
        ${OrIf} $_ModcollectStatus == "4"
        ${OrIf} $_ModcollectStatus == "5"
        ${OrIf} $_ModcollectStatus == "6"
            ClearErrors
            FileOpen $_ModcollectFile $_ModcollectReport r
            ${IfNot} ${Errors}
                ; The first line is one ASCII word: FileRead reads it as it is.
                FileRead $_ModcollectFile $_ModcollectText
                FileClose $_ModcollectFile
                ${If} $_ModcollectText S== "complete$\r$\n"
                ${OrIf} $_ModcollectText S== "incomplete$\r$\n"
                ${OrIf} $_ModcollectText S== "not-connected$\r$\n"
                    StrCpy $_ModcollectVerdict $_ModcollectText -2
                ${EndIf}
            ${EndIf}
        ${EndIf}
    ${EndIf}
!macroend

!macro ModcollectNextFailed REPORT_PATH POSITION OUTCOME NAME DEVICE_PATH
    !insertmacro _ModcollectVariables Both
    !insertmacro _ModcollectVariables NextFailed
    StrCpy $_ModcollectReport `${REPORT_PATH}`
    StrCpy $_ModcollectPosition `${POSITION}`
    ${CallArtificialFunction} _ModcollectNextFailed
    StrCpy ${POSITION} $_ModcollectPosition
    StrCpy ${OUTCOME} $_ModcollectOutcome
    StrCpy ${NAME} $_ModcollectName
    StrCpy ${DEVICE_PATH} $_ModcollectPath
!macroend

!macro _ModcollectNextFailed
    StrCpy $_ModcollectOutcome ""
    StrCpy $_ModcollectName ""
    StrCpy $_ModcollectPath ""
    ClearErrors
    FileOpen $_ModcollectFile $_ModcollectReport r
    ${IfNot} ${Errors}
        ${If} $_ModcollectPosition == ""
            FileRead $_ModcollectFile $_ModcollectText
        ${Else}
            FileSeek $_ModcollectFile $_ModcollectPosition SET
        ${EndIf}
        ${Do}
            FileSeek $_ModcollectFile 0 CUR $_ModcollectPosition
            ClearErrors
            FileRead $_ModcollectFile $_ModcollectText
            ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
            ; The outcome is ASCII, so FileRead, which reads the code page of
            ; the installer, reads it as it is. The rest of a line longer
            ; than FileRead takes at once comes in further reads.
            StrCpy $_ModcollectByte $_ModcollectText 7
            ${If} $_ModcollectByte S== "copied$\t"
                ${Do}
                    StrCpy $_ModcollectByte $_ModcollectText 1 -1
                    ${IfThen} $_ModcollectByte == "$\n" ${|} ${ExitDo} ${|}
                    ClearErrors
                    FileRead $_ModcollectFile $_ModcollectText
                    ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
                ${Loop}
                ${Continue}
            ${EndIf}
            ; Not copied: its fields again from its start, byte by byte.
            FileSeek $_ModcollectFile $_ModcollectPosition SET
            ${CallArtificialFunction} _ModcollectField
            StrCpy $_ModcollectOutcome $_ModcollectText
            ${CallArtificialFunction} _ModcollectField
            ${CallArtificialFunction} _ModcollectField
            StrCpy $_ModcollectName $_ModcollectText
            ${CallArtificialFunction} _ModcollectField
            StrCpy $_ModcollectPath $_ModcollectText
            ; The line's LF after the path's CR.
            ${If} $_ModcollectByte = 13
                FileReadByte $_ModcollectFile $_ModcollectByte
            ${EndIf}
            FileSeek $_ModcollectFile 0 CUR $_ModcollectPosition
            ${ExitDo}
        ${Loop}
        FileClose $_ModcollectFile
    ${EndIf}
!macroend

; One field of a report line, from the file's position up to the tab, CR or
; LF that ends it (left in $_ModcollectByte, "" at the end of the file), into
; $_ModcollectText: UTF-8 decoded, and each %XXXX made the UTF-16 unit XXXX.
!macro _ModcollectField
    StrCpy $_ModcollectText ""
    ${Do}
        ClearErrors
        FileReadByte $_ModcollectFile $_ModcollectByte
        ${If} ${Errors}
            StrCpy $_ModcollectByte ""
            ${ExitDo}
        ${EndIf}
        ${If} $_ModcollectByte = 9
        ${OrIf} $_ModcollectByte = 10
        ${OrIf} $_ModcollectByte = 13
            ${ExitDo}
        ${EndIf}
        StrCpy $_ModcollectCount 0
        ${If} $_ModcollectByte = 37
            ; %XXXX: four hexadecimal digits, read as a number by IntOp.
            StrCpy $_ModcollectUnit "0x"
            ${For} $_ModcollectCount 1 4
                FileReadByte $_ModcollectFile $_ModcollectByte
                IntFmt $_ModcollectByte "%c" $_ModcollectByte
                StrCpy $_ModcollectUnit "$_ModcollectUnit$_ModcollectByte"
            ${Next}
            IntOp $_ModcollectUnit $_ModcollectUnit + 0
            StrCpy $_ModcollectCount 0
        ${ElseIf} $_ModcollectByte < 0x80
            StrCpy $_ModcollectUnit $_ModcollectByte
        ${ElseIf} $_ModcollectByte < 0xE0
            IntOp $_ModcollectUnit $_ModcollectByte & 0x1F
            StrCpy $_ModcollectCount 1
        ${ElseIf} $_ModcollectByte < 0xF0
            IntOp $_ModcollectUnit $_ModcollectByte & 0x0F
            StrCpy $_ModcollectCount 2
        ${Else}
            IntOp $_ModcollectUnit $_ModcollectByte & 0x07
            StrCpy $_ModcollectCount 3
        ${EndIf}
        ${DoWhile} $_ModcollectCount > 0
            FileReadByte $_ModcollectFile $_ModcollectByte
            IntOp $_ModcollectByte $_ModcollectByte & 0x3F
            IntOp $_ModcollectUnit $_ModcollectUnit << 6
            IntOp $_ModcollectUnit $_ModcollectUnit | $_ModcollectByte
            IntOp $_ModcollectCount $_ModcollectCount - 1
        ${Loop}
        ${If} $_ModcollectUnit >= 0x10000
            ; Beyond the first plane: a surrogate pair.
            IntOp $_ModcollectUnit $_ModcollectUnit - 0x10000
            IntOp $_ModcollectByte $_ModcollectUnit >> 10
            IntOp $_ModcollectByte $_ModcollectByte | 0xD800
            IntFmt $_ModcollectByte "%c" $_ModcollectByte
            StrCpy $_ModcollectText "$_ModcollectText$_ModcollectByte"
            IntOp $_ModcollectUnit $_ModcollectUnit & 0x3FF
            IntOp $_ModcollectUnit $_ModcollectUnit | 0xDC00
        ${EndIf}
        IntFmt $_ModcollectUnit "%c" $_ModcollectUnit
        StrCpy $_ModcollectText "$_ModcollectText$_ModcollectUnit"
    ${Loop}
!macroend

!endif
