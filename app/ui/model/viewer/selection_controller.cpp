// The viewer's byte-offset selection: exact character <-> byte mapping on every line, the selected text from the
// loaded lines or, off the loaded window, from the file on the work pool.

#include "ui/model/viewer/selection_controller.h"

#include <algorithm>

#include "base/io/read_only_file.h"
#include "base/log/logging.h"
#include "base/text/utf8_decoder.h"
#include "core/error_handler.h"
#include "ui/model/viewer/dynamic_list_view_state.h"

namespace mivra {
namespace {

// Keeps the selection as two file offsets and turns it into text positions for highlighting and
// into text for copying. ByteHelper maps between UTF-16 indexes and bytes, walking a line only if
// it is not one byte per unit. getSelectedText() first joins text from cached lines, then falls
// back to reading the file on the work pool. The cache, file path and limit range come from the
// context, so bindViewerContext() must run before selectAll() or a copy can find them.
Logger& log() {
    return Logger::get("byte_selection_rich_text");
}

// A line whose text has one code unit per byte needs no walk.
bool isSingleByte(const Line& line) {
    // A UTF-16 unit stands for at least one UTF-8 byte (a surrogate pair is two units for four
    // bytes), so equal counts leave one byte per unit, and index and byte offset coincide.
    return line.replacements.isEmpty() && line.text.size() == line.end - line.start;
}

// The first position at or after `position` that is not the low half of a surrogate pair.
qsizetype characterStartAtOrAfter(QStringView text, qsizetype position) {
    // Takes at most one step, since the unit before the new position is then a low half. A lone
    // low surrogate is a character of its own and stays put.
    while (position > 0 && position < text.size() && QChar::isLowSurrogate(text[position].unicode()) &&
           QChar::isHighSurrogate(text[position - 1].unicode()))
        ++position;
    return position;
}

// The first character start whose byte offset reaches `byte` (offsets grow with the position).
qsizetype firstPositionReaching(QStringView text, utf8::ByteCursor& cursor, int64_t byte) {
    // Binary search in which text.size() is a valid answer. For "éa" (offsets 0, 2, 3) and byte 1,
    // position 1 has offset 2 and becomes high, position 0 has offset 0 and moves low to 1, so the
    // result is 1.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (cursor.offsetOf(mid) < byte)
            low = mid + 1;
        else
            high = mid;
    }
    return characterStartAtOrAfter(text, low);
}

// The position whose byte offset is exactly `byte`, or none when `byte` lies inside a character.
std::optional<qsizetype> positionOfByte(QStringView text, utf8::ByteCursor& cursor, int64_t byte) {
    const qsizetype position = firstPositionReaching(text, cursor, byte);
    // The search rounds up, so a differing offset reveals a byte inside a character: byte 1 of "é"
    // finds position 1, whose offset is 2.
    if (cursor.offsetOf(position) != byte) return std::nullopt;
    return position;
}

}  // namespace

int64_t ByteHelper::charIndexToByte(const Line& line, int64_t charIndex) {
    const int64_t length = line.end - line.start;
    const qsizetype index = qsizetype(std::clamp<int64_t>(charIndex, 0, line.text.size()));
    if (isSingleByte(line)) return line.start + std::clamp<int64_t>(index, 0, length);
    utf8::ByteCursor cursor(line.text, line.replacements);
    return line.start + std::clamp<int64_t>(cursor.offsetOf(index), 0, length);
}

qsizetype ByteHelper::byteToCharIndex(const Line& line, int64_t byte) {
    const int64_t relative = byte - line.start;
    if (relative <= 0) return 0;
    // With the check above, this lets callers pass the bounds of a whole multi-line selection: a
    // bound outside the line becomes 0 or the text length.
    if (relative >= line.end - line.start) return line.text.size();
    if (isSingleByte(line)) return qsizetype(relative);
    utf8::ByteCursor cursor(line.text, line.replacements);
    return firstPositionReaching(line.text, cursor, relative);
}

SelectionController::SelectionController(QObject* parent) : QObject(parent) {}

SelectionController::~SelectionController() = default;

std::optional<std::pair<int64_t, int64_t>> SelectionController::range() const {
    if (!m_start || !m_end || *m_start == *m_end) return std::nullopt;
    // A backward drag from 50 to 20 gives (20, 50).
    return std::make_pair(std::min(*m_start, *m_end), std::max(*m_start, *m_end));
}

bool SelectionController::contains(int64_t byte) const {
    const auto r = range();
    return r && r->first <= byte && byte <= r->second;
}

void SelectionController::startSelection(int64_t byte) {
    // Both offsets meet here, so range() stays empty until updateSelection() moves the end.
    m_start = m_end = byte;
    emit changed();
}

