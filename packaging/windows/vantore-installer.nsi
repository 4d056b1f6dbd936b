; The per-user installer of Vantore Desktop Tracker for Windows. Needs no elevation: it installs
; into %LOCALAPPDATA%\Programs\Vantore, in the layout the program updates itself in:
;
;   vantore-launcher.exe     starts the version "current" names (Start menu and Run key)
;   current                  the version that starts, one line
;   versions\<version>\      the programs, their DLLs and the page's files in ui\
;   uninstall.exe
;
; makensis -DVERSION=<version> -DSTAGE=<folder laid out as above> -DOUTFILE=<setup.exe>
; (the Windows build's "installer" target passes them). /S installs or uninstalls silently;
; the uninstaller keeps the employee's data folder unless /REMOVEDATA is given or, when not
; silent, the employee says so.

; A 64-bit installer for the 64-bit programs (wine without its 32-bit part runs it too).
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "FileFunc.nsh"

!ifndef VERSION | STAGE | OUTFILE
  !error "VERSION, STAGE and OUTFILE must be defined"
!endif

!ifndef PRODUCT
  !error "PRODUCT, the program's name, must be defined"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantore"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The value the program writes for start at sign-in.
!define RUN_VALUE "${PRODUCT}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The program's data folder in the roaming application data.
!define DATA_FOLDER "$APPDATA\com.morvik.vantore"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vantore"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" "Morvik"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR\versions\${VERSION}"
  File /r "${STAGE}\versions\${VERSION}\*.*"
  SetOutPath "$INSTDIR"
  File "${STAGE}\vantore-launcher.exe"
  ; Written beside and renamed over, as the program's own updates do.
  FileOpen $0 "$INSTDIR\current.new" w
  FileWrite $0 "${VERSION}$\n"
  FileClose $0
  Delete "$INSTDIR\current"
  ; An installed version is never a failed update.
  Delete "$INSTDIR\failed-version"
  Rename "$INSTDIR\current.new" "$INSTDIR\current"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\vantore-launcher.exe" "" "$INSTDIR\vantore-launcher.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Morvik"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vantore-launcher.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ; Only what the installer and the updates put there, in case the folder holds more.
  RMDir /r "$INSTDIR\versions"
  Delete "$INSTDIR\vantore-launcher.exe"
  Delete "$INSTDIR\current"
  Delete "$INSTDIR\current.new"
  Delete "$INSTDIR\.current-*"
  Delete "$INSTDIR\failed-version"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  IfErrors 0 remove_data
  MessageBox MB_YESNO|MB_ICONQUESTION "Also remove your Vantore data (settings and records not yet uploaded) from this computer?" /SD IDNO IDYES remove_data
  Goto done
  remove_data:
    RMDir /r "${DATA_FOLDER}"
  done:
SectionEnd
