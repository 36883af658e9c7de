// The token layer of one text viewer: the tokenizer configured for the viewer's file, the tokens of the lines the
// viewer holds (per sliver index, in UTF-16 indexes of each line's text), the selected token and the serial chain of
// token loads. It follows the viewer's line cache through the lifecycle calls, so both caches are pruned and cleared
// together.
//
// Promises:
// 1. Loads run one at a time, in the order queued; a failed load is logged and the chain goes on.
// 2. Results of an older configuration or view never reach the cache: every configure and every new viewer takes a
//    new generation, and a load, a batch of lines, a reader's answer or a tokenizer build that finishes under
//    another generation is dropped.
// 3. Byte offsets are converted to UTF-16 exactly: a U+FFFD that stands for malformed bytes counts the bytes it
//    replaced, a surrogate pair is one character of 4 bytes.
// 4. After onDispose no task touches the controller's cache or listeners.
// 5. Tokens are computed on the work pool: a line tokenizer runs there a batch of lines at a time (one load's lines
//    one after another, never two at once), and a reader's answer is split over the lines and converted there. The
//    UI thread only stores the lists it gets back, each shared by the cache and the line's span, so none of its
//    turns grows with what a line costs to tokenize.
// 6. A line at its pattern's match limits ends the tokenizer for this view, as a reader's failure does: the failure
//    is logged once and later loads do nothing until the next configure or viewer.
// 7. A line of the file that the viewer cut at its line limit is tokenized by a line tokenizer as one text, as far
//    as the viewer holds its pieces: a token across a cut is one token over its pieces, keyed by its byte range and
//    flagged as overflowing, so its text is read whole from the file.
#pragma once

#include <QFuture>
#include <QPointF>
#include <QPromise>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/config/tokenizer_catalog_dto.h"
#include "base/utils/change_notifier.h"
#include "core/background/work_pool.h"
#include "core/extension/text_viewer_extension_point.h"
#include "ui/model/viewer/viewer_lines.h"

namespace mivra {

class FileRepositoryManager;
class GenericTokenizer;
class LineTokenizer;
class RangeRepositoryManager;
class TokenSelectionDelegate;
class TokenizerProcessorsRegistry;
class TokenizerReader;

// The span of sliver indexes of the load in progress.
struct LoadingIndexes {
    int64_t start = 0;
    int64_t end = 0;
    QString toString() const;
};

// Token ranges per sliver index, kept in insertion order. A line's list is immutable once stored and shared with
// the line's span, so storing it copies nothing.
class LineRangeCache {
public:
    using Ranges = std::shared_ptr<const std::vector<LineRange>>;
    const std::vector<LineRange>* find(int64_t index) const;
    // The same list, shared: whoever keeps what it derived from a list can tell by identity whether it changed.
    Ranges shared(int64_t index) const;
    void put(int64_t index, Ranges ranges);
    void erase(int64_t index);
    void clear();
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const std::list<int64_t>& order() const { return m_order; }

private:
    struct Slot {
        Ranges ranges;
        std::list<int64_t>::iterator order;
    };
    std::unordered_map<int64_t, Slot> m_entries;
    std::list<int64_t> m_order;
};

struct TokenOutlinePluginState {
    std::optional<LineRange> selectedRange;
    LineRangeCache lineRangeCache;
    std::optional<TokenizerRecordDto> tokenizerRecordDto;
    std::optional<LoadingIndexes> loadingIndexes;
};

class TokensController : public ChangeNotifier, public ViewerLifecycleListener {
    Q_OBJECT

public:
    // The repositories the main controller reads stored token ranges from; the preview controller has none.
    struct StoredRanges {
        FileRepositoryManager* files = nullptr;
        RangeRepositoryManager* ranges = nullptr;
    };
    using HitTestDelegate = std::function<std::optional<LineRange>(QPointF)>;

    // How long a line load tokenizes on the pool before the UI thread stores and shows what it has (one line at
    // least); the load goes on with the next batch.
    static constexpr std::chrono::milliseconds kLineBatchBudget{8};

    // The main controller: its tokenizers may read the ranges the background sync stored.
    TokensController(QString name, const TokenizerProcessorsRegistry& processorsRegistry, StoredRanges storedRanges);
    // With useInflightTokenizerReader set, tokens are always computed on demand, within the viewer's limit range.
    TokensController(QString name, const TokenizerProcessorsRegistry& processorsRegistry,
                     bool useInflightTokenizerReader);
    ~TokensController() override;

