// The engine's floor: the least a Qt WebEngine window can cost here. One
// QWebEngineView loads a tiny page from the app's custom scheme with the same
// scheme flags, application attributes, renderer choice and web channel
// bridge as the app, so the benchmark can print the app's figures against it.
//
// KESTRUM_FLOOR_PAGE=DIR serves files from DIR instead (for example the page
// bundle in ui/dist) to tell the engine's share from the bundle's.
#include "app/shell/render_choice.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cstdio>

namespace {

const char kTinyPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body><div id=\"root\">floor</div></body></html>";

// The same relay the app uses, reduced to marking the bridge ready.
const char kRelay[] = R"JS(
(function () {
  if (window.top !== window || typeof qt === 'undefined' || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function () {
    performance.mark('kestrum-bridge-ready');
    document.documentElement.dataset.kestrumBridge = 'ready';
  });
})();
)JS";

class FloorScheme : public QWebEngineUrlSchemeHandler {
public:
    explicit FloorScheme(QString dir, QObject *parent) : QWebEngineUrlSchemeHandler(parent), dir_(std::move(dir)) {}

    void requestStarted(QWebEngineUrlRequestJob *job) override {
        QByteArray bytes;
        QByteArray type = "text/html";
        if (dir_.isEmpty()) {
            bytes = kTinyPage;
        } else {
            QString path = job->requestUrl().path();
            if (path.isEmpty() || path == QLatin1String("/")) path = QStringLiteral("/index.html");
            // Benchmark-only: no "..", nothing outside the folder.
            if (path.contains(QLatin1String(".."))) {
                job->fail(QWebEngineUrlRequestJob::RequestDenied);
                return;
            }
            QFile f(dir_ + path);
            if (!f.open(QIODevice::ReadOnly)) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            bytes = f.readAll();
            type = QMimeDatabase().mimeTypeForFile(f.fileName(), QMimeDatabase::MatchExtension).name().toLatin1();
            if (path.endsWith(QLatin1String(".js"))) type = "text/javascript";
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        job->reply(type, buffer);
    }

private:
    QString dir_;
};

QString read_file(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

int main(int argc, char **argv) {
    QWebEngineUrlScheme scheme("kestrum");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const RenderChoice choice = apply_render_choice();
    std::printf("[Floor] Scene graph: %s (%s)\n", choice.scene_graph == SceneGraph::Software ? "software" : "opengl",
                choice.reason.toLocal8Bit().constData());
    std::fflush(stdout);

    auto *profile = new QWebEngineProfile(QStringLiteral("floor"), &app);
    profile->installUrlSchemeHandler("kestrum", new FloorScheme(qEnvironmentVariable("KESTRUM_FLOOR_PAGE"), profile));

    QWebEngineView view;
    auto *page = new QWebEnginePage(profile, &view);
    view.setPage(page);
    auto *channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("floor"), new QObject(channel));
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    QWebEngineScript relay;
    relay.setSourceCode(read_file(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1String(kRelay));
    relay.setInjectionPoint(QWebEngineScript::DocumentCreation);
    relay.setWorldId(QWebEngineScript::ApplicationWorld);
    relay.setRunsOnSubFrames(false);
    page->scripts().insert(relay);

    view.resize(1200, 800);
    view.show();
    page->load(QUrl(QStringLiteral("kestrum://app/index.html")));
    return app.exec();
}
