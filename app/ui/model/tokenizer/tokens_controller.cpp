// The per-viewer token cache: configure, the serial load chain, both tokenizer paths and the exact byte -> UTF-16
// conversion of stored token ranges.
#include "ui/model/tokenizer/tokens_controller.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <charconv>

#include "base/io/read_only_file.h"
#include "base/log/logging.h"
#include "base/regex/regexp.h"
#include "base/utils/error.h"
#include "core/error_handler.h"
#include "sync/tokenization/generic_tokenizer.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/model/tokenizer/token_selection_delegate.h"
#include "ui/model/viewer/dynamic_list_view_state.h"
#include "ui/model/viewer/feature_text_span.h"
#include "ui/model/viewer/selection_controller.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("TokensController");
}

QFuture<void> readyFuture() {
    QPromise<void> promise;
    promise.start();
    promise.finish();
    return promise.future();
}

QFuture<void> failedFuture(std::exception_ptr error) {
    QPromise<void> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

std::string text(const QString& s) {
    return s.toStdString();
}

// UTF-8 length of one decoded character of a line.
int utf8Length(char32_t codePoint) {
    return codePoint <= 0x7F ? 1 : codePoint <= 0x7FF ? 2 : codePoint <= 0xFFFF ? 3 : 4;
}

}  // namespace

QString LoadingIndexes::toString() const {
    return QStringLiteral("LoadingIndexes(start: %1, end: %2)").arg(start).arg(end);
}

// --- LineRangeCache ---

const std::vector<LineRange>* LineRangeCache::find(int64_t index) const {
    auto it = m_entries.find(index);
    return it == m_entries.end() ? nullptr : it->second.ranges.get();
}

LineRangeCache::Ranges LineRangeCache::shared(int64_t index) const {
    auto it = m_entries.find(index);
    return it == m_entries.end() ? nullptr : it->second.ranges;
}

void LineRangeCache::put(int64_t index, Ranges ranges) {
    auto it = m_entries.find(index);
    if (it != m_entries.end()) {
        it->second.ranges = std::move(ranges);
        return;
    }
    m_order.push_back(index);
    m_entries.emplace(index, Slot{std::move(ranges), std::prev(m_order.end())});
}

void LineRangeCache::erase(int64_t index) {
    auto it = m_entries.find(index);
    if (it == m_entries.end()) return;
    m_order.erase(it->second.order);
    m_entries.erase(it);
}

void LineRangeCache::clear() {
    m_entries.clear();
    m_order.clear();
}

// --- construction ---

TokensController::TokensController(QString name, const TokenizerProcessorsRegistry& processorsRegistry,
                                   StoredRanges storedRanges, bool useInflightTokenizerReader)
    : m_name(std::move(name)),
      m_processorsRegistry(processorsRegistry),
      m_storedRanges(storedRanges),
      m_useInflightTokenizerReader(useInflightTokenizerReader),
      m_selectionDelegate(std::make_unique<TokenSelectionDelegate>(*this)) {}

TokensController::TokensController(QString name, const TokenizerProcessorsRegistry& processorsRegistry,
                                   StoredRanges storedRanges)
    : TokensController(std::move(name), processorsRegistry, storedRanges, false) {}

TokensController::TokensController(QString name, const TokenizerProcessorsRegistry& processorsRegistry,
                                   bool useInflightTokenizerReader)
    : TokensController(std::move(name), processorsRegistry, StoredRanges{}, useInflightTokenizerReader) {}

TokensController::~TokensController() {
    // Whoever waits on a queued load is released; the loads themselves never run.
    for (QueuedTask& queued : m_tasks) queued.promise->finish();
}

QString TokensController::tokenizerTypeName() const {
    return m_tokenizer ? m_tokenizer->typeName() : QStringLiteral("null");
}

// --- notifications ---

void TokensController::notifyStateChanged() {
    log().fine([&] { return text(m_name) + " notifyStateChanged()"; });
    notifyChanged();
}

void TokensController::notifyChanged() {
    log().fine([&] { return text(m_name) + " notifyListeners()"; });
    notifyListeners();
}

// --- configure ---