    const QString& name() const { return m_name; }
    bool useInflightTokenizerReader() const { return m_useInflightTokenizerReader; }
    const TokenOutlinePluginState& pluginState() const { return m_state; }
    TokenSelectionDelegate& tokenSelectionDelegate() const { return *m_selectionDelegate; }
    const std::shared_ptr<GenericTokenizer>& tokenizer() const { return m_tokenizer; }
    const std::shared_ptr<DynamicListViewerContext>& viewerContext() const { return m_viewerContext; }
    bool disposed() const { return m_disposed; }
    // Whether a load runs or waits its turn.
    bool loading() const { return m_taskRunning || !m_tasks.empty(); }

    // Switches the tokenizer and reloads every line the viewer holds; finishes when that reload has run (at once
    // when there is nothing to reload). A tokenizer that cannot be built fails the future.
    QFuture<void> configure(std::optional<TokenizerRecordDto> record);
    QFuture<void> refresh() { return configure(m_state.tokenizerRecordDto); }

    QFuture<void> onInit(std::shared_ptr<DynamicListViewerContext> context) override;
    QFuture<void> onBeforeLoad() override;
    QFuture<void> onLoadedLines(const std::vector<std::shared_ptr<ParagraphLineCacheEntry>>& lines) override;
    void onPruneCache(const std::set<int64_t>& removedLineIndexes) override;
    void onClearCache() override;
    void onDispose() override;

    QFuture<void> enqueueLoadTokensFromTextViewerCache();
    QFuture<void> enqueueLoadTokensForOrderedLines(std::vector<ParagraphLineCacheEntryPtr> entries);
    std::unique_ptr<GenericTokenizer> tokenizerBuilder() const;

    // The token under a point of the viewer's viewport, as the registered outline layer finds it.
    std::optional<LineRange> hitTestToken(QPointF position) const;
    void registerOverlayHitTestDelegate(const void* owner, HitTestDelegate delegate);
    // Clears the hook only when `owner` registered the one stored, so a layer leaving after a newer one keeps it.
    void unregisterOverlayHitTestDelegate(const void* owner);

    void notifyStateChanged();
    void notifyChanged();

    // --- steps of a load, public for their tests ---
    // Tokens of a line tokenizer's ranges on one line: offsets clamped to the text, keys from the raw offsets.
    static std::vector<LineRange> lineTokenizerRanges(const std::vector<FileRange>& ranges, int64_t lineIndex,
                                                      qsizetype textLength);
    // Tokens of a line tokenizer's ranges over the text of several lines that are one line of the file, cut where
    // it exceeds the viewer's line limit: a token inside one line is keyed as on a line of its own; a token across
    // a cut is one token over its lines, keyed by its byte range and flagged as overflowing on each side it goes on.
    static std::vector<std::vector<LineRange>> lineTokenizerRangesOverCutLines(const std::vector<FileRange>& ranges,
                                                                               const std::vector<Line>& lines,
                                                                               const std::vector<int64_t>& indexes);
    // Whether `next` goes on with the file line that the viewer cut at the end of `line` (no terminator there).
    static bool continuesCutLine(const Line& line, const Line& next);
    // Byte ranges (ascending) of one line to UTF-16 pieces of its text; a range in which no character of the line
    // begins gives nothing.
    static std::vector<LineRange> convertFileRangesToStringIndexes(const Line& line, int64_t lineIndex,
                                                                   const std::vector<FileRange>& ranges);
    // Distributes ascending byte ranges over ascending lines; one list per line, empty ones included.
    static std::vector<std::vector<FileRange>> mapRangesToLines(const std::vector<FileRange>& ranges,
                                                                const std::vector<Line>& lines);

    friend class TokenSelectionDelegate;

private:
    using Settle = std::function<void()>;
    using Task = std::function<void(Settle)>;

