// Places the sample text the tokenizer editor previews when no catalogued file is chosen; a failure is reported, not
// thrown.
#include "base/config/app_files_helper.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include "base/config/basic_config.h"
#include "base/io/atomic_file.h"
#include "base/log/logging.h"
#include "base/utils/error.h"

namespace mivra {

const char* const AppFilesHelper::kSampleAsset = ":/assets/samples/text_file_tokenizer_sample.txt";

QString AppFilesHelper::copyAssetToDocuments(const QString& destination) {
    QFile asset(QString::fromLatin1(kSampleAsset));
    if (!asset.open(QIODevice::ReadOnly))
        throw Error("Cannot load the asset " + std::string(kSampleAsset) + ": " + asset.errorString().toStdString());
    const QByteArray bytes = asset.readAll();
    if (asset.error() != QFileDevice::NoError)
        throw Error("Cannot load the asset " + std::string(kSampleAsset) + ": " + asset.errorString().toStdString());
    // Written to a temporary file and renamed, so an interrupted copy never leaves half a sample.
    try {
        writeFileAtomically(destination, bytes);
    } catch (const Error& e) {
        throw Error(e.what(), destination.toStdString());
    }
    return destination;
}

QString AppFilesHelper::tokenizerSampleFilePath(BasicConfig& config) {
    return config.getConfigsLocation(QStringLiteral("text_file_tokenizer_sample.txt"));
}

void AppFilesHelper::copySampleOnStart(BasicConfig& config, std::function<void(std::exception_ptr)> onError) {
    QTimer::singleShot(0, QCoreApplication::instance(), [&config, onError = std::move(onError)] {
        try {
            const QString path = copyAssetToDocuments(tokenizerSampleFilePath(config));
            Logger::get("app_files_helper").info("sample file copied to: " + logPath(path));
        } catch (...) {
            if (onError) onError(std::current_exception());
        }
    });
}

}  // namespace mivra