QFuture<void> TokensController::configure(std::optional<TokenizerRecordDto> record) {
    // A new generation first: whatever an older configuration still has in flight is dropped when it lands.
    ++m_generation;
    clearCache();
    notifyChanged();
    m_state.tokenizerRecordDto = std::move(record);
    m_tokenizer.reset();
    if (!m_viewerContext) {
        log().fine([&] {
            return text(m_name) + " configure() TextViewerLifecycle is null or context is null, tokenizer will be null";
        });
    } else {
        try {
            m_tokenizer = buildTokenizer();
        } catch (...) {
            return failedFuture(std::current_exception());
        }
        log().fine([&] { return text(m_name) + " configure() tokenizer=" + text(tokenizerTypeName()); });
    }
    return enqueueLoadTokensFromTextViewerCache();
}

std::unique_ptr<GenericTokenizer> TokensController::tokenizerBuilder() const {
    const auto& record = m_state.tokenizerRecordDto;
    if (!record) {
        log().fine(
            [&] { return text(m_name) + " tokenizerBuilder() tokenizerRecordDto is null, returning null tokenizer"; });
        return nullptr;
    }
    const QString path = m_viewerContext ? m_viewerContext->filePath : QString();
    const std::optional<FileRange> limit = m_viewerContext ? m_viewerContext->limitToFileRange : std::nullopt;
    if (m_useInflightTokenizerReader) {
        log().fine([&] {
            return text(m_name) +
                   " tokenizerBuilder() useInflightTokenizerReader=true recordDto=" + record->toString() +
                   " filePath=" + text(path) + " fileRangeToProcess=" + (limit ? text(limit->toString()) : "null");
        });
        return m_processorsRegistry.createTokenizerInflight(path, limit, *record);
    }
    if (!m_storedRanges.files || !m_storedRanges.ranges)
        throw Error(text(m_name) + ": no repositories of stored token ranges to build " + text(record->tokenKey));
    return m_processorsRegistry.createTokenizer(*record, path, *m_storedRanges.files, *m_storedRanges.ranges);
}

std::unique_ptr<GenericTokenizer> TokensController::buildTokenizer() const {
    try {
        return tokenizerBuilder();
    } catch (const FileUnavailableError& e) {
        // A file deleted (or barred) since it was chosen: the viewer says so; the next load tries again.
        log().info(text(m_name) + " no tokenizer for a file that cannot be read: " + e.what());
        return nullptr;
    }
}

void TokensController::ensureTokenizer() {
    if (m_tokenizer) return;
    m_tokenizer = buildTokenizer();
}

// --- lifecycle ---

QFuture<void> TokensController::onInit(std::shared_ptr<DynamicListViewerContext> context) {
    log().fine([&] { return "onAttach() context=" + std::to_string(reinterpret_cast<uintptr_t>(context.get())); });
    // Loads still running for the previous viewer hold its lines, not this one's: they are dropped when they land.
    ++m_generation;
    m_viewerContext = std::move(context);
    return readyFuture();
}

QFuture<void> TokensController::onBeforeLoad() {
    return readyFuture();
}

QFuture<void> TokensController::onLoadedLines(const std::vector<std::shared_ptr<ParagraphLineCacheEntry>>& lines) {
    log().finest("loadedLines()");
    QFuture<void> future = enqueueLoadTokensForOrderedLines(lines);
    // The viewer does not wait: a tokenizer that could not be built goes to the global error handler.
    if (future.isFinished()) {
        try {
            future.waitForFinished();
        } catch (...) {
            ErrorHandler::handleException(std::current_exception());
        }
    }
    return future;
}

void TokensController::onPruneCache(const std::set<int64_t>& removedLineIndexes) {
    pruneCache(removedLineIndexes);
}

void TokensController::onClearCache() {
    log().fine("clearCache()");
    clearCache();
}

void TokensController::onDispose() {
    m_disposed = true;
    m_hitTestOwner = nullptr;
    m_overlayHitTestDelegate = nullptr;
}

void TokensController::pruneCache(const std::set<int64_t>& indexes) {
    for (const int64_t index : indexes) m_state.lineRangeCache.erase(index);
}

