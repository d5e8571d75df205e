; The Windows installer: per user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Tockwell, with a Start menu shortcut and an entry
; in Settings > Apps. Built by scripts/build-windows.sh, which passes:
;   VERSION    the program's version (1.0.1), VERSION4 the same in four parts
;   APP_ID     the program's identifier: uninstall key, AppUserModelID, the
;              name of its data folders and of its quit message
;   STAGE      the folder with the files to install
;   APPID_NSH  the shortcut's AppUserModelID block (appid_block.py)
;   ICON, OUTFILE
; Start at login is the program's own switch: this installs none. The
; uninstaller removes the values the program wrote for it. The screen saver
; is chosen only when the user says yes (never when silent), and unchosen on
; uninstall only while it is still this copy's.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include MUI2.nsh

!ifndef VERSION | VERSION4 | APP_ID | STAGE | APPID_NSH | ICON | OUTFILE
  !error "build this with scripts/build-windows.sh"
!endif

!define NAME "Tockwell"
!define PUBLISHER "quarn"
!define EXE "tockwell.exe"
; The same program, started by Windows as the screen saver.
!define SCR "tockwell.scr"
!define DESKTOP_KEY "Control Panel\Desktop"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The program's main window class and the message that asks it to end as
; the tray's Exit does (shell/platform/win32/main_window.h).
!define WINDOW_CLASS "TockwellMainWindow"
!define QUIT_MESSAGE "${APP_ID}.quit"
; Where the WebView2 Runtime registers itself: per machine (a 64-bit
; Windows keeps it in the 32-bit view) and per user. Its "pv" value holds
; the installed version.
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
BrandingText "${NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Var Upgrading

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${NAME}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${NAME} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

; Asks a running Tockwell to end as on the tray's Exit (it saves its window
; state first) and waits for its process to be gone, so that its files can
; be replaced or removed. When it does not end: retry or give up.
!macro DEFINE_CLOSE_RUNNING un
Function ${un}CloseRunning
  Push $0
  Push $1
  Push $2
  Push $3
  System::Call 'user32::RegisterWindowMessageW(w "${QUIT_MESSAGE}") i .r1'
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    StrCpy $2 0
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r2) i'
    ; SYNCHRONIZE: enough to wait for its end.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r2) p .r3'
    System::Call 'user32::PostMessageW(p r0, i r1, p 0, p 0) i'
    ${If} $3 != 0
      System::Call 'kernel32::WaitForSingleObject(p r3, i 20000) i'
      System::Call 'kernel32::CloseHandle(p r3) i'
    ${Else}
      Sleep 3000
    ${EndIf}
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${NAME} is still running. Close it (Exit in its tray menu), then click Retry." \
      /SD IDCANCEL IDRETRY +2
    Abort "${NAME} is still running."
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING ""
!insertmacro DEFINE_CLOSE_RUNNING "un."

; Leaves 1 on the stack when a "pv" value names an installed runtime: not
; missing, not empty, not 0.0.0.0.
Function IsRuntimeVersion
  Exch $0
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

Function CheckRuntime
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  Push $0
  Call IsRuntimeVersion
  Pop $1
  ${If} $1 = 1
    Return
  ${EndIf}
  ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  Push $0
  Call IsRuntimeVersion
  Pop $1
  ${If} $1 = 1
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONEXCLAMATION \
    "${NAME} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\n$\nOpen Microsoft's download page now? Setup goes on either way; start ${NAME} once the runtime is installed.$\n${RUNTIME_URL}" \
    /SD IDNO IDNO done
  ExecShell "open" "${RUNTIME_URL}"
done:
FunctionEnd

; 1 when the chosen screen saver (SCRNSAVE.EXE) is the file given on the
; stack, by its long or its short (8.3) name, as Windows' own settings write
; it; else 0. The file must still exist for its short name to be known.
!macro IS_OUR_SCREEN_SAVER un
Function ${un}IsOurScreenSaver
  Exch $0 ; the file
  Push $1
  Push $2
  ReadRegStr $1 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  StrCpy $2 0
  ${If} $1 != ""
    ${If} $1 == $0
      StrCpy $2 1
    ${Else}
      GetFullPathName /SHORT $0 $0
      ${If} $0 != ""
      ${AndIf} $1 == $0
        StrCpy $2 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  StrCpy $0 $2
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro IS_OUR_SCREEN_SAVER ""
!insertmacro IS_OUR_SCREEN_SAVER "un."

Function .onInit
  SetShellVarContext current
  StrCpy $Upgrading 0
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${EXE}"
    StrCpy $INSTDIR $0
    StrCpy $Upgrading 1
  ${EndIf}
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "${VERSION}" "$0" $1
    ${If} $1 = 2
      MessageBox MB_YESNO|MB_ICONQUESTION \
        "${NAME} $0 is installed, which is newer than this version (${VERSION}).$\n$\nReplace it with version ${VERSION}?" \
        /SD IDNO IDYES +2
      Abort
    ${EndIf}
  ${EndIf}
  Call CheckRuntime
FunctionEnd

Function SkipDirectoryOnUpgrade
  ${If} $Upgrading = 1
    Abort
  ${EndIf}
FunctionEnd

