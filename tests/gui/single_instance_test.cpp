// One app per user session, inside one process: a later start hands over to
// the shell holding the lock, which shows its window whether it was hidden
// to the tray or minimised, with the page and its state untouched; a peer
// that says too much or too little is dropped; after release the next start
// is the first again.
#include "app/app_config.h"
#include "app/shell/app_page.h"
#include "app/shell/main_window.h"
#include "app/shell/shell.h"
#include "app/shell/single_instance.h"
#include "app/shell/web_profile.h"
#include "core/app_paths.h"
#include "desktop/secret_store.h"
#include "support/coro_test.h"
#include "support/gui_test_main.h"
#include "support/log_capture.h"
#include "support/page_js.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocalSocket>
#include <QWebEngineProfile>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <atomic>
#include <thread>

namespace {

struct Rig {
    QTemporaryDir dir;
    InstancePlaces places = instance_places(dir.path() + "/kestrum-desktop");
    Shell *shell = nullptr;
    SingleInstance *first = nullptr;
};

Rig &rig() {
    static Rig *r = [] {
        auto *rig = new Rig;
        rig->first = new SingleInstance(rig->places);
        EXPECT_EQ(rig->first->start(), SingleInstance::Start::First);
        rig->shell = new Shell(build_app_config());
        const Result<void> made = rig->shell->create_main_window();
        EXPECT_TRUE(made) << made.error();
        rig->shell->setup();
        rig->shell->adopt_instance(rig->first);
        return rig;
    }();
    return *r;
}

MainWindow *window() { return rig().shell->find_window("main"); }

// A later start, on a thread of its own (its waits block) while this one
// serves it.
SingleInstance::Start second_start(const InstancePlaces &places, std::string *error = nullptr) {
    std::atomic<bool> finished{false};
    SingleInstance::Start outcome = SingleInstance::Start::Failed;
    std::string why;
    std::thread starter([&] {
        SingleInstance later(places);
        outcome = later.start(std::chrono::seconds(10));
        why = later.error();
        finished = true;
    });
    EXPECT_TRUE(spin_until([&] { return finished.load(); }, std::chrono::seconds(20)));
    starter.join();
    if (error) *error = why;
    return outcome;
}

bool page_ready(MainWindow *w) {
    return spin_until([&] { return run_js(w->page(), "document.documentElement.dataset.kestrumBridge || ''").toString() == "ready"; },
                      std::chrono::seconds(20));
}

}  // namespace

