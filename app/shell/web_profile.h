#pragma once
// The page's web profile: named and persistent, so local storage survives
// a restart. Stored in the user's data directory (owner-only).
#include <QString>

class QWebEngineProfile;
class QObject;

// ~/.local/share/kestrum-desktop (or $XDG_DATA_HOME/kestrum-desktop).
QString app_data_dir();

// Creates the profile with the app's scheme handler installed; nullptr with
// `error` set when its folders cannot be made private.
QWebEngineProfile *create_app_profile(QObject *parent, QString *error);

// Deletes the profile (its pages must be gone) and waits, at most
// `timeout_ms`, until its storage files are closed, so what the page stored
// last is on disk.
void close_app_profile(QWebEngineProfile *profile, int timeout_ms = 3000);