; Gives the shortcut the program's AppUserModelID, the same the program sets
; on itself, so that the taskbar shows the two as one. Windows' link object
; keeps it through IPropertyStore; a shell whose link object drops it (wine's
; does) gets the same property written as the link's property store block.
Function SetShortcutAppId
  Exch $9 ; the shortcut's path
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  ; IShellLinkW, IPersistFile (Load 5, Save 6), IPropertyStore (GetValue 5,
  ; SetValue 6, Commit 7).
  StrCpy $6 0
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r0) i .r1'
  ${If} $1 = 0
    System::Call '$0->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r1'
    ${If} $1 = 0
      System::Call '$2->5(w "$9", i 2) i .r1'
      System::Call '$0->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i .r1'
      ${If} $1 = 0
        System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r4'
        System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, w "${APP_ID}", p 0) p .r5'
        System::Call '$3->6(p r4, p r5) i .r1'
        System::Call '$3->7() i'
        System::Call '$2->6(p 0, i 1) i'
        System::Free $5
        System::Call '$3->2()'
        ; Read it back from the saved file.
        System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r3) i .r1'
        ${If} $1 = 0
          System::Call '$3->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r5) i .r1'
          ${If} $1 = 0
            System::Call '$5->5(w "$9", i 0) i .r1'
            System::Call '$5->2()'
            System::Alloc 24
            Pop $5
            System::Call '$3->5(p r4, p r5) i .r1'
            System::Call '*$5(&i2 .r1)'
            ${If} $1 = 31
              StrCpy $6 1
            ${EndIf}
            System::Call 'ole32::PropVariantClear(p r5) i'
            System::Free $5
          ${EndIf}
          System::Call '$3->2()'
        ${EndIf}
        System::Free $4
      ${EndIf}
      System::Call '$2->2()'
    ${EndIf}
    System::Call '$0->2()'
  ${EndIf}
  ${If} $6 = 0
    ; The link ends with its terminal block (four zero bytes): the property
    ; store block goes before it.
    FileOpen $0 "$9" a
    ${IfNot} ${Errors}
      FileSeek $0 -4 END
      FileReadByte $0 $1
      FileReadByte $0 $2
      FileReadByte $0 $3
      FileReadByte $0 $4
      ${If} "$1$2$3$4" == "0000"
        FileSeek $0 -4 END
        !include "${APPID_NSH}"
        FileWriteByte $0 "0"
        FileWriteByte $0 "0"
        FileWriteByte $0 "0"
        FileWriteByte $0 "0"
      ${EndIf}
      FileClose $0
    ${EndIf}
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $9
FunctionEnd

Section "Install"
  SetShellVarContext current
  Call CloseRunning
  SetOutPath "$INSTDIR"
  File "${STAGE}\${EXE}"
  File "${STAGE}\${SCR}"
  File "${STAGE}\WebView2Loader.dll"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\THIRD-PARTY-NOTICES.txt"
  File "${STAGE}\WebView2Loader-LICENSE.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 \
    SW_SHOWNORMAL "" "A lightweight fullscreen flip clock"
  Push "$SMPROGRAMS\${NAME}.lnk"
  Call SetShortcutAppId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; The screen saver: asked unless it is this copy already (an upgrade).
  Push "$INSTDIR\${SCR}"
  Call IsOurScreenSaver
  Pop $0
  ${If} $0 = 0
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Use the ${NAME} clock as your screen saver?$\n$\nYou can change it later in Windows' screen saver settings." \
      /SD IDNO IDNO saver_done
    WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" "$INSTDIR\${SCR}"
    WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" "1"
    ; SPI_SETSCREENSAVEACTIVE, saved and broadcast: in effect without a new
    ; sign-in.
    System::Call 'user32::SystemParametersInfoW(i 17, i 1, p 0, i 3)'
  saver_done:
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunning

  ; Only the files this installed: the folder itself goes only when empty.
  ; The screen saver is unchosen only while it is this copy (looked at
  ; before the file goes: its short name needs it).
  Push "$INSTDIR\${SCR}"
  Call un.IsOurScreenSaver
  Pop $0
  ${If} $0 = 1
    DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    System::Call 'user32::SystemParametersInfoW(i 17, i 0, p 0, i 3)'
  ${EndIf}
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${SCR}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"

  ; Start at login, as the program wrote it: the Run value when it starts
  ; this copy (another copy's stays), and the StartupApproved value, which
  ; the program leaves behind when the switch goes off.
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${NAME}"
  ${If} ${Errors}
    DeleteRegValue HKCU "${APPROVED_KEY}" "${NAME}"
  ${Else}
    StrCpy $1 '"$INSTDIR\${EXE}"'
    StrLen $2 $1
    StrCpy $3 $0 $2
    ${If} $3 == $1
      DeleteRegValue HKCU "${RUN_KEY}" "${NAME}"
      DeleteRegValue HKCU "${APPROVED_KEY}" "${NAME}"
    ${EndIf}
  ${EndIf}

  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The user's own data: settings, window state, background picture (the
  ; roaming folder) and the web view's profile (the local folder). Kept
  ; unless the user says otherwise, and always when silent.
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
    "Also remove your ${NAME} settings, background picture and web view data?$\n$\n$APPDATA\${APP_ID}$\n$LOCALAPPDATA\${APP_ID}" \
    /SD IDNO IDNO keep
  ${If} $APPDATA != ""
    RMDir /r "$APPDATA\${APP_ID}"
  ${EndIf}
  ${If} $LOCALAPPDATA != ""
    RMDir /r "$LOCALAPPDATA\${APP_ID}"
  ${EndIf}
keep:
SectionEnd
