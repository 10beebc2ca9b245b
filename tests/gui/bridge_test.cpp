// The page <-> native bridge: round trips, ordering of replies and channel
// messages, and who can reach it (only the app's own main-frame document).
#include "app/shell/app_origin.h"
#include "app/shell/app_page.h"
#include "app/shell/bridge.h"
#include "app/shell/shell.h"
#include "app/shell/web_profile.h"
#include "core/command_result.h"
#include "support/coro_test.h"
#include "support/gui_test_main.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/page_js.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <mutex>
#include <thread>

namespace {

// Stands in for the dispatcher: records every call that reaches native code
// and answers from one worker thread, like command bodies on the runtime.
class RecordingGateway : public CommandGateway {
public:
    RecordingGateway() {
        worker_.start();
        ctx_.moveToThread(&worker_);
    }
    ~RecordingGateway() {
        worker_.quit();
        worker_.wait();
    }
    void on_worker(std::function<void()> fn) { QMetaObject::invokeMethod(&ctx_, std::move(fn), Qt::QueuedConnection); }

    void call(const std::string &name, json args, ChannelFactory make_channel,
              std::function<void(CommandResult)> reply) override {
        {
            std::lock_guard g(mutex);
            calls.push_back({name, args});
        }
        if (name == "stream") {
            Channel ch = make_channel("onEvent", args.value("onEvent", json()));
            const int n = args.value("count", 0);
            on_worker([ch, n, reply]() {
                for (int i = 0; i < n; ++i) ch->send(json{{"seq", i}});
                reply(CommandResult::success(json("done")));
            });
            return;
        }
        if (name == "slow") {
            std::thread([reply]() {
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                reply(CommandResult::success(json("late")));
            }).detach();
            return;
        }
        if (name == "bad_utf8") {
            // Texts that are not UTF-8 in a channel message and in each kind
            // of answer.
            Channel ch = make_channel("onEvent", args.value("onEvent", json()));
            const std::string kind = args.value("kind", "");
            on_worker([ch, kind, reply]() {
                ch->send(json{{"text", "c\xFF"}});
                ojson record = ojson::object();
                record["zeta"] = "r\xFF";
                record["alpha"] = 1;
                if (kind == "record")
                    reply(CommandResult::success_record(std::move(record)));
                else if (kind == "error")
                    reply(CommandResult::failure("e\xFF"));
                else
                    reply(CommandResult::success(json{{"b", "v\xFF"}, {"a", 1}}));
            });
            return;
        }
        on_worker([name, args, reply]() {
            if (name == "fail")
                reply(CommandResult::failure("it failed"));
            else
                reply(CommandResult::success(json{{"echo", name}, {"args", args}}));
        });
    }
    // Calls whose arguments carry this `msg`.
    size_t count_msg(const std::string &msg) {
        std::lock_guard g(mutex);
        size_t n = 0;
        for (const auto &c : calls) n += c.second.is_object() && c.second.value("msg", "") == msg;
        return n;
    }
    size_t count(const std::string &name) {
        std::lock_guard g(mutex);
        size_t n = 0;
        for (const auto &c : calls) n += c.first == name;
        return n;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, json>> calls;

private:
    QThread worker_;
    QObject ctx_;
};

bool wait_js_true(QWebEnginePage *page, const QString &cond, int ms = 20000) {
    return spin_until([&] { return run_js(page, cond).toBool(); }, std::chrono::milliseconds(ms));
}

const char *kBridgeReady = "!!(document.documentElement && document.documentElement.dataset.kestrumBridge === 'ready')";

// Page-side helper, installed in the main world: call(cmd, args) like the
// page's call layer, results collected in window.__replies. The app's own
// page makes calls of its own as it starts; the helper's call and channel
// ids start high so only its own answers are collected.
const char *kCallHelper = R"JS(
  window.__replies = []; window.__channel = []; window.__next = 1000001;
  window.addEventListener('kestrum:reply', e => { const r = JSON.parse(e.detail); if (r.callId > 1000000) window.__replies.push(r); });
  window.addEventListener('kestrum:channel', e => { const m = JSON.parse(e.detail); if (m.channelId > 1000000) window.__channel.push(m); });
  window.call = (cmd, args) => {
    const callId = window.__next++;
    window.dispatchEvent(new CustomEvent('kestrum:invoke', { detail: JSON.stringify({ callId, cmd, args: args || {} }) }));
    return callId;
  };
  true
)JS";

// The app's page script makes calls of its own (it connects the link, logs);
// these tests want the app's document with only their own calls, so the
// page's script is not loaded.
class NoPageScript : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override {
        const QUrl url = info.requestUrl();
        if (is_app_url(url) && url.path().endsWith(".js")) info.block(true);
    }
};