void TokensController::clearCache() {
    m_state.lineRangeCache.clear();
    m_state.selectedRange.reset();
}

// --- hit test ---

std::optional<LineRange> TokensController::hitTestToken(QPointF position) const {
    return m_overlayHitTestDelegate ? m_overlayHitTestDelegate(position) : std::nullopt;
}

void TokensController::registerOverlayHitTestDelegate(const void* owner, HitTestDelegate delegate) {
    m_hitTestOwner = owner;
    m_overlayHitTestDelegate = std::move(delegate);
}

void TokensController::unregisterOverlayHitTestDelegate(const void* owner) {
    if (owner != m_hitTestOwner) return;
    m_hitTestOwner = nullptr;
    m_overlayHitTestDelegate = nullptr;
}

// --- queueing ---

QFuture<void> TokensController::enqueueLoadTokensFromTextViewerCache() {
    DynamicListViewState* viewer = m_viewerContext ? m_viewerContext->viewerState.data() : nullptr;
    if (!m_viewerContext) {
        log().fine([&] {
            return text(m_name) +
                   " enqueueLoadTokensFromTextViewerCache() context is null (text viewer not initialized yet)";
        });
        return readyFuture();
    }
    if (!viewer || viewer->entryCount() == 0) {
        log().fine([&] { return text(m_name) + " enqueueLoadTokensFromTextViewerCache() no cached paragraphs found"; });
        return readyFuture();
    }
    std::vector<int64_t> indexes = viewer->entryIndexes();
    std::sort(indexes.begin(), indexes.end());
    std::vector<ParagraphLineCacheEntryPtr> entries;
    entries.reserve(indexes.size());
    for (const int64_t index : indexes)
        if (auto entry = viewer->entry(index)) entries.push_back(std::move(entry));
    log().fine([&] {
        return text(m_name) + " enqueueLoadTokensFromTextViewerCache() orderedLines=" + std::to_string(entries.size());
    });
    return enqueueLoadTokensForOrderedLines(std::move(entries));
}

QFuture<void> TokensController::enqueueLoadTokensForOrderedLines(std::vector<ParagraphLineCacheEntryPtr> entries) {
    log().fine([&] {
        return "enqueueLoadTokensForOrderedLines() lines=" + std::to_string(entries.size()) +
               " tokenizer=" + text(tokenizerTypeName());
    });
    if (!m_viewerContext) {
        log().fine("enqueueLoadTokensForOrderedLines() context is null (text viewer not initialized yet)");
        return readyFuture();
    }
    // A tokenizer that could not be built before (no stored ranges yet) is tried again with every load.
    try {
        ensureTokenizer();
    } catch (...) {
        return failedFuture(std::current_exception());
    }
    if (!m_tokenizer || entries.empty() || tokenizerEnded()) return readyFuture();
    const uint64_t generation = m_generation;
    QPointer<TokensController> self(this);
    return enqueueTask([self, entries = std::move(entries), generation](Settle settle) {
        // A configure since queueing reloads these lines itself under its own generation.
        if (!self || self->isStale(generation) || self->tokenizerEnded()) return settle();
        self->loadTokensForOrderedLines(entries, generation, std::move(settle));
    });
}

QFuture<void> TokensController::enqueueTask(Task task) {
    log().fine([&] { return text(m_name) + " _enqueueTask()"; });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    m_tasks.push_back({std::move(task), std::move(promise)});
    if (!m_taskRunning && !m_taskScheduled) {
        m_taskScheduled = true;
        QMetaObject::invokeMethod(
            this, [this] { runNextTask(); }, Qt::QueuedConnection);
    }
    return future;
}

void TokensController::runNextTask() {
    m_taskScheduled = false;
    if (m_taskRunning || m_tasks.empty()) return;
    QueuedTask queued = std::move(m_tasks.front());
    m_tasks.pop_front();
    m_taskRunning = true;
    QPointer<TokensController> self(this);
    auto settled = std::make_shared<bool>(false);
    auto promise = queued.promise;
    Settle settle = [self, settled, promise] {
        if (std::exchange(*settled, true)) return;
        promise->finish();
        if (!self) return;
        self->m_taskRunning = false;
        if (!self->m_tasks.empty() && !self->m_taskScheduled) {
            self->m_taskScheduled = true;
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) self->runNextTask();
                },
                Qt::QueuedConnection);
        }
    };
    try {
        queued.task(settle);
    } catch (...) {
        // The chain never fails: the next task runs whatever this one did.
        const auto [error, stack] = ErrorHandler::describe(std::current_exception());
        log().warning(text(m_name) + " Previous tokenizer task failed", error, stack);
        settle();
    }
}