void SelectionController::updateSelection(int64_t byte) {
    if (m_end == byte) return;
    m_end = byte;
    emit changed();
}

void SelectionController::setSelection(int64_t startByte, int64_t endByte) {
    m_start = startByte;
    m_end = endByte;
    emit changed();
}

void SelectionController::clearSelection() {
    m_start.reset();
    m_end.reset();
    emit changed();
}

void SelectionController::bindViewerContext(std::shared_ptr<DynamicListViewerContext> context) {
    m_context = std::move(context);
}

void SelectionController::selectAll() {
    const std::optional<FileRange> limit = m_context ? m_context->limitToFileRange : std::nullopt;
    log().fine([&] {
        return "SelectionController.selectAll() limitToFileRange=" +
               (limit ? limit->toString().toStdString() : std::string("null"));
    });
    int64_t startByte = 0;
    int64_t endByte = 0;
    // The limit wins over the file size, and the file is then not queried. With neither a limit
    // nor a path, both offsets stay 0, which is an empty selection.
    if (limit) {
        startByte = limit->start;
        endByte = limit->end;
    } else if (m_context && !m_context->filePath.isEmpty()) {
        try {
            endByte = ReadOnlyFile::sizeOf(m_context->filePath);
        } catch (...) {
            ErrorHandler::handleException(std::current_exception());
            return;
        }
    }
    // Direction counts: the same range selected backwards is set again and told.
    if (m_start == startByte && m_end == endByte) {
        log().fine("SelectionController.selectAll() already selected");
        return;
    }
    log().fine([&] {
        return "SelectionController.selectAll() startByte=" + std::to_string(startByte) +
               " endByte=" + std::to_string(endByte);
    });
    setSelection(startByte, endByte);
}

std::optional<std::pair<qsizetype, qsizetype>> SelectionController::lineTextSelection(const Line& line) const {
    const auto r = range();
    // Both ranges are half-open, so a line [100, 110) does not overlap a selection [110, 120).
    if (!r || !(line.start < r->second && r->first < line.end)) return std::nullopt;
    const qsizetype from = ByteHelper::byteToCharIndex(line, r->first);
    const qsizetype to = ByteHelper::byteToCharIndex(line, r->second);
    // Bounds inside the same character round up to the same index, leaving nothing to highlight.
    if (from >= to) return std::nullopt;
    return std::make_pair(from, to);
}

std::optional<QString> SelectionController::_buildSelectedTextFromCache(int64_t selStart, int64_t selEnd) const {
    const DynamicListViewState* state = m_context ? m_context->viewerState.data() : nullptr;
    // The empty check also protects the dereference of the minmax_element() results below.
    if (!state || state->entryCount() == 0) {
        log().fine("_buildSelectedTextFromCache() cachedParagraphs is empty");
        return std::nullopt;
    }
    const std::vector<int64_t> indexes = state->entryIndexes();
    const auto [smallest, largest] = std::minmax_element(indexes.begin(), indexes.end());
    const ParagraphLineCacheEntryPtr first = state->entry(*smallest);
    const ParagraphLineCacheEntryPtr last = state->entry(*largest);
    if (!first || !last) return std::nullopt;
    // A quick refusal before any line is walked; gaps between the outer lines are found later.
    if (selStart < first->line.start || selEnd > last->line.end) {
        log().fine([&] {
            return "_buildSelectedTextFromCache() selStart=" + std::to_string(selStart) +
                   " selEnd=" + std::to_string(selEnd) + " firstLine.startPos=" + std::to_string(first->line.start) +
                   " lastLine.endPos=" + std::to_string(last->line.end);
        });
        return std::nullopt;
    }
    int64_t index = *smallest;
    for (;; ++index) {
        if (index > *largest) return std::nullopt;
        const ParagraphLineCacheEntryPtr entry = state->entry(index);
        if (!entry) return std::nullopt;
        // The first line ending after selStart holds the first selected byte; a line ending
        // exactly there contributes nothing.
        if (entry->line.end > selStart) break;
    }
    QString text;
    int64_t coveredUntil = selStart;
    for (; index <= *largest; ++index) {
        const ParagraphLineCacheEntryPtr entry = state->entry(index);
        // Coverage must be continuous. With lines [0, 10), [10, 20), [20, 30) and selection [5,
        // 25), coveredUntil goes 5, 10, 20, 30 and the text is returned; were the second line to
        // start at 12, 12 > 10 would give none.
        if (!entry || entry->line.start > coveredUntil) return std::nullopt;
        const Line& line = entry->line;
        // Exact positions: on a line with multi-byte or malformed characters the copied text is the highlighted one.
        const qsizetype from = ByteHelper::byteToCharIndex(line, selStart);
        const qsizetype to = ByteHelper::byteToCharIndex(line, selEnd);
        if (to > from) text += QStringView(line.text).mid(from, to - from);
        coveredUntil = std::max(coveredUntil, line.end);
        if (coveredUntil >= selEnd) return text;
    }
    return std::nullopt;
}

