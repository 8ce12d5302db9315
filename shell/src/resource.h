// Resource ids of saver_shell (shared by the resource script and the code).
#pragma once

#define IDS_DESCRIPTION 1
#define IDR_LANGUAGES 11
#define IDI_MAIN_ICON 100
#define IDR_PREVIEW 150

#ifndef IDC_STATIC
// Shared by controls the code never looks up; the guard avoids redefining the value when Windows
// headers already supply it.
#define IDC_STATIC (-1)
#endif

// Settings dialog.
#define IDD_SETTINGS 2003
// This id and the next equal the standard IDRETRY (4) and IDYES (6), so the dialog cannot also use
// those as separate buttons.
#define IDC_EDIT_PLAYLIST 4
#define IDC_VISIT 6
#define IDC_VIDEO_MODES 1001
#define IDC_MONITORS 1002
#define IDC_USE_DESKTOP 1012
#define IDC_BLANK_SCREENS 1013
#define IDC_VIDEO_MODE_GROUP 1014
#define IDC_MONITOR_GROUP 1015
#define IDC_ENABLE_SOUNDS 1022
#define IDC_EXIT_ON_MOUSE 1023
#define IDC_PRODUCTS_TEXT 1027
#define IDC_ENABLE_MUSIC 1032
#define IDC_GAMMA_LABEL 1042
#define IDC_GAMMA 1043
#define IDC_MUSIC_VOLUME 1044
#define IDC_MUSIC_LABEL 1045
#define IDC_SOUNDS_LABEL 1046
#define IDC_SOUNDS_VOLUME 1047
#define IDC_ASPECT 1058
#define IDC_WIDESCREEN 1059
#define IDC_PLAY_MY_MUSIC 1069
#define IDC_QUALITY 1070
#define IDC_QUALITY_LABEL 1071

// Playlist dialog.
#define IDD_PLAYLIST 162
// Control ids need to be unique only within their own dialog.
#define IDC_PLAYLIST 1053
#define IDC_ADD 1054
#define IDC_REMOVE 1055