// --- one load ---

void TokensController::loadTokensForOrderedLines(const std::vector<ParagraphLineCacheEntryPtr>& entries,
                                                 uint64_t generation, Settle settle) {
    std::shared_ptr<GenericTokenizer> tokenizer = m_tokenizer;  // a running load keeps the tokenizer it began with
    if (!tokenizer || entries.empty()) return settle();
    const LoadingIndexes span{entries.front()->index, entries.back()->index};
    if (m_state.loadingIndexes && m_state.loadingIndexes->start <= span.start &&
        m_state.loadingIndexes->end >= span.end) {
        log().fine([&] {
            return text(m_name) + " _loadTokensForLines() indexesToLoad=" + text(span.toString()) + " already loading";
        });
        return settle();
    }
    m_state.loadingIndexes = span;
    log().fine([&] {
        return text(m_name) + " _loadTokensForLines() lines=" + std::to_string(entries.size()) +
               " tokenizer=" + text(tokenizer->typeName());
    });
    if (dynamic_cast<LineTokenizer*>(tokenizer.get())) {
        // The pool gets the lines (their texts shared, not copied) and sliver indexes; the entries stay with this
        // thread.
        std::vector<ParagraphLineCacheEntryPtr> lines = withCutNeighbours(entries);
        std::vector<LineText> texts;
        texts.reserve(lines.size());
        for (size_t i = 0; i < lines.size(); ++i)
            texts.push_back({lines[i]->index, lines[i]->line,
                             i + 1 < lines.size() && continuesCutLine(lines[i]->line, lines[i + 1]->line)});
        m_lineLoad = std::make_shared<LineLoad>(
            LineLoad{std::move(tokenizer), std::move(lines),
                     std::make_shared<const std::vector<LineText>>(std::move(texts)), generation, std::move(settle)});
        return processLineTokenizer();
    }
    if (dynamic_cast<TokenizerReader*>(tokenizer.get())) {
        QPointer<TokensController> self(this);
        processTokenizerReader(tokenizer, entries, generation, [self, settle](std::exception_ptr error) {
            if (self) {
                if (error)
                    self->failLoad(error);
                else
                    self->finishLoad(true);
            }
            settle();
        });
        return;
    }
    finishLoad(true);
    settle();
}

void TokensController::finishLoad(bool ok) {
    if (ok) notifyChanged();
    m_state.loadingIndexes.reset();
}

void TokensController::failLoad(std::exception_ptr error) {
    const auto [message, stack] = ErrorHandler::describe(error);
    log().warning(text(m_name) + " Tokenizer task failed", message, stack);
    // A pattern too complex for this text would cost as much again on every later load: the tokenizer is done for
    // this configuration, and the failure above is told once.
    try {
        std::rethrow_exception(error);
    } catch (const RegexLimitError&) {
        m_endedGeneration = m_generation;
    } catch (...) {
    }
    finishLoad(false);
}

