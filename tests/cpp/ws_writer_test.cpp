// The link's writer against a real WebSocket: it writes to the WebSocket's
// own TCP socket (QWebSocket keeps it as a private child), and a WebSocket
// whose socket it cannot find is refused with a clear text and a log line,
// never written through an unbounded send.
#include "link/ws_writer.h"
#include "support/coro_test.h"
#include "support/fake_link_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QAbstractSocket>
#include <QWebSocket>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

// A WebSocket opened to `server`, owned by the writer made over it.
struct OpenedWriter {
    QWebSocket *socket = new QWebSocket();
    std::unique_ptr<WsWriter> writer;

    explicit OpenedWriter(FakeLinkServer &server) {
        socket->open(QUrl(server.url()));
        opened = spin_until([&] { return socket->state() == QAbstractSocket::ConnectedState && server.count() == 1; },
                            10s);
        writer = std::make_unique<WsWriter>(socket, 5s);
    }
    bool opened = false;

    Result<void> send(std::string text) {
        auto guard = writer->mutex.try_lock();  // nobody else writes here
        return run_task(writer->send_text(std::move(text)));
    }
};

// A text of `bytes` characters, none of them the same for long, and
// multi-byte characters at the fragments' edges.
std::string long_text(std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    for (std::size_t i = 0; text.size() + 2 <= bytes; ++i) {
        if (i % 1000 == 999)
            text += "\xC3\xA9";  // é
        else
            text.push_back(char('a' + i % 26));
    }
    while (text.size() < bytes) text.push_back('z');
    return text;
}

}  // namespace

TEST(WsWriter, WritesALargeMessageToTheWebSocketsOwnSocket) {
    FakeLinkServer server;
    OpenedWriter w(server);
    ASSERT_TRUE(w.opened);
    // More than one fragment, and more than the writer runs ahead.
    const std::string text = long_text((std::size_t(5) << 20) + 123);
    const Result<void> sent = w.send(text);
    ASSERT_TRUE(sent.ok()) << sent.error();
    ASSERT_TRUE(spin_until([&] { return !server.conn(0).texts.empty(); }, 10s));
    EXPECT_EQ(server.conn(0).texts.front().size(), text.size());
    EXPECT_TRUE(server.conn(0).texts.front() == text);
}

TEST(WsWriter, RefusesAWebSocketWhoseOwnSocketItCannotFind) {
    FakeLinkServer server;
    OpenedWriter w(server);
    ASSERT_TRUE(w.opened);
    // What a Qt that keeps its socket elsewhere looks like to the writer.
    auto *tcp = w.socket->findChild<QAbstractSocket *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(tcp, nullptr) << "this Qt keeps no socket of its own under the WebSocket";
    tcp->setParent(nullptr);

    LogCapture log;
    const Result<void> sent = w.send("{\"type\":\"connect\"}");
    tcp->setParent(w.socket);

    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "Cannot write to the link: the WebSocket's own socket was not found");
    EXPECT_TRUE(log.contains("[WsClient] The WebSocket's own socket was not found; refusing to write to the link"))
        << log.text();
    // Nothing went through another way.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_TRUE(server.conn(0).texts.empty());
    EXPECT_TRUE(server.conn(0).frames.empty());
}
