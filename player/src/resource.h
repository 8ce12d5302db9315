// Resource ids of saver_player (shared by the resource script and the code).
#pragma once

#define IDI_MAIN_ICON 100
#define IDR_LOGO 104
#define IDR_CONTROLFILE 108
#define IDR_LANGUAGES 111

// The built-in music (the engine loops are looked up by name).
#define IDR_MUSIC 200

// Crash-report dialog and its controls.
#define IDD_ERROR_REPORT 199
#define IDC_DONT_SEND 200
#define IDC_ERROR_TEXT 201
#define IDC_SEND_REPORT 202
#define IDC_ERROR_DETAILS 203

// Control-hint pictures: help mode (on the loading screen) and banner mode
// (with alpha, over the show).
#define IDR_SPRITE_ENTER 209
#define IDR_SPRITE_MOUSE 210
#define IDR_SPRITE_ENTER_TGA 211
#define IDR_SPRITE_MOUSE_TGA 212