void TokensController::processLineTokenizer() {
    const LineLoad& load = *m_lineLoad;
    if (isStale(load.generation)) {
        // Configured anew (or another viewer) meanwhile: that reloads its lines itself.
        m_state.loadingIndexes.reset();
        return endLineLoad();
    }
    // The lines are tokenized on the pool, a batch at a time: however long one line takes there, the UI thread only
    // stores the lists that come back. A batch ends after kLineBatchBudget (one line at least), so what is ready is
    // shown as it comes and a stale load stops after the batch in hand.
    auto batch = std::make_shared<LineBatch>();
    QPointer<TokensController> self(this);
    WorkPool::startThen(
        WorkPool::tokenOf(m_conversions),
        [batch, tokenizer = load.tokenizer, texts = load.texts, from = load.next] {
            auto& lines = static_cast<LineTokenizer&>(*tokenizer);
            const auto deadline = std::chrono::steady_clock::now() + kLineBatchBudget;
            size_t next = from;
            try {
                do {
                    const LineText& line = (*texts)[next];
                    if (!line.joinsNext) {
                        batch->ranges.push_back(std::make_shared<const std::vector<LineRange>>(
                            lineTokenizerRanges(lines.tokenize(line.line.text), line.index, line.line.text.size())));
                        ++next;
                        continue;
                    }
                    // The pieces of one line of the file that the viewer cut: tokenized as the one text they are.
                    size_t last = next;
                    while ((*texts)[last].joinsNext && last + 1 < texts->size()) ++last;
                    std::vector<Line> cut;
                    std::vector<int64_t> indexes;
                    QString joined;
                    for (size_t i = next; i <= last; ++i) {
                        cut.push_back((*texts)[i].line);
                        indexes.push_back((*texts)[i].index);
                        joined += (*texts)[i].line.text;
                    }
                    for (auto& list : lineTokenizerRangesOverCutLines(lines.tokenize(joined), cut, indexes))
                        batch->ranges.push_back(std::make_shared<const std::vector<LineRange>>(std::move(list)));
                    next = last + 1;
                } while (next < texts->size() && std::chrono::steady_clock::now() < deadline);
            } catch (...) {
                batch->error = std::current_exception();
            }
        },
        [self, batch, sent = std::weak_ptr<LineLoad>(m_lineLoad)] {
            if (self && self->m_lineLoad && self->m_lineLoad == sent.lock()) self->storeLineBatch(std::move(*batch));
        });
}

bool TokensController::continuesCutLine(const Line& line, const Line& next) {
    if (line.isEnd || line.text.isEmpty() || next.start != line.end) return false;
    const QChar last = line.text.back();
    return last != u'\n' && last != u'\r';
}

std::vector<ParagraphLineCacheEntryPtr> TokensController::withCutNeighbours(
    const std::vector<ParagraphLineCacheEntryPtr>& entries) const {
    const DynamicListViewState* viewer = m_viewerContext ? m_viewerContext->viewerState.data() : nullptr;
    if (!viewer || entries.empty()) return entries;
    std::deque<ParagraphLineCacheEntryPtr> lines(entries.begin(), entries.end());
    while (auto before = viewer->entry(lines.front()->index - 1)) {
        if (!continuesCutLine(before->line, lines.front()->line)) break;
        lines.push_front(std::move(before));
    }
    while (auto after = viewer->entry(lines.back()->index + 1)) {
        if (!continuesCutLine(lines.back()->line, after->line)) break;
        lines.push_back(std::move(after));
    }
    return {lines.begin(), lines.end()};
}

void TokensController::storeLineBatch(LineBatch batch) {
    LineLoad& load = *m_lineLoad;
    if (isStale(load.generation)) {
        m_state.loadingIndexes.reset();
        return endLineLoad();
    }
    // The lines tokenized before a failure keep their tokens.
    for (size_t i = 0; i < batch.ranges.size(); ++i)
        storeRangesForEntry(*load.entries[load.next + i], std::move(batch.ranges[i]));
    load.next += batch.ranges.size();
    if (batch.error) {
        failLoad(batch.error);
        return endLineLoad();
    }
    if (load.next == load.entries.size()) {
        finishLoad(true);
        return endLineLoad();
    }
    // What is stored so far is shown at once.
    notifyChanged();
    processLineTokenizer();
}

void TokensController::endLineLoad() {
    const Settle settle = std::move(m_lineLoad->settle);
    m_lineLoad.reset();
    settle();
}

