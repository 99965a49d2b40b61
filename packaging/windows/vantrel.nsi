; SPDX-License-Identifier: MIT
; The Windows installer, built by scripts/windows.sh with NSIS's makensis:
;   makensis -DVERSION=... -DSTAGE=<the zip's folder> -DUNINSTALL_LIST=<files.nsh>
;            -DICON=<.ico> -DOUTFILE=<setup.exe> vantrel.nsi
; STAGE is installed as it is; UNINSTALL_LIST deletes exactly its files and folders, so that
; uninstalling never removes anything else from a folder the user chose.
;
; Per-user (no administrator rights; %LOCALAPPDATA%\Programs) or per-machine (Program Files):
; the first page asks, and /CurrentUser or /AllUsers says it for a silent install (/S).
; "Open with" for .hex, .elf and .bin: the extensions' OpenWithProgids and the application's
; SupportedTypes only. The default value of an extension's key, which picks the program a
; double click runs, is never written: whatever opens those files now keeps opening them.

; A 64-bit installer for 64-bit programs: Program Files and the registry as the programs see
; them, with no WOW6432Node in between.
Target amd64-unicode
SetCompressor /SOLID lzma

!define NAME "Morwick Vantrel"
!define PROGID "MorwickVantrel.Firmware"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\MorwickVantrel"
!define CLASSES "Software\Classes"

Name "${NAME}"
OutFile "${OUTFILE}"
BrandingText "${NAME} ${VERSION}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${NAME}"
; A second install, or the uninstaller started by hand, finds the mode and folder of the first.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vantrel.exe"

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
    !insertmacro MULTIUSER_UNINIT
FunctionEnd

!macro OpenWith EXT
    WriteRegStr SHCTX "${CLASSES}\${EXT}\OpenWithProgids" "${PROGID}" ""
    WriteRegStr SHCTX "${CLASSES}\Applications\vantrel.exe\SupportedTypes" "${EXT}" ""
!macroend

; Only our value; the keys go too when nothing else is left in them (an extension that no other
; program had claimed).
!macro UnOpenWith EXT
    DeleteRegValue SHCTX "${CLASSES}\${EXT}\OpenWithProgids" "${PROGID}"
    DeleteRegKey /ifempty /ifnovalues SHCTX "${CLASSES}\${EXT}\OpenWithProgids"
    DeleteRegKey /ifempty /ifnovalues SHCTX "${CLASSES}\${EXT}"
!macroend

Section
    SetOutPath "$INSTDIR"
    File /r "${STAGE}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\vantrel.exe"

    WriteRegStr SHCTX "${CLASSES}\${PROGID}" "" "Firmware file"
    WriteRegStr SHCTX "${CLASSES}\${PROGID}\DefaultIcon" "" "$INSTDIR\vantrel.exe,0"
    WriteRegStr SHCTX "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\vantrel.exe" "%1"'
    WriteRegStr SHCTX "${CLASSES}\Applications\vantrel.exe" "FriendlyAppName" "${NAME}"
    WriteRegStr SHCTX "${CLASSES}\Applications\vantrel.exe\shell\open\command" "" \
        '"$INSTDIR\vantrel.exe" "%1"'
    !insertmacro OpenWith ".hex"
    !insertmacro OpenWith ".elf"
    !insertmacro OpenWith ".bin"

    ; Add/Remove Programs (Apps & features).
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${NAME}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vantrel.exe,0"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallMode" "$MultiUser.InstallMode"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" \
        '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
        '"$INSTDIR\uninstall.exe" /S /$MultiUser.InstallMode'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0

    ; Explorer reads the new "Open with" entries at once.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
    !include "${UNINSTALL_LIST}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${NAME}.lnk"

    DeleteRegKey SHCTX "${CLASSES}\${PROGID}"
    DeleteRegKey SHCTX "${CLASSES}\Applications\vantrel.exe"
    !insertmacro UnOpenWith ".hex"
    !insertmacro UnOpenWith ".elf"
    !insertmacro UnOpenWith ".bin"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"

    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
