#pragma once
// Whether a blocking call answers within a second, for calls that must never
// wait on what stands at a file's path (a FIFO, a link to one). A call stuck
// on a FIFO anyway is let go afterwards by opening the FIFO's other end, so
// the test itself never hangs.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <thread>
#include <unistd.h>

template <typename F>
bool answers_within_a_second(const QString &fifo, F op) {
    std::packaged_task<void()> task(op);
    auto answered = task.get_future();
    std::thread t(std::move(task));
    const bool in_time = answered.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    if (!in_time) {
        for (int i = 0; i < 50 && answered.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
            const QByteArray name = QFile::encodeName(fifo);
            int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    t.join();
    return in_time;
}