void TokensController::processTokenizerReader(std::shared_ptr<GenericTokenizer> tokenizer,
                                              const std::vector<ParagraphLineCacheEntryPtr>& entries,
                                              uint64_t generation, std::function<void(std::exception_ptr)> finished) {
    if (entries.empty()) {
        log().finest([&] { return text(m_name) + " _processTokenizerReader() lines are empty"; });
        return finished(nullptr);
    }
    // One request for the whole load: the byte window from the first line's start to the last line's end.
    const FileRange window(entries.front()->line.start, entries.back()->line.end);
    log().finest([&] { return text(m_name) + " _processTokenizerReader() lines=" + std::to_string(entries.size()); });
    QFuture<std::vector<FileRange>> answer;
    try {
        answer = static_cast<TokenizerReader&>(*tokenizer).readTokenRanges(window);
    } catch (...) {
        return finished(std::current_exception());
    }
    QPointer<TokensController> self(this);
    answer.then(this, [self, tokenizer, entries, generation, finished](QFuture<std::vector<FileRange>> done) {
        if (!self || self->isStale(generation)) {
            // Stale or disposed: nothing of this answer is stored and nobody is told.
            if (self) self->m_state.loadingIndexes.reset();
            return finished(nullptr);
        }
        self->convertAndStore(std::move(done), entries, generation, finished);
    });
}

void TokensController::convertAndStore(QFuture<std::vector<FileRange>> answer,
                                       const std::vector<ParagraphLineCacheEntryPtr>& entries, uint64_t generation,
                                       std::function<void(std::exception_ptr)> finished) {
    // The pool gets copies of the lines (their texts are shared, not copied): the entries, and the text layouts
    // they hold, stay with the UI thread.
    std::vector<Line> lines;
    std::vector<int64_t> indexes;
    lines.reserve(entries.size());
    indexes.reserve(entries.size());
    for (const auto& entry : entries) {
        lines.push_back(entry->line);
        indexes.push_back(entry->index);
    }
    // Each line's list is shared, so the answer crosses back to the UI thread without a copy of any list.
    using PerLine = std::vector<LineRangeCache::Ranges>;
    QFuture<PerLine> converted = onPool<PerLine>(
        WorkPool::tokenOf(m_conversions), [answer = std::move(answer), lines = std::move(lines), indexes]() mutable {
            // The answer is read where the future holds it: a copy of it would cost the UI thread.
            answer.waitForFinished();  // a failed read throws here
            const auto read = answer.constBegin();
            if (read == answer.constEnd()) throw Error("the reader gave no answer");
            const auto perLine = mapRangesToLines(*read, lines);
            PerLine out;
            out.reserve(lines.size());
            for (size_t i = 0; i < lines.size(); ++i)
                out.push_back(std::make_shared<const std::vector<LineRange>>(
                    convertFileRangesToStringIndexes(lines[i], indexes[i], perLine[i])));
            return out;
        });
    QPointer<TokensController> self(this);
    converted.then(this, [self, entries, generation, finished](QFuture<PerLine> done) {
        if (!self || self->isStale(generation)) {
            if (self) self->m_state.loadingIndexes.reset();
            return finished(nullptr);
        }
        PerLine perLine;
        try {
            perLine = done.result();
        } catch (...) {
            return finished(std::current_exception());
        }
        for (size_t i = 0; i < entries.size(); ++i) self->storeRangesForEntry(*entries[i], std::move(perLine[i]));
        finished(nullptr);
    });
}

void TokensController::storeRangesForEntry(const ParagraphLineCacheEntry& entry, std::vector<LineRange> ranges) {
    storeRangesForEntry(entry, std::make_shared<const std::vector<LineRange>>(std::move(ranges)));
}

