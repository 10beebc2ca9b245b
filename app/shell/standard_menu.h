#pragma once
// The standard application menu of the main window: File (Close Window,
// Quit), Edit (the web view's edit actions), View (full screen), Window and
// Help (About). Its Quit ends the process like the tray's.
#include <functional>

class MainWindow;
struct AppConfig;

void install_standard_menu(MainWindow *window, const AppConfig &config, std::function<void()> quit);