struct Fixture {
    RecordingGateway gateway;
    QWebEngineView *view = nullptr;
    QWebEnginePage *page = nullptr;
    Bridge *bridge = nullptr;

    // `guarded`: the app's page, which refuses to leave the app's origin.
    // Unguarded pages let a test put a foreign document in the main frame.
    explicit Fixture(bool guarded = true) {
        static QWebEngineProfile *profile = [] {
            const Result<QWebEngineProfile *> made = create_app_profile(qApp);
            EXPECT_TRUE(made) << made.error();
            QWebEngineProfile *p = made ? *made : nullptr;
            if (p) p->setUrlRequestInterceptor(new NoPageScript(p));
            return p;
        }();
        init_resources();
        view = new QWebEngineView();
        page = guarded ? new AppPage(profile, view) : new QWebEnginePage(profile, view);
        view->setPage(page);
        bridge = new Bridge(page, &gateway, page);
        install_bridge(page, bridge);
        view->resize(800, 600);
        view->show();
    }
    ~Fixture() { delete view; }

    static void init_resources();

    bool load_app() {
        page->load(app_url("index.html"));
        if (!wait_js_true(page, kBridgeReady)) return false;
        return run_js(page, kCallHelper).toBool();
    }
};

}  // namespace

void Fixture::init_resources() { init_shell_resources(); }

TEST(Bridge, PageWorldSeesNoTransport) {
    Fixture f;
    ASSERT_TRUE(f.load_app());
    EXPECT_EQ(run_js(f.page, "typeof qt").toString(), "undefined");
    EXPECT_EQ(run_js(f.page, "typeof QWebChannel").toString(), "undefined");
    EXPECT_EQ(run_js(f.page, "typeof qt.webChannelTransport", QWebEngineScript::ApplicationWorld).toString(), "object");
}

TEST(Bridge, RepliesArriveInOrderWithValuesAndErrors) {
    Fixture f;
    ASSERT_TRUE(f.load_app());
    run_js(f.page, "for (let i = 0; i < 300; i++) call('frontend_log', { msg: 'order-' + i }); call('fail'); true");
    ASSERT_TRUE(wait_js_true(f.page, "window.__replies.length === 301"));
    // Each reply belongs to its call; the error text comes through as is.
    EXPECT_TRUE(run_js(f.page, "window.__replies.slice(0, 300).every((r, i) => r.ok && r.value.args.msg === 'order-' + i)")
                    .toBool());
    EXPECT_EQ(run_js(f.page, "JSON.stringify(window.__replies[300])").toString(),
              R"({"callId":1000301,"ok":false,"error":"it failed"})");
    size_t ours = 0;
    for (int i = 0; i < 300; ++i) ours += f.gateway.count_msg("order-" + std::to_string(i));
    EXPECT_EQ(ours, 300u);
}

TEST(Bridge, ThousandChannelMessagesInOrderBeforeTheReply) {
    Fixture f;
    ASSERT_TRUE(f.load_app());
    run_js(f.page, "window.__id = call('stream', { count: 1000, onEvent: { $channel: 1000007 } }); true");
    ASSERT_TRUE(wait_js_true(f.page, "window.__replies.length === 1"));
    EXPECT_EQ(run_js(f.page, "window.__channel.length").toInt(), 1000);
    EXPECT_TRUE(run_js(f.page, "window.__channel.every((m, i) => m.channelId === 1000007 && m.message.seq === i)").toBool());
    EXPECT_EQ(run_js(f.page, "window.__replies[0].value").toString(), "done");
}