    TokensController(QString name, const TokenizerProcessorsRegistry& processorsRegistry, StoredRanges storedRanges,
                     bool useInflightTokenizerReader);
    void clearCache();
    void pruneCache(const std::set<int64_t>& indexes);
    QFuture<void> enqueueTask(Task task);
    void runNextTask();
    void loadTokensForOrderedLines(const std::vector<ParagraphLineCacheEntryPtr>& entries, uint64_t generation,
                                   Settle settle);
    // A line (its text shared, not copied) and its sliver index, what the pool tokenizes; `joinsNext` when the next
    // one goes on with the same line of the file, so that both are tokenized as one text.
    struct LineText {
        int64_t index = 0;
        Line line;
        bool joinsNext = false;
    };
    // What one batch of a line load gave: the lists of the lines it tokenized, from the batch's first on, and the
    // failure that stopped it.
    struct LineBatch {
        std::vector<LineRangeCache::Ranges> ranges;
        std::exception_ptr error;
    };
    // The line load in progress. Only the controller holds it, so the entries (and what they hold for painting) are
    // always let go on this thread; the pool gets the texts and the tokenizer.
    struct LineLoad {
        std::shared_ptr<GenericTokenizer> tokenizer;
        std::vector<ParagraphLineCacheEntryPtr> entries;
        std::shared_ptr<const std::vector<LineText>> texts;
        uint64_t generation = 0;
        Settle settle;
        size_t next = 0;  // the first line not tokenized yet
    };
    // Tokenizes the line load's lines from `next` on, on the pool, for at most kLineBatchBudget (one line at least),
    // then stores them here (storeLineBatch), which goes on with the next batch; the load settles when its last line
    // is stored or it failed or went stale.
    void processLineTokenizer();
    // The entries with the held lines before and after them that belong to the same cut lines of the file, so that
    // a token across a cut is tokenized whole however the loads split its lines.
    std::vector<ParagraphLineCacheEntryPtr> withCutNeighbours(
        const std::vector<ParagraphLineCacheEntryPtr>& entries) const;
    void storeLineBatch(LineBatch batch);
    void endLineLoad();
    // Logs a failed load and ends it; a pattern that reached its match limits ends the tokenizer (tokenizerEnded).
    void failLoad(std::exception_ptr error);
    // Whether the configured tokenizer failed for good (its pattern is too complex for this text): loads do nothing
    // until the next configure.
    bool tokenizerEnded() const { return m_endedGeneration == m_generation; }
    void processTokenizerReader(std::shared_ptr<GenericTokenizer> tokenizer,
                                const std::vector<ParagraphLineCacheEntryPtr>& entries, uint64_t generation,
                                std::function<void(std::exception_ptr)> finished);
    // A reader's answer split over the lines and converted to their text's indexes on the pool, then stored here.
    void convertAndStore(QFuture<std::vector<FileRange>> answer, const std::vector<ParagraphLineCacheEntryPtr>& entries,
                         uint64_t generation, std::function<void(std::exception_ptr)> finished);
    // Whether an answer that lands now belongs to a configuration no longer in use (or to a disposed controller).
    bool isStale(uint64_t generation) const { return m_disposed || generation != m_generation; }
    void storeRangesForEntry(const ParagraphLineCacheEntry& entry, std::vector<LineRange> ranges);
    void storeRangesForEntry(const ParagraphLineCacheEntry& entry, LineRangeCache::Ranges ranges);
    void finishLoad(bool ok);
    // tokenizerBuilder, with none for a file that cannot be read (FileUnavailableError), which is no failure.
    std::unique_ptr<GenericTokenizer> buildTokenizer() const;
    // Builds the tokenizer when there is none; failures go to the caller.
    void ensureTokenizer();
    QString tokenizerTypeName() const;

    QString m_name;
    const TokenizerProcessorsRegistry& m_processorsRegistry;
    StoredRanges m_storedRanges;
    bool m_useInflightTokenizerReader = false;
    TokenOutlinePluginState m_state;
    std::unique_ptr<TokenSelectionDelegate> m_selectionDelegate;
    std::shared_ptr<GenericTokenizer> m_tokenizer;
    std::shared_ptr<DynamicListViewerContext> m_viewerContext;
    const void* m_hitTestOwner = nullptr;
    HitTestDelegate m_overlayHitTestDelegate;
    bool m_disposed = false;
    // Taken anew by every configure; a load or answer of another generation is stale.
    uint64_t m_generation = 0;
    // The generation whose tokenizer ended (see tokenizerEnded).
    std::optional<uint64_t> m_endedGeneration;

    struct QueuedTask {
        Task task;
        std::shared_ptr<QPromise<void>> promise;
    };
    std::deque<QueuedTask> m_tasks;
    bool m_taskRunning = false;
    bool m_taskScheduled = false;
    std::shared_ptr<LineLoad> m_lineLoad;
    // The line loads' batches and the conversions of readers' answers; they go with the controller.
    WorkPool::Source m_conversions;
};

}  // namespace mivra
