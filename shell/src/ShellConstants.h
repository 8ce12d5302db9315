// Names saver_shell shares with saver_player and the installer.
#pragma once

#define SHELL_PRODUCT_NAME "Aerolume Aircraft 3D Screensaver"
#define SHELL_PRODUCT_KEY "Software\\Quorvex\\Aerolume Aircraft 3D Screensaver"
#define SHELL_UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
// The player's executable; the installer puts it under this name.
#define SHELL_PLAYER_FILE_NAME "saver_player"
#define SHELL_PRODUCT_VERSION "1.2"
#define SHELL_APP_VERSION "1.2.15"
// The application name the usage report gives (blanks become underscores).
#define SHELL_APP_NAME "Aerolume Aircraft"