// Answers from several calls, produced back to back on one thread, reach the
// page as one mixed sequence of channel messages and replies: exactly the
// order in which they were produced, however they are grouped on the way.
TEST(Bridge, MixedChannelMessagesAndRepliesKeepTheOrderTheyWereProducedIn) {
    Fixture f;
    ASSERT_TRUE(f.load_app());
    run_js(f.page, R"JS(
      window.__seen = [];
      window.addEventListener('kestrum:channel', e => { const m = JSON.parse(e.detail); if (m.channelId > 1000000) window.__seen.push('c' + m.channelId + '.' + m.message.seq); });
      window.addEventListener('kestrum:reply', e => { const r = JSON.parse(e.detail); if (r.callId > 1000000) window.__seen.push('r' + r.callId); });
      window.__a = call('stream', { count: 200, onEvent: { $channel: 1000011 } });
      window.__b = call('echo');
      window.__c = call('stream', { count: 200, onEvent: { $channel: 1000012 } });
      window.__d = call('fail');
      true
    )JS");
    ASSERT_TRUE(wait_js_true(f.page, "window.__replies.length === 4"));
    const QString expected = run_js(f.page, R"JS(
      (() => {
        const want = [];
        for (let i = 0; i < 200; i++) want.push('c1000011.' + i);
        want.push('r' + window.__a, 'r' + window.__b);
        for (let i = 0; i < 200; i++) want.push('c1000012.' + i);
        want.push('r' + window.__c, 'r' + window.__d);
        return want.join(' ');
      })()
    )JS").toString();
    EXPECT_EQ(run_js(f.page, "window.__seen.join(' ')").toString(), expected);
}

// Bytes that are not UTF-8 reach the page as U+FFFD, in a channel message and
// in every kind of reply; a record keeps its fields' order.
TEST(Bridge, TextThatIsNotUtf8ArrivesReplaced) {
    Fixture f;
    ASSERT_TRUE(f.load_app());
    run_js(f.page, R"JS(
      for (const kind of ['value', 'record', 'error']) call('bad_utf8', { kind, onEvent: { $channel: 1000021 } });
      true
    )JS");
    ASSERT_TRUE(wait_js_true(f.page, "window.__replies.length === 3 && window.__channel.length === 3"));
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(run_js(f.page, "JSON.stringify(window.__replies)").toString().toStdString(),
              R"([{"callId":1000001,"ok":true,"value":{"a":1,"b":"v)" + r + R"("}},)" +
                  R"({"callId":1000002,"ok":true,"value":{"zeta":"r)" + r + R"(","alpha":1}},)" +
                  R"({"callId":1000003,"ok":false,"error":"e)" + r + R"("}])");
    EXPECT_EQ(run_js(f.page, "JSON.stringify(window.__channel[0])").toString().toStdString(),
              R"({"channelId":1000021,"message":{"text":"c)" + r + R"("}})");
}

TEST(Bridge, AnswersForAnEarlierDocumentAreDropped) {
    Fixture f;
    ASSERT_TRUE(f.load_app());
    run_js(f.page, "call('slow'); true");
    ASSERT_TRUE(spin_until([&] { return f.gateway.count("slow") == 1; }));
    f.page->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(spin_until([&] { return !run_js(f.page, "typeof window.call === 'function'").toBool(); }));
    ASSERT_TRUE(wait_js_true(f.page, kBridgeReady));
    run_js(f.page, kCallHelper);
    spin_until([] { return false; }, std::chrono::milliseconds(1000));
    EXPECT_EQ(run_js(f.page, "window.__replies.length").toInt(), 0);
}

