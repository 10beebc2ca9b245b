#pragma once
// Installs the file-dialog provider of the GUI app: dialogs open on the GUI
// thread (parented to the active window) and are awaited by the command.
// Call once after the QApplication exists.
void install_qt_file_dialogs();
