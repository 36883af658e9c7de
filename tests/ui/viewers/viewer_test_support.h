#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <stdexcept>

namespace mivra::test {

// Files for the viewer tests in a private folder.
class ViewerFiles {
public:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.path() + "/" + name;
        QFile file(path);
        // The flush too: QFile buffers, and a full disk would otherwise leave an empty file behind unseen.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
            !file.flush())
            throw std::runtime_error("cannot write test file");
        return path;
    }
    // A sparse file of `size` bytes (zeros cost no disk) with `tail` written so that it ends the file.
    QString sparse(const QString& name, int64_t size, const QByteArray& tail) {
        const QString path = m_dir.path() + "/" + name;
        const int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0 || ::ftruncate(fd, size) != 0 ||
            ::pwrite(fd, tail.constData(), size_t(tail.size()), size - tail.size()) != tail.size())
            throw std::runtime_error("cannot make sparse file");
        ::close(fd);
        return path;
    }
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }

private:
    QTemporaryDir m_dir;
};

}  // namespace mivra::test