// A remote document inside the page (an iframe from another origin) cannot
// reach the bridge in any way.
TEST(Bridge, RemoteIframeCannotCallACommand) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("/frame", "text/html", R"HTML(<!doctype html><html><body><script>
      const r = {};
      r.qt = typeof qt;
      r.ownWindow = 'sent';
      window.dispatchEvent(new CustomEvent('kestrum:invoke', { detail: JSON.stringify({ callId: 1, cmd: 'frontend_log', args: { msg: 'from-frame' } }) }));
      try { parent.dispatchEvent(new CustomEvent('kestrum:invoke', { detail: JSON.stringify({ callId: 2, cmd: 'frontend_log', args: { msg: 'from-frame' } }) })); r.parent = 'sent'; } catch (e) { r.parent = 'blocked'; }
      try { top.document.documentElement.dataset.x = '1'; r.topDom = 'reached'; } catch (e) { r.topDom = 'blocked'; }
      try { parent.postMessage({ callId: 3, cmd: 'frontend_log', args: { msg: 'from-frame' } }, '*'); r.post = 'sent'; } catch (e) { r.post = 'blocked'; }
      new Image().src = '/report?' + new URLSearchParams(r).toString();
    </script></body></html>)HTML");
    Fixture f;
    ASSERT_TRUE(f.load_app());
    run_js(f.page, QStringLiteral("const fr = document.createElement('iframe'); fr.src = '%1/frame';"
                                  "document.body.appendChild(fr); true")
                       .arg(server.base_url()));
    ASSERT_TRUE(spin_until([&] {
        for (const auto &r : server.requests())
            if (r.startsWith("/report")) return true;
        return false;
    })) << server.requests().join(" ").toStdString();
    QString report;
    for (const auto &r : server.requests())
        if (r.startsWith("/report")) report = r;
    EXPECT_TRUE(report.contains("qt=undefined")) << report.toStdString();
    EXPECT_TRUE(report.contains("parent=blocked")) << report.toStdString();
    EXPECT_TRUE(report.contains("topDom=blocked")) << report.toStdString();
    spin_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(f.gateway.count_msg("from-frame"), 0u);
    // The app's own document still calls fine.
    run_js(f.page, "call('frontend_log', { msg: 'from-app' }); true");
    ASSERT_TRUE(wait_js_true(f.page, "window.__replies.length === 1"));
    EXPECT_EQ(f.gateway.count_msg("from-app"), 1u);
}

// A document from elsewhere in the main frame gets no bridge: not in its own
// world, and even code in the isolated world is refused by the native check.
TEST(Bridge, NavigatedAwayDocumentCannotCallACommand) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("/page", "text/html", R"HTML(<!doctype html><html><body><script>
      window.dispatchEvent(new CustomEvent('kestrum:invoke', { detail: JSON.stringify({ callId: 1, cmd: 'frontend_log', args: { msg: 'from-remote' } }) }));
      document.title = 'remote:' + typeof qt;
    </script></body></html>)HTML");
    Fixture f(false);
    ASSERT_TRUE(f.load_app());
    f.page->load(QUrl(server.base_url() + "/page"));
    ASSERT_TRUE(spin_until([&] { return f.page->title().startsWith("remote:"); }));
    EXPECT_EQ(f.page->title(), "remote:undefined");
    EXPECT_FALSE(run_js(f.page, kBridgeReady).toBool());

    // Drive the transport from the isolated world, if the document has one.
    QFile client(":/qtwebchannel/qwebchannel.js");
    ASSERT_TRUE(client.open(QIODevice::ReadOnly));
    const QString attack = QString::fromUtf8(client.readAll()) + R"JS(
      ;(function () {
        if (typeof qt === 'undefined' || !qt.webChannelTransport) return 'no-transport';
        new QWebChannel(qt.webChannelTransport, ch => {
          ch.objects.kestrum.invoke('t', JSON.stringify({ callId: 9, cmd: 'frontend_log', args: { msg: 'from-remote' } }));
        });
        return 'sent';
      })())JS";
    LogCapture log;
    const QString outcome = run_js(f.page, attack, QWebEngineScript::ApplicationWorld).toString();
    EXPECT_TRUE(outcome == "sent" || outcome == "no-transport") << outcome.toStdString();
    // A call that did reach the native side is refused there, with a log line.
    if (outcome == "sent")
        EXPECT_TRUE(spin_until([&] { return log.contains("Ignoring a call from outside the app's page"); }))
            << log.text();
    EXPECT_EQ(f.gateway.count_msg("from-remote"), 0u);

    // Back on the app's page the bridge answers again.
    ASSERT_TRUE(f.load_app());
    run_js(f.page, "call('frontend_log', { msg: 'back' }); true");
    ASSERT_TRUE(wait_js_true(f.page, "window.__replies.length === 1"));
}

