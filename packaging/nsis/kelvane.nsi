; The packaged installer the setup program carries. Per user, without elevation: the
; programs go to %LOCALAPPDATA%\Kelvane and the uninstall key to HKCU.
;
; makensis -DSOURCE_DIR=<folder with Kelvane.exe and KelvaneUninstall.exe>
;          -DVERSION=<x.y.z> -DOUTFILE=<installer.exe> kelvane.nsi
;
; Silent with /S. The generated uninstall.exe, given "/S _?=<folder>", works on that folder
; in place (NSIS's own _?= rule: the rest of the line is the folder) and leaves itself for
; its caller to delete; started any other way it works from a copy and removes everything.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "LogicLib.nsh"
!include "FileFunc.nsh"

!ifndef VERSION
  !define VERSION "0.1.0"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "Kelvane"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Kelvane"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Kelvane"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${SOURCE_DIR}\Kelvane.exe"
  File "${SOURCE_DIR}\KelvaneUninstall.exe"
  ; Kelvane.exe carries its web view loader; an older installation left one beside it.
  Delete "$INSTDIR\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kelvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Kelvane.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kelvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\KelvaneUninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\KelvaneUninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\Kelvane.exe"
  Delete "$INSTDIR\KelvaneUninstall.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  ; Without a web view runtime Kelvane.exe leaves its browser host's address here.
  Delete "$LOCALAPPDATA\Kelvane\screen-url"
  ; Its web views' data and the loader it carries, as the setup program's removal does.
  RMDir /r "$LOCALAPPDATA\app.kelvane"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The main program's autostart value would point at a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "Kelvane"
  ; Run in place (_?=) the caller removes this file and the folder; from a copy, do it here.
  ${If} "$EXEDIR" != "$INSTDIR"
    ; Started through KelvaneUninstall.exe (the uninstall key's quiet command), which may
    ; still be ending: give it a few seconds to let go of its file.
    StrCpy $0 0
    ${DoWhile} ${FileExists} "$INSTDIR\KelvaneUninstall.exe"
      ${If} $0 >= 50
        ${ExitDo}
      ${EndIf}
      Sleep 100
      Delete "$INSTDIR\KelvaneUninstall.exe"
      IntOp $0 $0 + 1
    ${Loop}
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ; NSIS runs this copy from a folder of its own in the temporary folder and would leave
    ; it until the next restart: a hidden command processor removes it once the copy ended.
    ${GetParent} "$EXEDIR" $1
    ${GetFileName} "$EXEDIR" $2
    StrCpy $2 $2 4
    ${If} $1 == $TEMP
    ${AndIf} $2 == "~nsu"
      ; Its working folder must not be the folder it removes.
      SetOutPath "$TEMP"
      ExecShell "" "$SYSDIR\cmd.exe" '/C ping -n 4 127.0.0.1 >nul & rmdir /s /q "$EXEDIR"' SW_HIDE
    ${EndIf}
  ${EndIf}
SectionEnd
