#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/io/file_range.h"
#include "core/extension/extension.h"
#include "core/extension/search_extension_point.h"
#include "core/extension/source_catalog_extension_point.h"
#include "ui/model/viewer/viewer_lines.h"

namespace mivra {

class MainTokenFlowRunAction;
class MainTokenOverlay;
class SourceCatalogVm;
class ThemeManager;
class TokenizerCatalogPersistence;
class TokensController;

// Selects, when a hit is opened, the first loaded token that overlaps a match of the search term's words. A hit
// opened in another file or far from the loaded lines has no tokens yet: the hit is then kept until the controller
// publishes tokens that overlap it (at most a few seconds, and only until the next hit).
class TokenOutlineSearchListener : public SearchListener {
public:
    explicit TokenOutlineSearchListener(std::shared_ptr<TokensController> controller);
    ~TokenOutlineSearchListener() override;
    void onSearchItemSelected(const SearchRecord& record) override;

private:
    struct Pending {
        FileRange hit;
        QStringList words;
        QDeadlineTimer until;
    };
    // Selects the first loaded token overlapping a match inside `hit`; whether one was found.
    bool selectTokenAt(const FileRange& hit, const QStringList& words);
    void onTokensChanged();

    std::shared_ptr<TokensController> m_controller;
    std::optional<Pending> m_pending;
    QMetaObject::Connection m_connection;
};

// The tokenizer extension: wires the token layer into the main viewer, the search, the catalog and the shortcuts.
class TokenOutlineUiPlugin : public Extension, public std::enable_shared_from_this<TokenOutlineUiPlugin> {
public:
    struct Deps {
        std::function<std::shared_ptr<TokensController>()> mainTokenController{};
        std::function<const MainTokenFlowRunAction*()> flowRunner{};
        SourceCatalogVm* catalog = nullptr;
        TokenizerCatalogPersistence* tokenizers = nullptr;
        // Keeps the owner for the process (the tokenizer catalog, the migration and the paste counts read it).
        std::function<void(OwnerPtr)> keepOwner{};
        // The one-time move of tokenizer associations out of catalog.json; throws when it cannot run.
        std::function<void(OwnerPtr)> runAssociationMigration{};
        // The accessibility permission's current value: none while it is being asked.
        std::function<std::optional<bool>()> permission{};
        std::function<void()> focusSearchBox{};
        // Whether the token shortcuts may act now (the main page has the keyboard).
        std::function<bool()> tokenKeysActive{};
        // The token toolbar, made once per viewer.
        std::function<QWidget*(QWidget* parent)> makeToolbar{};
    };

    static constexpr const char* kId = "tokenizer";
    static constexpr const char* kName = "Tokenizer";
    static constexpr const char* kNeedsPermission = "Requires Accessibility Permission";

    // The outline layers it makes follow `theme`.
    TokenOutlineUiPlugin(ThemeManager& theme, Deps deps);
    ~TokenOutlineUiPlugin() override;

    QString id() const override { return QString::fromLatin1(kId); }
    QString name() const override { return QString::fromLatin1(kName); }
    QFuture<void> activate(const ExtensionContext& context) override;

    const std::shared_ptr<TokenOutlineSearchListener>& searchListener() const { return m_searchListener; }
    // The entries of all paste flows for one token, under the permission rule.
    std::vector<TextViewerContextMenuContribution::Item> buildTokenFlowMenuItems(const LineRange& token) const;
    // The overlays made so far that still live (one per viewer of the main extension point).
    std::vector<MainTokenOverlay*> overlays() const;

    // Whether the main page has the keyboard: no overlay page is open, and the focus is on no text field of its own
    // other than its search box (`searchBox`; none: no text field counts).
    static bool mainPageHasKeyboard(bool overlayOpen, QWidget* focus, QWidget* mainPage, QWidget* searchBox);

    // A catalog entry went: the shown file's outlines go with it, another file's stay.
    void onCatalogItemRemoved(const std::shared_ptr<CatalogItemDto>& item);

private:
    class CatalogListener;

    ThemeManager& m_theme;
    Deps m_deps;
    ExtensionPoints* m_points = nullptr;
    std::shared_ptr<TokenOutlineSearchListener> m_searchListener;
    std::shared_ptr<CatalogListener> m_catalogChangeListener;
    std::vector<QPointer<MainTokenOverlay>> m_overlays;
};

// The outline layer of the main viewer, and what keeps the main controller configured for the catalog's selected
// file and its selected tokenizer.
class MainTokenOverlay : public QObject {
    Q_OBJECT

public:
    MainTokenOverlay(ThemeManager& theme, std::shared_ptr<TokensController> controller,
                     const std::shared_ptr<PaintContext>& paintContext, SourceCatalogVm* catalog,
                     TokenizerCatalogPersistence* tokenizers, std::function<void(const LineRange&)> onTokenDoubleTap,
                     QWidget* parent);

    QWidget* layer() const { return m_layer; }
    const std::optional<QString>& shownFilePath() const { return m_shownFilePath; }
    const std::optional<QString>& selectedTokenizerKey() const { return m_selectedTokenizerKey; }
    // Forgets what it configured, so the next check configures again.
    void resetShown();
    // Compares the selection and its tokenizer with what it configured last, and configures when they differ.
    void _refreshTokenizationIfNeeded();

private:
    void build();

    ThemeManager& m_theme;
    std::shared_ptr<TokensController> m_controller;
    SourceCatalogVm* m_catalog;
    TokenizerCatalogPersistence* m_tokenizers;
    QPointer<QWidget> m_layer{};
    std::optional<QString> m_shownFilePath;
    std::optional<QString> m_selectedTokenizerKey;
    bool m_refreshQueued = false;
};

}  // namespace mivra
