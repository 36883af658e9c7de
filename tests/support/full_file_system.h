#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <string>

namespace mivra::test {

// A small tmpfs (64 KB unless told) mounted for one test, that can be filled to the last byte. Mounting needs root (CI
// runs as root); `skipReason()` says why there is none otherwise. Unmounted when it goes, whatever the test did.
class FullFileSystem {
public:
    // `size` as mount(8) takes it: a database needs more room than a configuration file.
    explicit FullFileSystem(const std::string& size = "64k") {
        if (::geteuid() != 0) {
            m_skipReason = "mounting a small tmpfs needs root";
            return;
        }
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            m_skipReason = std::string("could not mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~FullFileSystem() {
        if (m_mounted) ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    FullFileSystem(const FullFileSystem&) = delete;
    FullFileSystem& operator=(const FullFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& skipReason() const { return m_skipReason; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Takes every free block, so the next write of data fails with ENOSPC.
    void fill() {
        QFile filler(fillerPath());
        filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        const QByteArray block(1024, 'f');
        while (filler.write(block) == block.size()) {
        }
        const QByteArray byte(1, 'f');
        while (filler.write(byte) == 1) {
        }
    }
    void makeRoom() { QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return m_dir.filePath(".filler"); }
    QTemporaryDir m_dir;
    bool m_mounted = false;
    std::string m_skipReason;
};

}  // namespace mivra::test
