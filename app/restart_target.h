#pragma once
#include <QString>

// The program a restart starts: the AppImage the app was started from
// (`appimage`, the APPIMAGE variable its runtime sets) when that names an
// executable file, else the running executable (`executable`). Started from
// an AppImage the running executable lives in a temporary mount that goes
// away with this instance.
QString restart_program(const QString &appimage, const QString &executable);

// restart_program() with this process's APPIMAGE and executable path.
QString restart_program();
