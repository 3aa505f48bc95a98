; SPDX-License-Identifier: MIT
; The Windows installer. scripts/package-windows.sh runs makensis with:
;   VERSION  the program's version        STAGE   the folder that holds the installed files
;   OUTFILE  the installer to write       FILES   an include with the File lines, UNFILES one with the Delete lines
; Installs for all users under Program Files, with a Start-menu entry and an uninstaller. Of the registry it
; writes only the entry that lets Windows list and run the uninstaller. The settings a user's program keeps in
; %APPDATA%\QzControlServer are that user's and stay when the program is removed.
; A 64-bit installer for the 64-bit program (and one that wine64 runs in the tests).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QzControlServer"
!define MENU_FOLDER "$SMPROGRAMS\QZ Remote Server"

Name "QZ Remote Server ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\QzControlServer"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "QZ Remote Server"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateDirectory "${MENU_FOLDER}"
    CreateShortcut "${MENU_FOLDER}\QZ Remote Server.lnk" "$INSTDIR\QzControlServer.exe"
    CreateShortcut "${MENU_FOLDER}\Uninstall QZ Remote Server.lnk" "$INSTDIR\Uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "QZ Remote Server"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    ; Only the files this installer put there: a folder the user chose may hold others.
    !include "${UNFILES}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "${MENU_FOLDER}\QZ Remote Server.lnk"
    Delete "${MENU_FOLDER}\Uninstall QZ Remote Server.lnk"
    RMDir "${MENU_FOLDER}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