TEST(SingleInstance, ASecondStartShowsTheWindowFromEveryState) {
    MainWindow *w = window();
    ASSERT_TRUE(page_ready(w));
    run_js(w->page(), "window.__kept = 'state-35'; 1");
    const QUrl page = w->page()->url();
    struct Case {
        const char *label;
        std::function<void()> put_away;
    } cases[] = {
        {"hidden to the tray", [&] { rig().shell->on_tray_menu_event("hide"); }},
        {"minimised", [&] { w->showMinimized(); }},
        {"already shown", [&] { w->show_and_focus(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        c.put_away();
        std::string error;
        EXPECT_EQ(second_start(rig().places, &error), SingleInstance::Start::HandedOver) << error;
        EXPECT_TRUE(spin_until([&] { return w->isVisible() && !w->isMinimized(); }));
        EXPECT_EQ(run_js(w->page(), "window.__kept").toString(), "state-35");
        EXPECT_EQ(w->page()->url(), page);
        EXPECT_EQ(rig().shell->find_window("main"), w);  // no second window
    }
}

// A peer that sends a line too long, or something else than the request,
// is dropped without an answer and shows nothing.
TEST(SingleInstance, OnlyTheRequestLineShowsTheWindow) {
    MainWindow *w = window();
    for (const QByteArray &sent : {QByteArray(200, 'x'), QByteArray("raise everything\n")}) {
        rig().shell->on_tray_menu_event("hide");
        std::atomic<bool> finished{false};
        QByteArray answer;
        std::thread peer([&] {
            QLocalSocket s;
            s.connectToServer(rig().places.socket);
            if (s.waitForConnected(5000)) {
                s.write(sent);
                s.waitForBytesWritten(5000);
                while (s.waitForReadyRead(5000)) answer += s.readAll();
            }
            finished = true;
        });
        EXPECT_TRUE(spin_until([&] { return finished.load(); }, std::chrono::seconds(20)));
        peer.join();
        EXPECT_EQ(answer, QByteArray());
        EXPECT_FALSE(w->isVisible());
    }
    rig().shell->on_tray_menu_event("show");
}

// Released (as a restart does before its new copy starts): the next start
// is the first, and holds the lock in turn.
TEST(SingleInstance, AfterReleaseTheNextStartIsTheFirst) {
    QTemporaryDir dir;
    const InstancePlaces places = instance_places(dir.path() + "/data");
    auto *one = new SingleInstance(places);
    ASSERT_EQ(one->start(), SingleInstance::Start::First);
    one->release();
    SingleInstance two(places);
    EXPECT_EQ(two.start(), SingleInstance::Start::First);
    delete one;
}

TEST(SingleInstance, PlacesArePrivateAndFitASocketAddress) {
    QTemporaryDir dir;
    const InstancePlaces near = instance_places(dir.path() + "/d");
    EXPECT_EQ(near.lock, dir.path() + "/d/instance.lock");
    EXPECT_EQ(near.socket, dir.path() + "/d/instance.sock");
    SingleInstance guard(near);
    ASSERT_EQ(guard.start(), SingleInstance::Start::First);
    EXPECT_EQ(QFileInfo(dir.path() + "/d").permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                              QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFileDevice::Permissions());
    // A data folder too deep for a socket address: the socket goes to the
    // user's runtime folder, named after the data folder.
    const QString deep = dir.path() + "/" + QString(120, 'x');
    const QString runtime = dir.path() + "/run";
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.toStdString());
    const InstancePlaces far = instance_places(deep);
    EXPECT_EQ(far.lock, deep + "/instance.lock");
    EXPECT_TRUE(far.socket.startsWith(runtime + "/kestrum-desktop-")) << far.socket.toStdString();
    EXPECT_NE(instance_places(deep + "y").socket, far.socket);
    // A runtime folder others may write into is not used.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteOther | QFile::ExeOther);
    EXPECT_EQ(instance_places(deep).socket, QString());
}

// The app's data folder is a link to a folder elsewhere: the single-instance
// guard, the web profile and the secret store all refuse it alike, say so,
// and put nothing through it.
// The data folder kept elsewhere behind the user's own link: the guard, the
// web profile and the secret store all use the folder it leads to.
TEST(SingleInstance, ALinkedDataFolderOfTheUsersOwnIsUsedAlikeByEveryone) {
    QTemporaryDir dir;
    const QString data = dir.path() + "/share";
    const QString elsewhere = dir.path() + "/elsewhere";
    QDir().mkpath(data);
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, data + "/kestrum-desktop"));
    ScopedEnv data_env("XDG_DATA_HOME", data.toStdString());
    ScopedEnv store_env("KESTRUM_SECRET_STORE", std::string("file"));
    const QString target = QFileInfo(elsewhere).canonicalFilePath();
    ASSERT_EQ(app_data_dir(), target);

    LogCapture log;
    SingleInstance guard(instance_places(app_data_dir()));
    EXPECT_EQ(guard.start(), SingleInstance::Start::First);
    EXPECT_FALSE(log.contains("Cannot make sure only one copy runs")) << log.text();

    const Result<QWebEngineProfile *> profile = create_app_profile(qApp);
    ASSERT_TRUE(profile.ok()) << profile.error();
    EXPECT_EQ((*profile)->persistentStoragePath(), target + "/webview");

    SecretStore secrets(SecretStore::app_options(SecretLimits{}));
    EXPECT_EQ(secrets.fallback_file(), target + "/secrets.json");
    const Result<void> written = run_task(secrets.write("user:1/authToken", "tok-1"));
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_TRUE(QFileInfo(target + "/secrets.json").isFile());
    EXPECT_EQ(QFileInfo(target).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
    // The user's link stays where it was.
    EXPECT_TRUE(QFileInfo(data + "/kestrum-desktop").isSymLink());
    close_app_profile(*profile, 2000);
}

// Any other link there (here one that leads nowhere) is refused alike by
// all three, and nothing is written through it.
TEST(SingleInstance, ALinkedDataFolderNotTheUsersOwnIsRefusedAlikeByEveryone) {
    QTemporaryDir dir;
    const QString data = dir.path() + "/share";
    const QString elsewhere = dir.path() + "/elsewhere";
    QDir().mkpath(data);
    ASSERT_TRUE(QFile::link(elsewhere, data + "/kestrum-desktop"));
    ScopedEnv data_env("XDG_DATA_HOME", data.toStdString());
    ScopedEnv store_env("KESTRUM_SECRET_STORE", std::string("file"));
    ASSERT_EQ(app_data_dir(), data + "/kestrum-desktop");

    LogCapture log;
    SingleInstance guard(instance_places(app_data_dir()));
    EXPECT_EQ(guard.start(), SingleInstance::Start::First);
    EXPECT_TRUE(log.contains("[Shell] Cannot make sure only one copy runs: cannot make " +
                             (data + "/kestrum-desktop").toStdString() + " private: it is a link"))
        << log.text();

    const Result<QWebEngineProfile *> profile = create_app_profile(qApp);
    ASSERT_FALSE(profile.ok());
    EXPECT_NE(profile.error().find("private: it is a link"), std::string::npos) << profile.error();

    SecretStore secrets(SecretStore::app_options(SecretLimits{}));
    EXPECT_EQ(secrets.fallback_file(), data + "/kestrum-desktop/secrets.json");
    const Result<void> written = run_task(secrets.write("user:1/authToken", "tok-1"));
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("private: it is a link"), std::string::npos) << written.error();

    EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

int main(int argc, char **argv) { return run_gui_tests(argc, argv); }
