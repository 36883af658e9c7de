#pragma once

#include <QFuture>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "base/config/tokenizer_catalog_dto.h"
#include "base/io/file_range.h"
#include "core/background/work_pool.h"
#include "ui/tokenizer/editor/tokenizer_preview_source.h"

class QToolButton;
class QVBoxLayout;

namespace mivra {

class DynamicListView;
struct PaintContext;
class TextViewerExtensionPoint;
class ThemeManager;
class TokenizerProcessorsRegistry;
class TokenOverlayLayer;
class TokensController;

// The editor's right column: a viewer of its own on a piece of the open file or on the sample file, with a private
// plug-in surface that carries the preview's token controller and one outline layer (no menu entries, no paste
// flows), and above it, when the editor has a file, the switch between the two sources.
class TokenizerPreviewPane : public QWidget {
    Q_OBJECT

public:
    using Record = std::shared_ptr<const TokenizerRecordDto>;

    // `filePath` and `previewRange`: the file the editor was opened for and the part of it shown, if any.
    TokenizerPreviewPane(ThemeManager& theme, const TokenizerProcessorsRegistry* processorsRegistry,
                         std::optional<QString> filePath, std::optional<FileRange> previewRange, QString sampleFilePath,
                         QWidget* parent = nullptr);
    ~TokenizerPreviewPane() override;

    // The source shown: the current file only when there is one.
    PreviewOptions effectiveOption() const;
    QString filePath() const;
    DynamicListView* viewer() const;
    TokensController* tokensController() const { return m_tokensController.get(); }
    TokenOverlayLayer* overlay() const;

    // Builds the viewer on the effective source, and marks that source in the switch.
    void showSource();
    // Shows `option`'s source, then outlines it with the record last configured.
    void setOption(PreviewOptions option);
    // Outlines the preview with `record` (none: no outlines), after a bounded trial run off the UI thread. A
    // configuration the pane has moved on from, or one that ends after the pane is gone, changes nothing.
    QFuture<void> configure(Record record);
    // The assistant's sample of the shown source, read off the UI thread; dropped once the pane is gone.
    QFuture<QString> readSampleText() const;

private:
    void setUpExtensionPoint();
    QWidget* buildOverlayLayer(QWidget* parent, const std::shared_ptr<PaintContext>& context);
    void buildSourceSwitch(QVBoxLayout* column);
    void styleSourceSwitch();
    std::optional<FileRange> shownRange() const;
    QFuture<void> configureAfterTrial(QFuture<void> trial, int generation, Record record);

    ThemeManager& m_theme;
    const TokenizerProcessorsRegistry* m_processorsRegistry;
    const std::optional<QString> m_filePath;
    const std::optional<FileRange> m_previewRange;
    const QString m_sampleFilePath;
    PreviewOptions m_option = PreviewOptions::currentFile;
    // What a new source is outlined with.
    Record m_record;
    int m_generation = 0;
    std::unique_ptr<TextViewerExtensionPoint> m_extensionPoint;
    std::shared_ptr<TokensController> m_tokensController;
    QPointer<TokenOverlayLayer> m_overlay;
    QVBoxLayout* m_viewerSlot = nullptr;
    QPointer<DynamicListView> m_viewer;
    QToolButton* m_currentFileButton = nullptr;
    QToolButton* m_sampleButton = nullptr;
    // The pane's work on the pool: its answers are dropped once the pane is gone.
    WorkPool::Source m_work;
};

}  // namespace mivra
