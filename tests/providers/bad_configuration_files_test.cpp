// Every configuration file the start reads, each in the ways a file can be bad: the start neither hangs nor reads
// without bound, the defaults are used and the file is kept aside, and nothing read again later throws.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/config/config_file.h"
#include "base/config/config_helper.h"
#include "base/config/config_test_support.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/token_association_migration.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/view_model/general_config_vm.h"

using namespace mivra;
using namespace mivra::test;

namespace {

using Clock = std::chrono::steady_clock;

// Makes `path` what the case names. False when the machine cannot (no /dev/urandom, say).
using Make = std::function<bool(const QString& path)>;

bool writeBytes(const QString& path, const QByteArray& bytes) {
    writeFile(path, bytes);
    return QFileInfo(path).size() == bytes.size();
}

QByteArray utf16(const QString& text) {
    QByteArray bytes("\xff\xfe", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

struct Case {
    const char* name;
    Make make;
    bool movedAside;  // kept aside by a rename (never read), not by a copy
};

const Case kCases[] = {
    {"FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }, true},
    {"link to /dev/zero", [](const QString& p) { return QFile::link("/dev/zero", p); }, true},
    {"link to /dev/urandom",
     [](const QString& p) { return QFile::exists("/dev/urandom") && QFile::link("/dev/urandom", p); }, true},
    {"UTF-16", [](const QString& p) { return writeBytes(p, utf16(R"({"rootCatalogItem": {"type": "label"}})")); },
     false},
    {"nesting deeper than 512",
     [](const QString& p) { return writeBytes(p, "{\"a\": " + QByteArray(600, '[') + QByteArray(600, ']') + "}"); },
     false},
    {"1e400", [](const QString& p) { return writeBytes(p, R"({"rootCatalogItem": 1e400, "fontSize": 1e400})"); },
     false},
};

// Reads the file at `path` as the start does; throws what the start would see thrown.
struct Reader {
    const char* file;
    std::function<void(const QString& folder, const QString& path)> read;
};

const Reader kReaders[] = {
    {"general.json",
     [](const QString&, const QString& path) {
         GeneralConfigVm settings(path, [](const std::string&, std::optional<std::string>) {}, {});
         settings.load();
         EXPECT_TRUE(settings.hasValue());
     }},
    {"catalog.json",
     [](const QString& folder, const QString& path) {
         // The catalog's read, then the association migration on what that read found.
         ConfigFileRead asRead;
         EXPECT_FALSE(readConfigFile(
             path, Logger::get("catalog_test"), "", [](const Json&) {}, {}, &asRead));
         auto persistence = std::make_shared<ExtensionPersistenceService>(folder);
         TokenAssociationMigration(persistence, folder, QString("2.0.0"),
                                   std::make_shared<const Owner>(Owner{"tokenizer", "Tokenizer"}))
             .run(asRead);
     }},
    {"shortcuts.json",
     [](const QString&, const QString& path) {
         std::vector<std::string> errors;
         ShortcutsNotifier shortcuts(
             path, [&](const std::string& message, std::optional<std::string>) { errors.push_back(message); }, nullptr);
         shortcuts.readCustomShortcutsAndOverrideDefaults();
         EXPECT_EQ(errors.size(), 1u);
         // Kept aside before the first rewrite.
         EXPECT_TRUE(shortcuts.writeConfig());
     }},
    {"extensions/tokenizer.config.json",
     [](const QString& folder, const QString&) {
         ExtensionPersistenceService persistence(folder);
         EXPECT_FALSE(persistence.readJson(Owner{"tokenizer", "Tokenizer"}));
     }},
};

TEST(BadConfigurationFilesTest, EachFileInEachBadFormGivesTheDefaultsAtOnceAndIsKeptAside) {
    for (const Reader& reader : kReaders) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(reader.file) + " as " + c.name);
            QTemporaryDir dir;
            const QString folder = dir.path();
            const QString path = folder + "/" + reader.file;
            QDir().mkpath(QFileInfo(path).absolutePath());
            if (!c.make(path)) {
                ADD_FAILURE() << "could not make the case";
                continue;
            }
            const QByteArray original = c.movedAside ? QByteArray() : readFile(path);
            // Reads held on the FIFO are let go after a while (a writer comes and goes, again and again), so that a
            // fault fails the test instead of holding it.
            std::atomic<bool> done{false};
            std::thread release([&] {
                const auto from = Clock::now() + std::chrono::seconds(3);
                for (; !done; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
                    if (Clock::now() < from) continue;
                    for (const QString& fifo : {path, path + ".unreadable"}) {
                        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                        if (fd >= 0) ::close(fd);
                    }
                }
            });
            const auto start = Clock::now();
            try {
                reader.read(folder, path);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "threw: " << e.what();
            }
            done = true;
            release.join();
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));

            const QFileInfo aside(path + ".unreadable");
            EXPECT_TRUE(aside.exists() || aside.isSymLink());
            // Whatever is at the path now is a file of our own (the defaults written), never the bad one.
            EXPECT_FALSE(QFileInfo(path).isSymLink());
            EXPECT_TRUE(!QFileInfo::exists(path) || QFileInfo(path).isFile());
            if (c.movedAside) {
                // The name moved, unread: the FIFO or the link itself.
                EXPECT_TRUE(aside.isSymLink() || !aside.isFile());
            } else {
                EXPECT_TRUE(aside.isFile() && !aside.isSymLink());
                EXPECT_EQ(readFile(path + ".unreadable"), original);
            }
        }
    }
}

}  // namespace
