; The Windows installer, kelvo-patch-{version}-setup.exe: a 64-bit,
; per-machine install of the program, its window module, the default data
; files, README and licence, a Start-menu entry that
; opens the window, and an uninstaller registered with Windows.
;
; Built by scripts/package-installer.sh, which stages the files and gives:
;   VERSION   the project's version (CMake's PROJECT_VERSION)
;   STAGE     the host folder holding the staged files
;   DEFAULTS  the folder, beside the .exe, where the program looks for its
;             installed default data files
;   OUTFILE   the installer to write
;   ICON      the program's icon file, which the installer and uninstaller show
;
; The defaults are not put beside the .exe: a start whose program folder
; holds all three data files reads and saves them there, and a standard user
; cannot write under Program Files. From their own folder they are copied
; into the user's %APPDATA%\kelvo-patch at the window's first start, and the
; settings are saved there. The uninstaller removes what this file installs,
; by name, and leaves %APPDATA%\kelvo-patch, the user's own, alone.

!macro kelvo_required NAME
  !ifndef ${NAME}
    !error "makensis needs -D${NAME}= (scripts/package-installer.sh gives it)"
  !endif
!macroend
!insertmacro kelvo_required VERSION
!insertmacro kelvo_required STAGE
!insertmacro kelvo_required DEFAULTS
!insertmacro kelvo_required OUTFILE
!insertmacro kelvo_required ICON

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!define PRODUCT "KELVO Patch Downloader"
!define PUBLISHER "KELVO Patch Downloader developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kelvo-patch"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An update goes where the last install went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

!include "MUI2.nsh"

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "MIT License, ${PUBLISHER}"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "${PRODUCT}" program
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}/kelvo-patch.exe"
  File "${STAGE}/kelvo-patch-window.dll"
  File "${STAGE}/README.md"
  File "${STAGE}/LICENSE"
  SetOutPath "$INSTDIR\${DEFAULTS}"
  File "${STAGE}/${DEFAULTS}/patches.xml"
  File "${STAGE}/${DEFAULTS}/settings.json"
  File "${STAGE}/${DEFAULTS}/devmode.json"

  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; No arguments: the window. No working folder, so that the start looks in
  ; the user's folder for the data files, not in whatever folder the link
  ; would name.
  StrCpy $OUTDIR ""
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kelvo-patch.exe" "" "$INSTDIR\kelvo-patch.exe" 0 \
    SW_SHOWNORMAL "" "Download the game's patch files"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelvo-patch.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  SectionGetSize ${program} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Each file by name, then the folders only when they are empty: the folder
; was the user's choice and may hold files of the user's own.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  Delete "$INSTDIR\${DEFAULTS}\patches.xml"
  Delete "$INSTDIR\${DEFAULTS}\settings.json"
  Delete "$INSTDIR\${DEFAULTS}\devmode.json"
  RMDir "$INSTDIR\${DEFAULTS}"
  Delete "$INSTDIR\kelvo-patch.exe"
  ; Also when this build has none: an earlier install may have put it there.
  Delete "$INSTDIR\kelvo-patch-window.dll"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
