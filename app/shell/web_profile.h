#pragma once
// The page's web profile: named and persistent, so local storage survives
// a restart. Stored in the user's data directory (owner-only).
#include "core/app_paths.h"
#include "core/result.h"

#include <QString>

class QWebEngineProfile;
class QObject;

// Creates the profile with the app's scheme handler installed, its storage
// in app_data_dir()/webview; fails when its folders cannot be made private
// (core/private_files.h: a link there is refused, as for every folder the
// app keeps).
Result<QWebEngineProfile *> create_app_profile(QObject *parent);

// Deletes the profile (its pages must be gone) and waits, at most
// `timeout_ms`, until its storage files are closed, so what the page stored
// last is on disk.
void close_app_profile(QWebEngineProfile *profile, int timeout_ms = 3000);
