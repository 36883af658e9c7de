// The editor preview's source text: the sample for the assistant and the trial run of a tokenizer under test.
#include "ui/tokenizer/editor/tokenizer_preview_source.h"

#include <QFileInfo>
#include <memory>

#include "base/io/read_only_file.h"
#include "base/text/utf8_decoder.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/tokenizer/editor/editor_futures.h"

namespace mivra {

namespace {

// The trial reads at most this much of a file without a range (the sample file is a few kilobytes).
constexpr int64_t kMaxTrialBytes = 256 * 1024;
// The viewer cuts longer lines into paragraphs of this length; a line tokenizer sees them so.
constexpr qsizetype kParagraphMaxLength = 2000;

QByteArray readBytes(const QString& path, int64_t start, int64_t length) {
    ReadOnlyFile file(path);
    QByteArray bytes(length, Qt::Uninitialized);
    const int64_t read = file.readAt(start, bytes.data(), length);
    file.close();
    bytes.truncate(read);
    return bytes;
}

bool isContinuation(char byte) {
    return (static_cast<uint8_t>(byte) & 0xC0) == 0x80;
}

// Lenient text of bytes cut out of a file: a character begun before the cut or finished after it is left out, not
// replaced.
QString decodePiece(QByteArray bytes) {
    qsizetype first = 0;
    while (first < bytes.size() && first < 3 && isContinuation(bytes[first])) ++first;
    bytes.remove(0, first);
    bytes.truncate(utf8::decodablePrefixLength(bytes));
    return utf8::decodeLenient(bytes);
}

}  // namespace

QString TokenizerPreviewSource::cutAtCharacter(const QString& text, qsizetype units) {
    if (text.size() <= units) return text;
    qsizetype end = units;
    if (end > 0 && text[end - 1].isHighSurrogate() && text[end].isLowSurrogate()) --end;
    return text.left(end);
}

QString TokenizerPreviewSource::readSampleText(const QString& path, const std::optional<FileRange>& range) {
    if (!QFileInfo(path).isFile()) return QString();
    if (!range) {
        const int64_t size = ReadOnlyFile::sizeOf(path);
        return cutAtCharacter(utf8::decodeStrict(readBytes(path, 0, size)), kMaxSampleUnits);
    }
    const int64_t length = ReadOnlyFile::sizeOf(path);
    const int64_t start = std::clamp<int64_t>(range->start, 0, length);
    const int64_t end = std::clamp<int64_t>(range->end, 0, length);
    if (start >= end) return QString();
    return cutAtCharacter(decodePiece(readBytes(path, start, std::min(end - start, kMaxSampleBytes))), kMaxSampleUnits);
}

QFuture<void> TokenizerPreviewSource::tryTokenizer(const TokenizerProcessorsRegistry& registry,
                                                   const TokenizerRecordDto& record, const QString& path,
                                                   const std::optional<FileRange>& range, WorkPool::Token token) {
    // Building compiles the pattern and checks the parameters' types: both fail here, on the spot.
    std::unique_ptr<GenericTokenizer> tokenizer = registry.createTokenizerInflight(path, range, record);
    if (auto* reader = dynamic_cast<TokenizerReader*>(tokenizer.get())) {
        // A reader runs its pass on a thread of its own and answers through the event loop; it must live until then.
        std::shared_ptr<GenericTokenizer> keep(std::move(tokenizer));
        const FileRange requested = range ? *range : FileRange(0, ReadOnlyFile::sizeOf(path));
        return reader->readTokenRanges(requested).then([keep](const std::vector<FileRange>&) {});
    }
    std::shared_ptr<LineTokenizer> lines(static_cast<LineTokenizer*>(tokenizer.release()));
    return onPool<void>(token, [lines, path, range, token] {
        QString text;
        if (QFileInfo(path).isFile()) {
            const int64_t size = ReadOnlyFile::sizeOf(path);
            const int64_t start = range ? std::clamp<int64_t>(range->start, 0, size) : 0;
            const int64_t end = range ? std::clamp<int64_t>(range->end, 0, size) : std::min(size, kMaxTrialBytes);
            if (start < end) text = decodePiece(readBytes(path, start, end - start));
        }
        for (const QStringView line : QStringView(text).split(u'\n')) {
            // Nobody waits for the run any more: the rest of the text is not worth tokenizing.
            if (!token.live()) return;
            for (qsizetype at = 0; at < line.size() || at == 0; at += kParagraphMaxLength) {
                lines->tokenize(line.mid(at, kParagraphMaxLength).toString());
                if (line.isEmpty()) break;
            }
        }
    });
}

}  // namespace mivra