void TokensController::storeRangesForEntry(const ParagraphLineCacheEntry& entry, LineRangeCache::Ranges ranges) {
    // A line the viewer pruned while its tokens were computed: kept, it would stay in the cache until the next clear.
    const DynamicListViewState* viewer = m_viewerContext ? m_viewerContext->viewerState.data() : nullptr;
    if (viewer && !viewer->entry(entry.index)) return;
    log().finest([&] {
        QString joined;
        for (const LineRange& r : *ranges) {
            if (!joined.isEmpty()) joined += u';';
            joined += QStringLiteral("%1-%2,overflowL=%3,overflowR=%4")
                          .arg(r.start)
                          .arg(r.end)
                          .arg(r.overflowLeft ? "true" : "false")
                          .arg(r.overflowRight ? "true" : "false");
        }
        // Lengths only: line texts are user data.
        return text(m_name) + " _storeRangesForEntry() index=" + std::to_string(entry.index) +
               " lineText.length=" + std::to_string(entry.line.text.size()) + " ranges=" + text(joined);
    });
    std::optional<LineRange>& selected = m_state.selectedRange;
    const auto sameToken = [&](const LineRange& r) {
        return r.associatedFileRangeOrKey == selected->associatedFileRangeOrKey;
    };
    if (selected && selected->lineIndex == entry.index && m_state.lineRangeCache.find(entry.index) &&
        std::none_of(ranges->begin(), ranges->end(), sameToken)) {
        // The line is tokenized again, with more of a cut line held around it, and its token has another extent
        // now: the selection follows it.
        for (const LineRange& r : *ranges) {
            if (r.start > selected->start || selected->start >= std::max(r.end, r.start + 1)) continue;
            selected = r;
            break;
        }
    }
    if (entry.span) entry.span->setPluginAttribute(this, std::any(ranges));
    m_state.lineRangeCache.put(entry.index, std::move(ranges));
}

// --- conversions ---

namespace {

// Writes the decimal digits of `n` (a minus first when negative) at `at` and returns where they end.
char16_t* writeNumber(char16_t* at, int64_t n) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    for (const char* c = digits; c != end; ++c) *at++ = char16_t(*c);
    return at;
}

// "<line>_<i>_<start>_<end>", the key of a line tokenizer's token, written in place (one allocation).
QString lineTokenKey(int64_t lineIndex, int64_t position, int64_t start, int64_t end) {
    char16_t key[4 * 21];
    char16_t* at = writeNumber(key, lineIndex);
    *at++ = u'_';
    at = writeNumber(at, position);
    *at++ = u'_';
    at = writeNumber(at, start);
    *at++ = u'_';
    at = writeNumber(at, end);
    return QString(reinterpret_cast<const QChar*>(key), at - key);
}

}  // namespace

std::vector<LineRange> TokensController::lineTokenizerRanges(const std::vector<FileRange>& ranges, int64_t lineIndex,
                                                             qsizetype textLength) {
    std::vector<LineRange> out;
    out.reserve(ranges.size());
    // "<line>_<i>_<start>_<end>", written in place: a load makes one for every token of its lines on the UI thread,
    // so each key costs one allocation, not one per number.
    char16_t key[4 * 21];
    char16_t* const afterLine = writeNumber(key, lineIndex);
    *afterLine = u'_';
    for (size_t i = 0; i < ranges.size(); ++i) {
        const FileRange& r = ranges[i];
        LineRange range;
        range.start = std::clamp<int64_t>(r.start, 0, textLength);
        range.end = std::clamp<int64_t>(r.end, 0, textLength);
        range.lineIndex = lineIndex;
        char16_t* at = writeNumber(afterLine + 1, int64_t(i));
        *at++ = u'_';
        at = writeNumber(at, r.start);
        *at++ = u'_';
        at = writeNumber(at, r.end);
        range.associatedFileRangeOrKey.emplace<QString>(reinterpret_cast<const QChar*>(key), at - key);
        out.push_back(std::move(range));
    }
    return out;
}

