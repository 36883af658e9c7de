#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace mivra {

class BasicConfig;

// Places the sample text that the tokenizer editor previews when no catalogued file is chosen.
class AppFilesHelper {
public:
    // The resource the sample is copied from.
    static const char* const kSampleAsset;

    // Writes the sample asset over `destination` (created or replaced, atomically); returns the path. Throws
    // mivra::Error when the asset cannot be loaded or the file cannot be written.
    static QString copyAssetToDocuments(const QString& destination);

    // text_file_tokenizer_sample.txt in the configuration folder of `config`.
    static QString tokenizerSampleFilePath(BasicConfig& config);

    // The start-up copy, not waited for: queued on the event loop, it refreshes the configuration folder's sample
    // and logs "sample file copied to: <path>". A failure goes to `onError` (the global error handler).
    static void copySampleOnStart(BasicConfig& config, std::function<void(std::exception_ptr)> onError);
};

}  // namespace mivra
