; example-installer.nsi - a small installer that runs modcollect.exe and
; finishes only when every module arrived and Trelvane.exe ended well.
;
; It lays out the working folder from the folder setup beside this script
; (or the one given with /DSETUP_FOLDER=...), which holds what you ship:
; modcollect.exe, your Trelvane.exe and an empty folder mods.d. Build it with
;
;   makensis example-installer.nsi
;
; and run it, or run it silently with example-setup.exe /S (/D=folder, the
; last argument, to choose where). Further choices at build time:
;
;   /DCONNECT_TIMEOUT=60   seconds to wait for the device; "" waits until it
;                          is connected
;   /DTRELVANE=no          modcollect.exe does not start Trelvane.exe: the
;                          installer starts it itself, after a complete
;                          collection only
;   /DREPORT=path          the report's path; by default modcollect-report.txt
;                          in the install folder
;
; Its exit status: 0 when it finished; otherwise 10 plus modcollect.exe's
; status (12 no connection, 13 no report, 14 not every module arrived,
; 15 Trelvane.exe did not start, 16 Trelvane.exe failed), 20 when
; modcollect.exe could not be started, 21 for an interrupted run or any
; other status. NSIS keeps 1 (the user cancelled) and 2 for itself.

Unicode true
!include LogicLib.nsh
!include "modcollect.nsh"

!ifndef SETUP_FOLDER
    !define SETUP_FOLDER "setup"
!endif
!ifndef OUTFILE
    !define OUTFILE "example-setup.exe"
!endif
!ifndef CONNECT_TIMEOUT
    !define CONNECT_TIMEOUT 60
!endif
!ifndef TRELVANE
    !define TRELVANE yes
!endif
!ifndef REPORT
    !define REPORT ""
!endif

Name "Example device software"
OutFile "${OUTFILE}"
InstallDir "$TEMP\Example device software"
; modcollect.exe asks for no elevation; an installer that needs it for its
; own files can ask for admin, and Trelvane.exe then starts elevated too.
RequestExecutionLevel user
ShowInstDetails show

Page directory
Page instfiles

Var Verdict
Var Status
Var Report
Var Failed

Section
    SetOutPath $INSTDIR
    File /r "${SETUP_FOLDER}\*"
    ; mods.d keeps the files of an earlier run, which would pass for modules
    ; of this one: empty it first.
    Delete "$INSTDIR\mods.d\*"

    ${ModcollectRun} "$INSTDIR" "${REPORT}" "${CONNECT_TIMEOUT}" ${TRELVANE} \
        $Verdict $Status $Report
    DetailPrint "modcollect.exe: $Verdict, exit status $Status; report $Report"

    ; The modules that did not arrive, for the details and the message.
    StrCpy $Failed ""
    ${If} $Verdict == "incomplete"
        StrCpy $0 ""
        StrCpy $4 0
        ${Do}
            ${ModcollectNextFailed} $Report $0 $1 $2 $3
            ${IfThen} $1 == "" ${|} ${ExitDo} ${|}
            DetailPrint "Did not arrive ($1): $3"
            IntOp $4 $4 + 1
            ${If} $4 <= 10
                StrCpy $Failed "$Failed$\r$\n    $3 ($1)"
            ${EndIf}
        ${Loop}
        ${If} $4 > 10
            IntOp $4 $4 - 10
            StrCpy $Failed "$Failed$\r$\n    and $4 more"
        ${EndIf}
    ${EndIf}

!if "${TRELVANE}" == "no"
    ; The installer starts Trelvane.exe itself, and only after a complete
    ; collection: so it has modcollect.exe's status and Trelvane.exe's.
    ${If} $Status == "0"
        ClearErrors
        ExecWait '"$INSTDIR\Trelvane.exe"' $0
        ${If} ${Errors}
            StrCpy $Status 5
        ${ElseIf} $0 != "0"
            DetailPrint "Trelvane.exe ended with exit status $0"
            StrCpy $Status 6
        ${EndIf}
    ${EndIf}
!endif

    ${If} $Verdict != "complete"
    ${OrIf} $Status != "0"
        MessageBox MB_ICONEXCLAMATION|MB_OK \
            "The software did not reach the device in full ($Verdict, \
exit status $Status).$Failed$\r$\n$\r$\nSee $Report." /SD IDOK
        ${If} $Status == "error"
            SetErrorLevel 20
        ${ElseIf} $Status == "0"
            ; Complete by its status, but no report of this run to show it.
            SetErrorLevel 13
        ${ElseIf} $Status >= 1
        ${AndIf} $Status <= 6
            IntOp $0 $Status + 10
            SetErrorLevel $0
        ${Else}
            SetErrorLevel 21
        ${EndIf}
        Abort
    ${EndIf}
    WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\uninstall.exe"
SectionEnd
