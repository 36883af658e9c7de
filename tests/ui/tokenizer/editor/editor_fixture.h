// The editor over a real tokenizer catalog holder (extension file, data.db, job queue) and a real previewed file.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/extension/extension_persistence_service.h"
#include "providers/app_providers.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/sync_service/sync_test_support.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/tokenizer/editor/add_tokenizer_widget.h"
#include "ui/tokenizer/editor/token_editing_manager.h"
#include "ui/tokenizer/editor/tokenizer_auto_test.h"
#include "ui/tokenizer/token_overlay_layer.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

namespace mivra::test {

// Builds the editor widget on top of the base fixture's sync service, so tests work the form with
// keys and clicks and then read the result from the holder or from the written extension file.
// SetUp() makes the store, then the holder that reaches it through a callback, then two text
// files. open() hands these to a new widget, and TearDown() takes the chain apart from the widget
// down. Settings such as m_askAiUri take effect only if they are set before open(), which copies
// them into the widget's parameters.
class EditorFixture : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        m_store = std::make_shared<ExtensionPersistenceService>(m_dir.filePath("config"));
        TokenizerCatalogPersistence::Dependencies deps;
        deps.persistence = [this] { return m_store; };
        deps.syncService = SyncFixture::m_service.get();
        deps.queue = &m_queue;
        deps.ranges = m_ranges.get();
        deps.catalogFiles = [this] { return std::shared_ptr<const CatalogFilesMap>(m_files); };
        deps.reportError = [](const std::string&, const std::string&) {};
        m_holder = std::make_unique<TokenizerCatalogPersistence>(std::move(deps));
        m_holder->read(tokenizerOwner());
        m_file = addFile("viewed.txt", "alpha, beta 12\ngamma; delta 345\n")->path;
        m_sample = path("sample.txt");
        writeFile(m_sample, "sample one 1\nsample two 22\n");
    }
    void TearDown() override {
        // The widget was given plain pointers to the holder and the registry, so it goes first.
        // waitIdle() stands before the holder's reset so that work still under way can end while
        // the holder exists.
        m_widget.reset();
        waitIdle();
        m_holder.reset();
        SyncFixture::TearDown();
    }
    AddTokenizerWidget& open(bool withFile = true) {
        AddTokenizerWidget::Params p;
        if (withFile) {
            p.filePath = m_file;
            p.previewRange = TokenizerPreviewSource::previewRange();
        }
        p.processorsRegistry = &m_processors;
        p.catalog = m_holder.get();
        p.sampleFilePath = m_sample;
        p.askAiUri = m_askAiUri;
        p.assistantTimeout = std::chrono::milliseconds(1500);
        p.onClose = [this] { ++m_closed; };
        // The new widget is built before the old one is destroyed, and a reference returned by an
        // earlier open() dangles from then on.
        m_widget = std::make_unique<AddTokenizerWidget>(uiContext(), std::move(p));
        m_widget->resize(900, 700);
        m_widget->show();
        return *m_widget;
    }
    QLineEdit* field(const QString& name) {
        QCoreApplication::processEvents();  // widgets moved into a layout show on the next turn
        for (QLineEdit* e : m_widget->findChildren<QLineEdit*>()) {
            if (e->accessibleName() == name && e->isVisibleTo(m_widget.get())) return e;
        }
        return nullptr;
    }
    void type(const QString& fieldName, const QString& text) {
        QLineEdit* e = field(fieldName);
        ASSERT_TRUE(e) << fieldName.toStdString();
        // With the old text selected, the first key replaces it. An empty text sends no key, so it
        // leaves the field as it was.
        e->selectAll();
        QTest::keyClicks(e, text);
    }
    bool waitForSave() {
        // The button is looked up again on each poll because it can be null, and a disabled one
        // means the form may not be saved yet.
        return waitUntil([&] { return m_widget->saveButton() && m_widget->saveButton()->isEnabled(); }, 5000);
    }
    // Save runs once the button's click is over.
    void clickSave() {
        // Needs an existing button, so call waitForSave() first; click() on a disabled button does
        // nothing.
        m_widget->saveButton()->click();
        QCoreApplication::processEvents();
    }
    std::optional<Json> written() {
        QFile file(m_store->filePath(*tokenizerOwner()));
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return Json::parse(file.readAll().toStdString());
    }
    AddTokenizerWidget::Record builtIn(const QString& title) {
        // Hands back the catalog's own pointer, so a test can compare it with the selected record
        // by identity. An unknown title gives null.
        for (const auto& r : m_holder->state().defaultTokenizers) {
            if (r->title == title) return r;
        }
        return nullptr;
    }

    TokenizerProcessorsRegistry m_processors;
    std::shared_ptr<ExtensionPersistenceService> m_store;
    std::unique_ptr<TokenizerCatalogPersistence> m_holder;
    std::unique_ptr<AddTokenizerWidget> m_widget;
    QString m_file;
    QString m_sample;
    QUrl m_askAiUri;
    int m_closed = 0;
};

}  // namespace mivra::test