QString SelectionController::readSelectedBytes(const QString& path, int64_t from, int64_t to) {
    // Up to three bytes on each side show whether a bound falls inside a character; they are not copied.
    constexpr int64_t kContext = 3;
    QByteArray bytes;
    int64_t first = 0;
    try {
        ReadOnlyFile file(path);
        const int64_t size = file.size();
        if (to > size)
            throw SelectionCopyError(SelectionCopyError::Kind::readFailed,
                                     "The file is shorter than the selection: nothing was copied");
        // Clamped at the file's ends: for [10, 20) in a file of 21 bytes, bytes 7 to 21 are read,
        // and the selection starts at 3 in the buffer.
        first = std::max<int64_t>(0, from - kContext);
        const int64_t last = std::min(size, to + kContext);
        bytes.resize(qsizetype(last - first));
        // Trims the buffer to the count actually read, so unfilled bytes are not decoded as text.
        bytes.resize(qsizetype(file.readAt(first, bytes.data(), last - first)));
    } catch (const SelectionCopyError&) {
        // The size error above keeps its own message.
        throw;
    } catch (const std::exception& e) {
        throw SelectionCopyError(SelectionCopyError::Kind::readFailed,
                                 "The selection could not be read from the file: nothing was copied", e.what());
    }
    utf8::Replacements replacements;
    const QString decoded = utf8::decodeLenient(bytes, &replacements);
    utf8::ByteCursor cursor(decoded, replacements);
    // If "é" fills bytes 9 and 10 and from is 10, first is 7 and the target offset is 3, but
    // characters begin at 2 and 4: no position matches, and the copy is refused.
    const std::optional<qsizetype> begin = positionOfByte(decoded, cursor, from - first);
    const std::optional<qsizetype> end = positionOfByte(decoded, cursor, to - first);
    if (!begin || !end)
        throw SelectionCopyError(SelectionCopyError::Kind::cutsCharacter,
                                 "The selection begins or ends inside a character: nothing was copied");
    return decoded.mid(*begin, *end - *begin);
}

void SelectionController::getSelectedText(Callback<std::optional<QString>> done) {
    const auto r = range();
    // Without a selection, on a cache hit, without a path or over the size limit, `done` runs
    // before this method returns; after a file read it runs later. Callers must cope with both.
    if (!r) return done(Outcome<std::optional<QString>>::success(std::nullopt));
    const auto [selStart, selEnd] = *r;
    if (std::optional<QString> text = _buildSelectedTextFromCache(selStart, selEnd)) {
        log().fine("getSelectedText() found selection in cache");
        return done(Outcome<std::optional<QString>>::success(std::move(text)));
    }
    log().fine("getSelectedText() selection not found in cache in full");
    const QString path = m_context ? m_context->filePath : QString();
    if (path.isEmpty()) {
        log().fine(
            "getSelectedText() no file path in DynamicListViewerContext and selection not fully covered by cache");
        return done(Outcome<std::optional<QString>>::success(std::nullopt));
    }
    // Checked after the cache, so loaded text of any size can be copied; exactly kMaxCopyBytes is
    // still accepted.
    if (selEnd - selStart > kMaxCopyBytes) {
        return done(Outcome<std::optional<QString>>::failure(SelectionCopyError(
            SelectionCopyError::Kind::tooLarge, "The selection is too large to copy (more than 64 MiB)")));
    }
    log().fine("getSelectedText() reading selection content from file");
    auto outcome =
        std::make_shared<Outcome<std::optional<QString>>>(Outcome<std::optional<QString>>::success(std::nullopt));
    // The worker holds copies of the path and bounds and uses no member, so the selection may
    // change during the read; the answer is still for the old range. Both callbacks share
    // `outcome`, which the worker fills before the second one takes it.
    WorkPool::startThen(
        WorkPool::tokenOf(m_reads),
        [path, selStart, selEnd, outcome] {
            // Any exception is carried as a failure to `done` instead of leaving the worker's
            // task.
            try {
                *outcome = Outcome<std::optional<QString>>::success(readSelectedBytes(path, selStart, selEnd));
            } catch (...) {
                *outcome = Outcome<std::optional<QString>>::failure(std::current_exception());
            }
        },
        [outcome, done = std::move(done)] { done(std::move(*outcome)); });
}

}  // namespace mivra
