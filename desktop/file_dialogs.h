#pragma once
// The native file dialogs the desktop commands await. The GUI app installs
// a provider that opens them on the GUI thread; the headless command host
// has none (the commands answer NO_FILE_DIALOGS_TEXT); tests install a
// scripted one.
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Open dialog, several files allowed, one filter named `filter_name`
    // listing `extensions` (without dots). Empty when cancelled.
    virtual QCoro::Task<QStringList> pick_files(QString filter_name, QStringList extensions) = 0;

    // Save dialog preset to `default_name` with one filter. Nothing when
    // cancelled.
    virtual QCoro::Task<std::optional<QString>> save_path(QString default_name, QString filter_name,
                                                         QStringList extensions) = 0;
};

void set_file_dialogs(std::shared_ptr<FileDialogs> dialogs);
std::shared_ptr<FileDialogs> file_dialogs();  // nullptr when none is installed

inline constexpr const char *NO_FILE_DIALOGS_TEXT = "File dialogs are not available in this program";
