/*
 * Supplies the GUI app's file dialogs. Each picker builds its QFileDialog inside a lambda, and
 * show_on_gui_thread runs that lambda on the GUI thread through a queued call. The caller's
 * coroutine then awaits the QFuture that the dialog's finished signal resolves, so it never spins
 * a nested event loop. install_qt_file_dialogs hands one QtFileDialogs to set_file_dialogs.
 */
#include "app/shell/file_dialogs_qt.h"

#include "desktop/file_dialogs.h"

#include <QApplication>
#include <QCoroFuture>
#include <QFileDialog>
#include <QFuture>
#include <QMetaObject>
#include <QPromise>

#include <functional>
#include <memory>

namespace {

// Builds a Qt name filter. For example, "Images" with {"png", "jpg"} gives "Images (*.png *.jpg)",
// and an empty list gives "Images ()".
QString filter_text(const QString &name, const QStringList &extensions) {
    QStringList patterns;
    for (const QString &e : extensions) patterns << QStringLiteral("*.") + e;
    return name + QStringLiteral(" (") + patterns.join(u' ') + QStringLiteral(")");
}

// Opens `dialog` on the GUI thread without a nested event loop and
// resolves the future with the chosen files (empty when cancelled).
QFuture<QStringList> show_on_gui_thread(std::function<QFileDialog *()> make) {
    // The promise is held in a shared_ptr because the queued lambda and the finished handler both
    // run after this function returns, and both must report into the same promise.
    auto promise = std::make_shared<QPromise<QStringList>>();
    QFuture<QStringList> future = promise->future();
    promise->start();
    // Queued on qApp, so the dialog is always made on the GUI thread, whatever thread asked for
    // it.
    QMetaObject::invokeMethod(qApp, [make = std::move(make), promise]() {
        QFileDialog *dialog = make();
        // The dialog deletes itself once closed, so no other owner has to free it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, promise](int code) {
            // Any code but Accepted, such as a cancel, resolves with an empty list, which the
            // callers read as nothing chosen.
            promise->addResult(code == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
            promise->finish();
        });
        dialog->open();
    }, Qt::QueuedConnection);
    return future;
}

class QtFileDialogs : public FileDialogs {
public:
    QCoro::Task<QStringList> pick_files(QString filter_name, QStringList extensions) override {
        QFuture<QStringList> f = show_on_gui_thread([filter_name, extensions]() {
            auto *d = new QFileDialog(QApplication::activeWindow());
            d->setFileMode(QFileDialog::ExistingFiles);
            d->setAcceptMode(QFileDialog::AcceptOpen);
            d->setNameFilter(filter_text(filter_name, extensions));
            return d;
        });
        co_return co_await f;
    }

    QCoro::Task<std::optional<QString>> save_path(QString default_name, QString filter_name,
                                                 QStringList extensions) override {
        QFuture<QStringList> f = show_on_gui_thread([default_name, filter_name, extensions]() {
            auto *d = new QFileDialog(QApplication::activeWindow());
            d->setAcceptMode(QFileDialog::AcceptSave);
            d->setFileMode(QFileDialog::AnyFile);
            d->setNameFilter(filter_text(filter_name, extensions));
            d->selectFile(default_name);
            return d;
        });
        QStringList chosen = co_await f;
        // An empty selection (a cancelled save) becomes nullopt; otherwise the first selected path
        // is the answer.
        if (chosen.isEmpty()) co_return std::nullopt;
        co_return chosen.front();
    }
};

}  // namespace

void install_qt_file_dialogs() { set_file_dialogs(std::make_shared<QtFileDialogs>()); }
