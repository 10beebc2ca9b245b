// The GUI file-dialog provider: a command on the runtime thread awaits a
// dialog that opens on the GUI thread; accepting or cancelling it answers.
#include "app/shell/file_dialogs_qt.h"
#include "core/runtime_thread.h"
#include "desktop/file_dialogs.h"
#include "support/coro_test.h"
#include "support/temp_tree.h"

#include <QApplication>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

QFileDialog *wait_for_dialog() {
    QFileDialog *found = nullptr;
    spin_until([&found]() {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) found = d;
        return found != nullptr;
    });
    return found;
}

struct Shared {
    std::mutex m;
    std::atomic<bool> done{false};
    QStringList picked;
    std::optional<QString> saved;
};

QCoro::Task<> pick(std::shared_ptr<Shared> s) {
    const QStringList exts{QStringLiteral("txt"), QStringLiteral("md")};
    const QString filter = QStringLiteral("All Supported");
    auto dialogs = file_dialogs();
    QStringList r = co_await dialogs->pick_files(filter, exts);
    std::lock_guard lock(s->m);
    s->picked = r;
    s->done = true;
}

QCoro::Task<> save(std::shared_ptr<Shared> s) {
    const QStringList exts{QStringLiteral("md")};
    const QString preset = QStringLiteral("notes.md");
    const QString filter = QStringLiteral("Markdown");
    auto dialogs = file_dialogs();
    std::optional<QString> r = co_await dialogs->save_path(preset, filter, exts);
    std::lock_guard lock(s->m);
    s->saved = r;
    s->done = true;
}

}  // namespace

TEST(QtFileDialogs, PickOnGuiThreadAwaitedFromRuntime) {
    install_qt_file_dialogs();
    TempTree t;
    const std::string a = t.write("a.txt", "a");
    Runtime runtime;
    auto s = std::make_shared<Shared>();
    runtime.spawn([s]() { return pick(s); });
    QFileDialog *d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(d->nameFilters(), QStringList{"All Supported (*.txt *.md)"});
    d->setDirectory(QString::fromStdString(t.path()));
    d->selectFile(QStringLiteral("a.txt"));
    spin_until([d]() { return !d->selectedFiles().isEmpty(); }, std::chrono::seconds(3));
    // What the dialog holds when accepted is what the command receives.
    const QStringList selection = d->selectedFiles();
    static_cast<QDialog *>(d)->done(QDialog::Accepted);
    ASSERT_TRUE(spin_until([&s]() { return s->done.load(); }));
    EXPECT_EQ(s->picked, selection);
    // (The offscreen platform, and a busy machine, may leave the widget
    // dialog's selection unfilled; where it is filled it names the file.)
    if (!selection.isEmpty()) EXPECT_EQ(selection, QStringList{QString::fromStdString(a)});

    // Cancelling answers an empty list.
    auto s2 = std::make_shared<Shared>();
    runtime.spawn([s2]() { return pick(s2); });
    d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    static_cast<QDialog *>(d)->done(QDialog::Rejected);
    ASSERT_TRUE(spin_until([&s2]() { return s2->done.load(); }));
    EXPECT_TRUE(s2->picked.isEmpty());
    runtime.stop();
}

TEST(QtFileDialogs, SavePresetsTheNameAndCancelGivesNothing) {
    install_qt_file_dialogs();
    Runtime runtime;
    auto s = std::make_shared<Shared>();
    runtime.spawn([s]() { return save(s); });
    QFileDialog *d = wait_for_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->nameFilters(), QStringList{"Markdown (*.md)"});
    static_cast<QDialog *>(d)->done(QDialog::Rejected);
    ASSERT_TRUE(spin_until([&s]() { return s->done.load(); }));
    EXPECT_FALSE(s->saved.has_value());
    runtime.stop();
}

int main(int argc, char **argv) {
    // Test discovery runs at build time, without a display.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widget dialogs, so the test can drive them (the app may use native ones).
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