// The page cannot take the main frame elsewhere: each attempt is refused
// before any request, and the page stays as it was.
TEST(Bridge, MainFrameStaysOnTheAppOrigin) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("/away", "text/html", "<html><body>away</body></html>");
    Fixture f;
    ASSERT_TRUE(f.load_app());
    LogCapture log;
    auto refusals = [&log] {
        const std::string text = log.text();
        size_t n = 0;
        for (size_t at = text.find("Refused to leave"); at != std::string::npos; at = text.find("Refused to leave", at + 1))
            ++n;
        return n;
    };
    run_js(f.page, QStringLiteral("location.href = '%1/away'; true").arg(server.base_url()));
    run_js(f.page, QStringLiteral("const a = document.createElement('a'); a.href = '%1/away?link';"
                                  "document.body.appendChild(a); a.click(); true")
                       .arg(server.base_url()));
    ASSERT_TRUE(spin_until([&] { return refusals() >= 2; })) << log.text();
    EXPECT_TRUE(is_app_url(f.page->url())) << f.page->url().toString().toStdString();
    EXPECT_TRUE(run_js(f.page, "typeof window.call === 'function'").toBool());

    // A load asked for from outside the page is refused too; the window ends
    // on the app's page with its bridge.
    f.page->load(QUrl(server.base_url() + "/away?load"));
    ASSERT_TRUE(spin_until([&] { return refusals() >= 3; })) << log.text();
    ASSERT_TRUE(spin_until([&] { return is_app_url(f.page->url()); })) << f.page->url().toString().toStdString();
    EXPECT_TRUE(wait_js_true(f.page, kBridgeReady));
    EXPECT_TRUE(server.requests().isEmpty());
}

// Addresses that need no request (about:, data:, blob:) leave the app's
// page no more than others: the window comes back to the app, and so does
// the bridge.
TEST(Bridge, MainFrameComesBackFromAddressesWithoutARequest) {
    Fixture f;
    ASSERT_TRUE(f.load_app());
    int n = 0;
    for (const char *target : {"about:blank", "about:srcdoc", "data:text/html,<p>replaced</p>", "blob:null/x"}) {
        run_js(f.page, QStringLiteral("location.href = '%1'; true").arg(QString::fromLatin1(target)));
        spin_until([] { return false; }, std::chrono::milliseconds(300));
        ASSERT_TRUE(spin_until([&] { return is_app_url(f.page->url()); }))
            << target << " -> " << f.page->url().toString().toStdString();
        ASSERT_TRUE(wait_js_true(f.page, kBridgeReady)) << target;
        if (!run_js(f.page, "typeof window.call === 'function'").toBool()) ASSERT_TRUE(run_js(f.page, kCallHelper).toBool());
        const std::string msg = "after-" + std::to_string(n++);
        run_js(f.page, QStringLiteral("call('frontend_log', { msg: '%1' }); true").arg(QString::fromStdString(msg)));
        ASSERT_TRUE(spin_until([&] { return f.gateway.count_msg(msg) == 1; })) << target;
    }
}

// Links meant for a new window go to the system opener through the shell's
// open command; others are left alone.
TEST(Bridge, BlankTargetLinksOpenWithTheSystem) {
    Fixture f;
    ASSERT_TRUE(f.load_app());
    run_js(f.page, R"JS(
      const add = (href, target) => { const a = document.createElement('a'); a.href = href; if (target) a.target = target;
        const s = document.createElement('span'); s.textContent = 'x'; a.appendChild(s); document.body.appendChild(a); return s; };
      window.__clicks = [
        add('https://example.com/docs', '_blank'),
        add('mailto:someone@example.com', '_blank'),
        add('tel:12345', '_blank'),
        add('javascript:void(0)', '_blank'),
        add('ftp://example.com/x', '_blank'),
      ];
      window.__clicks.forEach(s => s.click());
      true
    )JS");
    ASSERT_TRUE(spin_until([&] { return f.gateway.count("plugin:shell|open") >= 3; }));
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    std::vector<std::string> opened;
    {
        std::lock_guard g(f.gateway.mutex);
        for (const auto &[name, args] : f.gateway.calls)
            if (name == "plugin:shell|open") opened.push_back(args.value("path", ""));
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/docs", "mailto:someone@example.com", "tel:12345"}));
    EXPECT_TRUE(is_app_url(f.page->url()));
}

int main(int argc, char **argv) { return run_gui_tests(argc, argv); }
