#pragma once

#include <QFuture>
#include <QString>
#include <cstdint>
#include <optional>

#include "base/config/tokenizer_catalog_dto.h"
#include "base/io/file_range.h"
#include "core/background/work_pool.h"

namespace mivra {

class TokenizerProcessorsRegistry;

// What the editor's preview shows: a piece of the file the editor was opened for, or the sample file.
enum class PreviewOptions { currentFile, sample };

struct TokenizerPreviewSource {
    static constexpr int64_t kPreviewRangeBytes = 8192;
    static constexpr int64_t kMaxSampleBytes = 64000;
    static constexpr qsizetype kMaxSampleUnits = 16000;
    static inline const QString kSampleFileName = QStringLiteral("text_file_tokenizer_sample.txt");

    // The piece of the open file the preview shows: its first 8192 bytes, wherever the main viewer stands.
    static FileRange previewRange() { return FileRange(0, kPreviewRangeBytes); }

    // The text handed to the assistant. A missing file gives "". Without a range: the whole file as strict UTF-8
    // (malformed input throws). With a range: at most 64000 bytes from its start, clamped to the file, decoded
    // leniently, from the first character that starts in the range. Both at most 16000 UTF-16 units, never ending
    // inside a surrogate pair.
    static QString readSampleText(const QString& path, const std::optional<FileRange>& range);

    // Cuts a text to at most `units` code units without splitting a surrogate pair.
    static QString cutAtCharacter(const QString& text, qsizetype units);

    // Builds the tokenizer of `record` for the file and range as the preview does, and runs it over the previewed
    // text off the UI thread. The future fails with the reason: a pattern that does not compile, a pattern too
    // complex for the text (the match limits), a parameter of the wrong type. Once `token` is no longer live the run
    // stops and its answer is dropped (the future ends cancelled).
    static QFuture<void> tryTokenizer(const TokenizerProcessorsRegistry& registry, const TokenizerRecordDto& record,
                                      const QString& path, const std::optional<FileRange>& range,
                                      WorkPool::Token token);
};

}  // namespace mivra
