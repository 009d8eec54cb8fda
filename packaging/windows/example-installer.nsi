; example-installer.nsi - a small installer that runs modcollect.exe and
; finishes only when every module arrived and Trelvane.exe ended well.
;
; It lays out the working folder from the folder setup beside this script
; (or the one given with /DSETUP_FOLDER=...), which holds what you ship:
; modcollect.exe, your Trelvane.exe and an empty folder mods.d. Build it with
;
;   makensis example-installer.nsi
;
; and run it silently with example-setup.exe /S (/D=folder to choose where).
; In a silent install its exit status is modcollect.exe's when the run did
; not go through.

Unicode true
!include LogicLib.nsh
!include "modcollect.nsh"

!ifndef SETUP_FOLDER
    !define SETUP_FOLDER "setup"
!endif
!ifndef OUTFILE
    !define OUTFILE "example-setup.exe"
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

Section
    SetOutPath $INSTDIR
    File /r "${SETUP_FOLDER}\*"
    ; mods.d keeps the files of an earlier run, which would pass for modules
    ; of this one: empty it first.
    Delete "$INSTDIR\mods.d\*"

    ${ModcollectRun} "$INSTDIR\modcollect.exe" "$INSTDIR" $0 $1 $2
    DetailPrint "modcollect.exe: $0, exit status $1; report $2"

    ${If} $0 != "complete"
    ${OrIf} $1 != "0"
        MessageBox MB_ICONEXCLAMATION|MB_OK \
            "The software did not reach the device in full ($0, exit status \
$1).$\r$\n$\r$\nSee $2 and $INSTDIR\modcollect.log." /SD IDOK
        ${If} $1 == "error"
            SetErrorLevel 255
        ${Else}
            SetErrorLevel $1
        ${EndIf}
        Abort
    ${EndIf}
    WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\uninstall.exe"
SectionEnd
