#pragma once
// One app per user session, keyed on the app's data folder: the first start
// holds a lock file there and listens on a local socket beside it (both in
// an owner-only folder); a later start asks it to show its window and ends.
// A lock left by a run that was killed belongs to no living process and is
// taken over. kestrum-cmd takes no part in this.
#include "core/result.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// The line a second start sends, and the running app's answer.
inline constexpr char kShowRequest[] = "show\n";
inline constexpr char kShownAnswer[] = "shown\n";

// Where the lock and the socket of the app whose data folder is `data_dir`
// live: both in that folder when the socket's path fits an address, else
// the socket in the user's runtime folder under a name made from the data
// folder. Empty `socket` when neither place will do.
struct InstancePlaces {
    QString lock;
    QString socket;
};
InstancePlaces instance_places(const QString &data_dir);

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start {
        First,       // this is the app; the lock is held and the socket listens
        HandedOver,  // the running app showed its window; this start ends (0)
        Failed,      // neither: `error()` says why; this start ends (1)
    };

    explicit SingleInstance(InstancePlaces places, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or hands over to the app holding it. A holder that is
    // still starting gets until `patience` to answer.
    Start start(std::chrono::milliseconds patience = std::chrono::seconds(10));
    const std::string &error() const { return error_; }

    // What to do when a later start asks for the window (GUI thread).
    void on_show_requested(std::function<void()> fn) { on_show_ = std::move(fn); }

    // Lets go of the socket and the lock (before a restart starts the next
    // copy, which must find them free).
    void release();

private:
    Result<void> listen();
    void serve(QLocalSocket *peer);

    InstancePlaces places_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer *server_ = nullptr;
    std::function<void()> on_show_;
    std::string error_;
};

// Asks the app listening on `socket` to show its window; done when it said
// so before `deadline`.
Result<void> ask_running_app_to_show(const QString &socket, std::chrono::steady_clock::time_point deadline);
