// The tokenizer editor: its lists with a selected tokenizer outlined in the preview, the form of a tokenizer under
// test, and the assistant panel after an answer with a hint.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "../support/loopback_http_server.h"
#include "core/extension/extension_persistence_service.h"
#include "extensions/tokenizer/tokenization/tokenizer_processors_registry.h"
#include "extensions/tokenizer/tokenizer_catalog_persistence.h"
#include "extensions/tokenizer/widgets/editor/add_tokenizer_widget.h"
#include "extensions/tokenizer/widgets/editor/token_editing_manager.h"
#include "extensions/tokenizer/widgets/editor/tokenizer_ai_assistant.h"
#include "extensions/tokenizer/widgets/editor/tokenizer_auto_test.h"
#include "gallery_support.h"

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
}

GalleryScene tokenizerEditorScene("tokenizer_editor", renderTokenizerEditor);

}  // namespace
}  // namespace gallery
