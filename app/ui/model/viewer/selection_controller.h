#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/io/line.h"
#include "base/utils/error.h"
#include "base/utils/outcome.h"
#include "core/background/work_pool.h"
#include "ui/model/viewer/dynamic_list_viewer_context.h"

namespace mivra {

// Character positions of a viewer line <-> byte offsets of the file, exactly: each character counts its UTF-8 bytes,
// a U+FFFD the decoder wrote for malformed input counts the bytes it replaced, a surrogate pair counts 4.
class ByteHelper {
public:
    // The line's start plus the bytes before UTF-16 index `charIndex` of its text, clamped to the line.
    static int64_t charIndexToByte(const Line& line, int64_t charIndex);
    // The first UTF-16 index of the line's text whose character begins at or after `byte`; 0 for bytes before the
    // line, the text length for bytes at or past its end. A byte inside a character rounds up to the next one, so a
    // character belongs to a byte range exactly when its first byte does.
    static qsizetype byteToCharIndex(const Line& line, int64_t byte);
};

// Why a selection could not be copied; the message is for the user.
class SelectionCopyError : public Error {
public:
    enum class Kind { tooLarge, cutsCharacter, readFailed };
    SelectionCopyError(Kind kind, const std::string& message, std::string details = {})
        : Error(message, std::move(details)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The viewer's selection: a pair of byte offsets of the file, so that it keeps its meaning while lines load, go and
// reload. `start` is where the selection began, `end` where it was dragged to (it may lie before `start`); both are
// none or both set, and equal offsets count as no selection. Changes are told through changed().
class SelectionController : public QObject {
    Q_OBJECT

public:
    // A copy that needs the file never reads more than this; Select All on a larger file says so instead.
    static constexpr int64_t kMaxCopyBytes = int64_t(64) << 20;

    explicit SelectionController(QObject* parent = nullptr);
    ~SelectionController() override;

    std::optional<int64_t> start() const { return m_start; }
    std::optional<int64_t> end() const { return m_end; }
    // The selected bytes [min, max), or none for an empty selection.
    std::optional<std::pair<int64_t, int64_t>> range() const;
    bool hasSelection() const { return range().has_value(); }
    // Whether `byte` lies on the selection, both ends included.
    bool contains(int64_t byte) const;

    void startSelection(int64_t byte);
    // Tells only when the end really moves.
    void updateSelection(int64_t byte);
    void setSelection(int64_t startByte, int64_t endByte);
    void clearSelection();
    // Selects the viewer's limit range, or the whole file; nothing changes (and no one is told) when that is already
    // selected. A failing length query goes to the global error handler and leaves the selection.
    void selectAll();

    // The selected text, or none without a selection (or without a file to read a part that is not loaded). Taken
    // from the loaded lines whenever they cover the selection, without touching the file; otherwise only the
    // selected bytes are read, on the work pool, and `done` runs later on this thread (never after the controller
    // is gone). Fails with SelectionCopyError when the part to read exceeds kMaxCopyBytes, begins or ends inside a
    // character, or cannot be read.
    void getSelectedText(Callback<std::optional<QString>> done);
    // The text from the loaded lines when they cover [selStart, selEnd) without a gap, else none.
    std::optional<QString> _buildSelectedTextFromCache(int64_t selStart, int64_t selEnd) const;
    // The text of the bytes [from, to) of a file; throws SelectionCopyError. Runs on any thread.
    static QString readSelectedBytes(const QString& path, int64_t from, int64_t to);

    // The selection inside `line` as UTF-16 indexes [from, to) of its text, or none when they do not overlap.
    std::optional<std::pair<qsizetype, qsizetype>> lineTextSelection(const Line& line) const;

    void bindViewerContext(std::shared_ptr<DynamicListViewerContext> dynamicListViewerContext);
    const std::shared_ptr<DynamicListViewerContext>& viewerContext() const { return m_context; }

signals:
    void changed();

private:
    std::optional<int64_t> m_start;
    std::optional<int64_t> m_end;
    std::shared_ptr<DynamicListViewerContext> m_context;
    // Answers of file reads come back only while this lives.
    WorkPool::Source m_reads;
};

}  // namespace mivra
