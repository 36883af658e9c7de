// The tokenizer editor: its lists with a selected tokenizer outlined in the preview, the form of a tokenizer under
// test, and the assistant panel after an answer with a hint.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "../support/loopback_http_server.h"
#include "core/extension/extension_persistence_service.h"
#include "gallery_support.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/tokenizer/editor/add_tokenizer_widget.h"
#include "ui/tokenizer/editor/token_editing_manager.h"
#include "ui/tokenizer/editor/tokenizer_ai_assistant.h"
#include "ui/tokenizer/editor/tokenizer_auto_test.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/popup_menu_item.h"

using namespace mivra;

namespace gallery {
namespace {

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

void renderTokenizerEditor(const Context& context) {
    QTemporaryDir dir;
    const QString viewed = dir.filePath("orders.log");
    write(viewed,
          "2026-12-16 02:15:10 order=100037 status=paid total=42.50\n"
          "2026-12-16 02:15:11 order=100074 status=shipped total=7.99\n"
          "2026-12-16 02:15:12 order=100111 status=paid total=130.00\n"
          "2026-12-16 02:15:13 order=100148 status=refunded total=12.25\n");
    const QString sample = dir.filePath("sample.txt");
    write(sample, "A sample, with commas; and semicolons.\n");

    auto store = std::make_shared<ExtensionPersistenceService>(dir.filePath("config"));
    TokenizerCatalogPersistence::Dependencies deps;
    deps.persistence = [store] { return store; };
    TokenizerCatalogPersistence catalog(std::move(deps));
    catalog.read(tokenizerOwner());
    TokenizerProcessorsRegistry processors;
    test::LoopbackHttpServer server;
    server.answer(200, R"({"hintsNeeded":{"tokenExamples":"yes",
        "reason":"Add one or two examples of the blocks you want, for instance an order line."}})");

    const auto params = [&] {
        AddTokenizerWidget::Params p;
        p.filePath = viewed;
        p.previewRange = TokenizerPreviewSource::previewRange();
        p.processorsRegistry = &processors;
        p.catalog = &catalog;
        p.sampleFilePath = sample;
        p.askAiUri = QUrl(server.baseUrl() + "/askAI");
        p.onClose = [] {};
        return p;
    };
    const auto numbers = [&] {
        for (const auto& r : catalog.state().defaultTokenizers) {
            if (r->title == "Numbers") return r;
        }
        return catalog.state().defaultTokenizers.front();
    };

    // At the default window size, as an overlay page: from the token toolbar (no title) and from the application
    // menu ("Tokenizers"), the lists with the custom section's add button, the form, and a row's menu.
    const auto inWindow = [&](const QString& name, const std::optional<QString>& title, bool withFile,
                              const std::function<void(AddTokenizerWidget*)>& step) {
        auto host = std::make_unique<QWidget>();
        host->setAutoFillBackground(true);
        host->resize(800, 600);
        host->show();
        settle();
        context.ui.overlays.setRoot(host.get());
        AddTokenizerWidget::Params p = params();
        if (!withFile) {
            p.filePath.reset();
            p.previewRange.reset();
        }
        auto* editor = new AddTokenizerWidget(context.ui, std::move(p));
        showOverlayAnywhere(context.ui.overlays, editor, title);
        settle();
        step(editor);
        save(host.get(), name);
        context.ui.overlays.setRoot(nullptr);
        settle();
    };
    inWindow("tokenizer_editor_lists_800x600", std::nullopt, true, [&](AddTokenizerWidget* editor) {
        editor->selectTokenizer(numbers());
        waitUntil([&] { return false; }, 600);
    });
    inWindow("tokenizer_editor_app_menu_800x600", QString("Tokenizers"), false,
             [&](AddTokenizerWidget*) { waitUntil([&] { return false; }, 300); });
    inWindow("tokenizer_editor_form_800x600", std::nullopt, true, [&](AddTokenizerWidget* editor) {
        editor->cloneToken(numbers());
        editor->autoTest().performAutoTest();
        waitUntil([&] { return editor->autoTest().testPassed(); }, 2000);
        waitUntil([&] { return false; }, 300);
    });
    // The processor dropdown open: each entry with its processor's badge in front of its title.
    inWindow("tokenizer_editor_processor_chosen_800x600", std::nullopt, true, [&](AddTokenizerWidget* editor) {
        editor->cloneToken(numbers());
        waitUntil([&] { return false; }, 300);
        auto* box = editor->findChild<QComboBox*>("processorChoice");
        if (!box) {
            check(false, "the form shows the processor dropdown");
            return;
        }
        box->showPopup();
        waitUntil([&] { return false; }, 300);
        saveWithPopups(box->window(), "tokenizer_editor_processor_dropdown_800x600", {box->view()->window()});
        box->hidePopup();
        settle();
    });
    {
        auto* editor = new AddTokenizerWidget(context.ui, params());
        auto host = page(editor, QSize(1000, 620));
        // The menu of a built-in row, opened with the secondary button.
        if (QWidget* frame = editor->defaultList() ? editor->defaultList()->itemWidget(1) : nullptr) {
            if (auto* row = frame->findChild<HoverDetailsMenuItem*>()) {
                QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)),
                                  Qt::RightButton, Qt::RightButton, Qt::NoModifier,
                                  QPointingDevice::primaryPointingDevice());
                QApplication::sendEvent(row, &press);
                waitUntil([&] { return false; }, 200);
                if (QMenu* menu = editor->rowMenu()) {
                    save(menu, "tokenizer_editor_row_menu");
                    menu->close();
                }
            }
        }
    }
    {
        auto* editor = new AddTokenizerWidget(context.ui, params());
        auto host = page(editor, QSize(1000, 620));
        editor->selectTokenizer(numbers());
        waitUntil([&] { return false; }, 600);
        save(host.get(), "tokenizer_editor_lists");
    }
    {
        auto* editor = new AddTokenizerWidget(context.ui, params());
        auto host = page(editor, QSize(1000, 720));
        editor->cloneToken(numbers());
        editor->autoTest().performAutoTest();
        waitUntil([&] { return editor->autoTest().testPassed(); }, 2000);
        waitUntil([&] { return false; }, 300);
        save(host.get(), "tokenizer_editor_form");
    }
    {
        auto* editor = new AddTokenizerWidget(context.ui, params());
        auto host = page(editor, QSize(1000, 720));
        editor->addToken();
        TokenizerAiAssistant* assistant = editor->assistant();
        assistant->setExpanded(true);
        assistant->promptField()->setPlainText("One block per order line");
        assistant->setIncludeSampleSource(true);
        waitUntil([&] { return assistant->sampleFromPreview(); }, 1000);
        assistant->sendAiRequest();
        waitUntil([&] { return !assistant->isLoading(); }, 3000);
        waitUntil([&] { return false; }, 200);
        save(host.get(), "tokenizer_editor_assistant");
    }
    {  // a build without the assistant's address
        AddTokenizerWidget::Params p = params();
        p.askAiUri = QUrl();
        auto* editor = new AddTokenizerWidget(context.ui, std::move(p));
        auto host = page(editor, QSize(1000, 400));
        editor->addToken();
        editor->assistant()->setExpanded(true);
        waitUntil([&] { return false; }, 200);
        save(host.get(), "tokenizer_editor_no_assistant");
    }
}

GalleryScene tokenizerEditorScene("tokenizer_editor", renderTokenizerEditor);

}  // namespace
}  // namespace gallery
