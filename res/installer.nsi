; The Windows installer of Tonarium Mixer, made by makensis from the cross
; build (app/CMakeLists.txt), which defines:
;   VERSION    the project() version, four numbers
;   EXE        the stripped tonarium.exe
;   ICON       res/tonarium.ico
;   SITE       the maker's web address
;   OUTFILE    tonarium-<version>-setup.exe
;
; It installs for the current user alone, with no administrator prompt:
; %LOCALAPPDATA%\Programs\Tonarium, a Start-menu shortcut, the .tonmix file
; type and an entry in Apps & Features, all under HKCU. `setup.exe /S`
; installs silently (`/D=DIR`, last, picks the folder); `uninstall.exe /S`
; removes all of it again. The settings and mixes the program keeps in
; %APPDATA%\Tonarium are the user's, and stay.

Unicode true
Target amd64-unicode  ; the program is 64-bit, and so is its installer
SetCompressor /SOLID lzma
ManifestDPIAware true
ManifestSupportedOS all
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define APP_NAME "Tonarium Mixer"
!define PUBLISHER "Tonarium"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tonarium"
!define CLASSES "Software\Classes"
!define PROGID "Tonarium.Mix"
!define SHORTCUT "$SMPROGRAMS\${APP_NAME}.lnk"
!define SHCNE_ASSOCCHANGED 0x08000000

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tonarium"
; An update goes where the last install went.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Freeware by ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tonarium.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP_NAME}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "${APP_NAME} will be removed from the folder below, with its \
Start-menu shortcut and its .tonmix file type. Your settings and mixes in %APPDATA%\Tonarium are \
yours and are kept."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; A running program cannot be replaced or removed: ask to close it first, and
; give up (exit code 2) rather than leave half an install behind. Silent runs
; give up at once.
!macro WaitForProgramToClose
  ${Do}
    ClearErrors
    ${IfNot} ${FileExists} "$INSTDIR\tonarium.exe"
      ${Break}
    ${EndIf}
    FileOpen $0 "$INSTDIR\tonarium.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${APP_NAME} is running from $INSTDIR. Close it, then choose Retry." /SD IDCANCEL IDRETRY +2
    Abort
  ${Loop}
!macroend

Section "${APP_NAME}" SecMain
  SectionIn RO
  !insertmacro WaitForProgramToClose

  ; The highest folder on the way to $INSTDIR that is made here, so the
  ; uninstaller takes away the empty folders this install made and no others.
  ; A reinstall over an existing folder keeps what the first install noted.
  StrCpy $1 "$INSTDIR"
  StrCpy $2 ""
  ${DoWhile} $1 != ""
    ${If} ${FileExists} "$1\*.*"
      ${Break}
    ${EndIf}
    StrCpy $2 $1
    ${GetParent} $1 $1
  ${Loop}

  SetOutPath "$INSTDIR"
  File "/oname=tonarium.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\tonarium.exe" "" "$INSTDIR\tonarium.exe" 0

  ; The mix files open in the program; the ProgID names the type and its icon.
  WriteRegStr HKCU "${CLASSES}\.tonmix" "" "${PROGID}"
  WriteRegStr HKCU "${CLASSES}\.tonmix\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "Tonarium mix"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\tonarium.exe,0"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\tonarium.exe" "%1"'

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "URLInfoAbout" "${SITE}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\tonarium.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $3 $4
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
  ${If} $2 != ""
    WriteRegStr HKCU "${UNINST_KEY}" "MadeFolder" "$2"
  ${EndIf}

  ; Explorer shows the new type's icon without a new login.
  System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  !insertmacro WaitForProgramToClose

  Delete "$INSTDIR\tonarium.exe"
  Delete "$INSTDIR\uninstall.exe"
  Delete "${SHORTCUT}"

  ; The file type: only what is still ours. Another program that has taken
  ; .tonmix since keeps it.
  ReadRegStr $0 HKCU "${CLASSES}\.tonmix" ""
  ${If} $0 == "${PROGID}"
    DeleteRegValue HKCU "${CLASSES}\.tonmix" ""
  ${EndIf}
  DeleteRegValue HKCU "${CLASSES}\.tonmix\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKCU "${CLASSES}\.tonmix\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "${CLASSES}\.tonmix"
  DeleteRegKey HKCU "${CLASSES}\${PROGID}"

  ReadRegStr $2 HKCU "${UNINST_KEY}" "MadeFolder"
  DeleteRegKey HKCU "${UNINST_KEY}"

  ; $INSTDIR, then each parent the install made, while empty.
  StrCpy $1 "$INSTDIR"
  ${Do}
    RMDir "$1"
    ${If} $2 == ""
    ${OrIf} $1 == $2
    ${OrIf} ${FileExists} "$1\*.*"
      ${Break}
    ${EndIf}
    ; Climb only inside the folder the install made.
    StrLen $4 "$2"
    StrCpy $5 "$1" $4
    StrCpy $6 "$1" 1 $4
    ${If} $5 != $2
    ${OrIf} $6 != "\"
      ${Break}
    ${EndIf}
    ${GetParent} $1 $1
  ${Loop}

  System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'
SectionEnd
