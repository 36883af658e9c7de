#pragma once

#include <QCoreApplication>
#include <memory>
#include <vector>

#include "support/test_support.h"
#include "ui/model/viewer/dynamic_list_view_state.h"

namespace mivra::test {

// Every line is `height` pixels high and 7 pixels per character wide: the layout without fonts.
class FixedLineMeasurer : public LineMeasurer {
public:
    explicit FixedLineMeasurer(double height = 20) : m_height(height) {}
    double lineHeight(const ParagraphLineCacheEntry&, double) override { return m_height; }
    double naturalWidth(const ParagraphLineCacheEntry& entry) override { return 7.0 * double(entry.line.text.size()); }

private:
    double m_height;
};

// Records the lifecycle calls in order: "init", "before", "loaded:<first>..<last>", "prune:<n>", "clear".
class RecordingListener : public ViewerLifecycleListener {
public:
    std::vector<std::string> calls;
    std::set<int64_t> lastPruned;
    QFuture<void> onInit(std::shared_ptr<DynamicListViewerContext>) override {
        calls.push_back("init");
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> onBeforeLoad() override {
        calls.push_back("before");
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> onLoadedLines(const std::vector<std::shared_ptr<ParagraphLineCacheEntry>>& lines) override {
        calls.push_back(lines.empty() ? "loaded:none"
                                      : "loaded:" + std::to_string(lines.front()->index) + ".." +
                                            std::to_string(lines.back()->index));
        return QtFuture::makeReadyFuture();
    }
    void onPruneCache(const std::set<int64_t>& removed) override {
        lastPruned = removed;
        calls.push_back("prune:" + std::to_string(removed.size()));
    }
    void onClearCache() override { calls.push_back("clear"); }
    void onDispose() override { calls.push_back("dispose"); }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }
};

// A list state over a file with a fake viewport, driven by the event loop.
struct ModelHarness {
    explicit ModelHarness(DynamicListViewState::Options options, QSizeF viewport = {800, 600}, double lineHeight = 20)
        : measurer(lineHeight) {
        options.textViewerExtensionPoint = &extensionPoint;
        extensionPoint.registerLifecycleListener(listener);
        state = std::make_unique<DynamicListViewState>(std::move(options), &measurer);
        state->setViewportSize(viewport);
        state->start(DynamicListViewState::resolveViewerStyles(std::nullopt, QColor(Qt::black)));
        settle();
    }
    // Runs the event loop until no load waits and the posted after-frame calls ran.
    bool settle() {
        const bool idle = waitUntil([&] { return state->isIdle(); }, 20000);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        return idle && state->isIdle();
    }
    double pixels() const { return state->verticalScrollController()->pixels(); }
    // The laid-out line children in screen order.
    std::vector<int64_t> laidOutLines() const {
        std::vector<int64_t> out;
        for (const auto& item : state->laidOutItems())
            if (item.kind == DynamicListViewState::ChildKind::line) out.push_back(item.index);
        return out;
    }
    // Scrolls in steps until `done` or the steps run out.
    void scrollUntil(double step, const std::function<bool()>& done, int steps = 100000) {
        for (int i = 0; i < steps && !done(); ++i) {
            state->scrollBy(step);
            settle();
        }
    }

    FixedLineMeasurer measurer;
    TextViewerExtensionPoint extensionPoint;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    std::unique_ptr<DynamicListViewState> state;
};

inline DynamicListViewState::Options optionsFor(const QString& path, int64_t paragraphMaxLength = 2000) {
    DynamicListViewState::Options options;
    options.filePath = path;
    options.paragraphMaxLength = paragraphMaxLength;
    return options;
}

}  // namespace mivra::test
