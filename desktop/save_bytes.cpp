#include "desktop/save_bytes.h"

#include <QSaveFile>
#include <QString>

Result<void> save_bytes_to_file(const std::string &path, const QByteArray &bytes) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return Failure{file.errorString().toStdString()};
    if (file.write(bytes) != bytes.size()) {
        const std::string err = file.errorString().toStdString();
        file.cancelWriting();
        return Failure{err};
    }
    if (!file.commit()) return Failure{file.errorString().toStdString()};
    return done();
}
