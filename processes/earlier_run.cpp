#include "processes/earlier_run.h"

#include "core/json.h"
#include "core/log.h"
#include "core/json_read.h"
#include "core/private_files.h"
#include "processes/port_owners.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <thread>

#include <unistd.h>

namespace {

// A record is a few numbers and a path.
constexpr std::size_t kMaxRecordBytes = 16 * 1024;

const private_files::Role kRecord{std::string(CMD_TAG.substr(0, CMD_TAG.size() - 1)), "record of an earlier run"};

QByteArray read_small(const QString &path, qint64 limit) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(limit);
}

std::string boot_id() {
    return read_small(QStringLiteral("/proc/sys/kernel/random/boot_id"), 64).trimmed().toStdString();
}

// The fields of /proc/PID/stat after the command name (which may itself
// hold blanks and parentheses): [0] is the state, [19] the start time.
QList<QByteArray> stat_fields(uint32_t pid) {
    const QByteArray stat = read_small(QStringLiteral("/proc/%1/stat").arg(pid), 4096);
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return {};
    return stat.mid(close + 1).simplified().split(' ');
}

bool same_process(const ProcessIdentity &a, const ProcessIdentity &b) {
    return a.pid == b.pid && a.start_ticks == b.start_ticks && a.boot_id == b.boot_id && !a.boot_id.empty();
}

// Waits until the recorded process is no longer there (gone, ended, or its
// pid taken by another); false when it still is at `deadline`.
bool wait_until_ended(const ProcessIdentity &recorded, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto now = process_identity(recorded.pid);
        if (!now || !same_process(*now, recorded)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::optional<ProcessIdentity> process_identity(uint32_t pid) {
    if (pid <= 1) return std::nullopt;
    const QList<QByteArray> fields = stat_fields(pid);
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
    bool ok = false;
    const qulonglong start = fields[19].toULongLong(&ok);
    if (!ok) return std::nullopt;
    return ProcessIdentity{pid, start, boot_id()};
}

Result<void> write_child_record(const std::string &path, const ProcessIdentity &child, const std::string &program) {
    const json record{{"pid", child.pid}, {"startTicks", child.start_ticks}, {"bootId", child.boot_id}, {"program", program}};
    const QString file = QString::fromStdString(path);
    if (auto made = private_files::make_folder(QFileInfo(file).absolutePath()); !made) return made;
    return private_files::write_file(file, record.dump(), kMaxRecordBytes, kRecord);
}

void forget_child_record(const std::string &path) { (void)private_files::remove_file(QString::fromStdString(path)); }

std::optional<uint32_t> end_recorded_child(const std::string &path, std::chrono::milliseconds grace) {
    // Never waited on (a FIFO at the path) or followed (a link): what is not
    // a record of this user's own is set aside and nothing is ended.
    const Result<std::optional<std::string>> text =
        private_files::read_file(QString::fromStdString(path), kMaxRecordBytes, kRecord);
    if (!text || !*text) return std::nullopt;
    const json record = read_json(QByteArray::fromStdString(**text));
    forget_child_record(path);
    if (!record.is_object()) return std::nullopt;
    const auto pid = record.find("pid");
    const auto start = record.find("startTicks");
    const auto boot = record.find("bootId");
    const auto program = record.find("program");
    if (pid == record.end() || !pid->is_number_unsigned() || start == record.end() || !start->is_number_unsigned() ||
        boot == record.end() || !boot->is_string() || program == record.end() || !program->is_string())
        return std::nullopt;
    const uint64_t pid_value = pid->get<uint64_t>();
    if (pid_value <= 1 || pid_value > UINT32_MAX || pid_value == uint64_t(::getpid())) return std::nullopt;
    const ProcessIdentity recorded{uint32_t(pid_value), start->get<uint64_t>(), boot->get<std::string>()};

    // Still that very process, this user's, running the recorded program.
    const auto now = process_identity(recorded.pid);
    if (!now || !same_process(*now, recorded) || !users_program(recorded.pid, program->get<std::string>()))
        return std::nullopt;

    ::kill(pid_t(recorded.pid), SIGTERM);
    if (wait_until_ended(recorded, std::chrono::steady_clock::now() + grace)) return recorded.pid;
    // Checked again right before: the pid is still the recorded process.
    if (const auto still = process_identity(recorded.pid); still && same_process(*still, recorded))
        ::kill(pid_t(recorded.pid), SIGKILL);
    wait_until_ended(recorded, std::chrono::steady_clock::now() + grace);
    return recorded.pid;
}