std::vector<std::vector<LineRange>> TokensController::lineTokenizerRangesOverCutLines(
    const std::vector<FileRange>& ranges, const std::vector<Line>& lines, const std::vector<int64_t>& indexes) {
    std::vector<std::vector<LineRange>> out(lines.size());
    if (lines.empty()) return out;
    // offsets[i]: where line i begins in the joined text.
    std::vector<int64_t> offsets(lines.size() + 1, 0);
    for (size_t i = 0; i < lines.size(); ++i) offsets[i + 1] = offsets[i] + lines[i].text.size();
    const int64_t total = offsets.back();
    const auto lineOf = [&](int64_t position) {
        const auto after = std::upper_bound(offsets.begin() + 1, offsets.end(), position);
        return std::min<size_t>(size_t(after - (offsets.begin() + 1)), lines.size() - 1);
    };
    for (const FileRange& r : ranges) {
        const int64_t s = std::clamp<int64_t>(r.start, 0, total);
        const int64_t e = std::clamp<int64_t>(r.end, s, total);
        const size_t first = lineOf(s);
        const size_t last = e > s ? lineOf(e - 1) : first;
        if (first == last) {
            // Keyed as on a line of its own: its position in this line's list and its offsets in this line's text.
            const int64_t o = offsets[first];
            LineRange range;
            range.start = s - o;
            range.end = e - o;
            range.lineIndex = indexes[first];
            range.associatedFileRangeOrKey.emplace<QString>(
                lineTokenKey(indexes[first], int64_t(out[first].size()), r.start - o, r.end - o));
            out[first].push_back(std::move(range));
            continue;
        }
        const FileRange bytes(ByteHelper::charIndexToByte(lines[first], s - offsets[first]),
                              ByteHelper::charIndexToByte(lines[last], e - offsets[last]));
        for (size_t i = first; i <= last; ++i) {
            LineRange range;
            range.overflowLeft = i > first;
            range.overflowRight = i < last;
            range.start = range.overflowLeft ? 0 : s - offsets[i];
            range.end = range.overflowRight ? lines[i].text.size() : e - offsets[i];
            range.associatedFileRangeOrKey = bytes;
            range.lineIndex = indexes[i];
            out[i].push_back(std::move(range));
        }
    }
    return out;
}

std::vector<std::vector<FileRange>> TokensController::mapRangesToLines(const std::vector<FileRange>& ranges,
                                                                       const std::vector<Line>& lines) {
    std::vector<std::vector<FileRange>> out(lines.size());
    size_t current = 0;
    for (size_t l = 0; l < lines.size(); ++l) {
        const Line& line = lines[l];
        auto overlaps = [&](const FileRange& r) { return r.start < line.end && line.start < r.end; };
        while (current < ranges.size() && ranges[current].end < line.end) {
            if (overlaps(ranges[current])) out[l].push_back(ranges[current]);
            ++current;
        }
        // A range that goes on past this line is carried over to the next one.
        if (current < ranges.size() && overlaps(ranges[current])) out[l].push_back(ranges[current]);
    }
    return out;
}

std::vector<LineRange> TokensController::convertFileRangesToStringIndexes(const Line& line, int64_t lineIndex,
                                                                          const std::vector<FileRange>& ranges) {
    std::vector<LineRange> out;
    const QString& t = line.text;
    const qsizetype length = t.size();
    // One walk over the text for all ranges of the line: byte offset, UTF-16 index, position, next replacement.
    int64_t b = line.start;
    int64_t u = 0;
    qsizetype p = 0;
    qsizetype nextReplacement = 0;
    const utf8::Replacements& replacements = line.replacements;
    for (const FileRange& r : ranges) {
        std::optional<int64_t> startIndex;
        std::optional<int64_t> endIndex;
        while (p < length) {
            const char16_t unit = t[p].unicode();
            char32_t codePoint = unit;
            int width = 1;
            if (QChar::isHighSurrogate(unit) && p + 1 < length && QChar::isLowSurrogate(t[p + 1].unicode())) {
                codePoint = QChar::surrogateToUcs4(unit, t[p + 1].unicode());
                width = 2;
            }
            int bytes = utf8Length(codePoint);
            if (unit == 0xFFFD) {
                while (nextReplacement < replacements.size() && replacements[nextReplacement].index < p)
                    ++nextReplacement;
                // A U+FFFD the decoder wrote for malformed input stands for the bytes it replaced.
                if (nextReplacement < replacements.size() && replacements[nextReplacement].index == p)
                    bytes = replacements[nextReplacement].byteCount;
            }
            if (r.start <= b && b < r.end) {
                if (!startIndex) startIndex = u;
                endIndex = u + width;
            }
            b += bytes;
            u += width;
            p += width;
            if (b >= r.end) break;
        }
        if (!startIndex || !endIndex) continue;
        LineRange range;
        range.overflowLeft = r.start < line.start;
        range.start = range.overflowLeft ? 0 : *startIndex;
        range.overflowRight = r.end > line.end;
        range.end = range.overflowRight ? length : *endIndex;
        range.associatedFileRangeOrKey = FileRange(r.start, r.end);
        range.lineIndex = lineIndex;
        out.push_back(std::move(range));
    }
    return out;
}

}  // namespace mivra
