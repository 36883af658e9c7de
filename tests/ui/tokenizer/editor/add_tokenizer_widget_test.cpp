// The tokenizer editor screen offscreen: create, clone, edit, remove and select tokenizers, and the parameter
// editors, over a real catalog holder and file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include "editor_fixture.h"
#include "providers/app_providers.h"
#include "support/log_capture.h"
#include "ui/tokenizer/editor/editor_icons.h"
#include "ui/tokenizer/editor/token_parameter_widget_factory.h"
#include "ui/tokenizer/editor/tokenizer_ai_assistant.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

namespace mivra::test {
namespace {

class AddTokenizerWidgetTest : public EditorFixture {
protected:
    Json storedRecord(const QString& key) {
        const Json file = written().value_or(Json());
        for (const Json& r : file.at("customTokenizers")) {
            if (r.at("tokenKey") == key.toStdString()) return r;
        }
        ADD_FAILURE() << key.toStdString() << " not in " << file.dump();
        return Json();
    }
};

void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A new tokenizer of each processor: fill the form, wait for its test, save; the extension file holds it, it is
// selected, and "Select" associates it with the file and closes the page.
TEST_F(AddTokenizerWidgetTest, CreatesATokenizerOfEachProcessorAndSelectsIt) {
    struct Case {
        const char* processor;
        const char* field;
        const char* text;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"regexp_matcher", "Regular Expression", "\\d+", {{"matchPattern", "\\d+"}}},
        {"string_splitter", "Item 1", ",", {{"splitters", {","}}}},
        {"regexp_splitter", "Regexp", "[,;]", {{"splitPattern", "[,;]"}, {"dotAll", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processor);
        AddTokenizerWidget& w = open();
        m_closed = 0;
        w.addToken();
        EXPECT_FALSE(w.saveButton());  // no processor yet
        w.chooseProcessor(c.processor);
        type("Tokenizer Name", QString("Mine ") + c.processor);
        type(c.field, c.text);
        ASSERT_TRUE(waitForSave());
        clickSave();
        EXPECT_FALSE(w.isEditorMode());

        const auto saved = w.selectedTokenizerRecord();
        ASSERT_TRUE(saved);
        EXPECT_TRUE(saved->tokenKey.startsWith(QString(c.processor) + "_"));
        const Json stored = storedRecord(saved->tokenKey);
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(stored.at("params").at(it.key()), it.value()) << it.key();
        EXPECT_FALSE(stored.contains("method") && !stored["method"].is_null());

        ASSERT_TRUE(w.selectButton()->isEnabled());
        w.selectButton()->click();
        EXPECT_EQ(m_holder->getSelectedTokenizerKeyForFile(m_file), saved->tokenKey);
        EXPECT_EQ(m_closed, 1);
    }
}

TEST_F(AddTokenizerWidgetTest, ClonesABuiltInAndEditsACustomInPlace) {
    AddTokenizerWidget& w = open();
    const auto numbers = builtIn("Numbers");
    ASSERT_TRUE(numbers);
    w.cloneToken(numbers);
    ASSERT_TRUE(w.isEditorMode());
    EXPECT_EQ(field("Tokenizer Name")->text(), "Copy of Numbers");
    ASSERT_TRUE(waitForSave());
    clickSave();
    ASSERT_EQ(m_holder->state().customTokenizers.size(), 1u);
    const auto clone = m_holder->state().customTokenizers.back();
    EXPECT_EQ(clone->title, "Copy of Numbers");
    EXPECT_FALSE(clone->iconCodePoint);
    EXPECT_EQ(clone->params, numbers->params);
    EXPECT_EQ(w.selectedTokenizerRecord()->tokenKey, clone->tokenKey);

    w.editToken(clone);
    type("Tokenizer Name", "Digits");
    ASSERT_TRUE(waitForSave());
    clickSave();
    ASSERT_EQ(m_holder->state().customTokenizers.size(), 1u);
    EXPECT_EQ(m_holder->state().customTokenizers[0]->tokenKey, clone->tokenKey);
    EXPECT_EQ(m_holder->state().customTokenizers[0]->title, "Digits");

    // The "Full File" tokenizer cannot be cloned.
    w.cloneToken(builtIn("Full File"));
    EXPECT_FALSE(w.isEditorMode());
}

// A pattern that does not compile is a failed test with the parser's message; Save stays off until it is fixed.
// A save whose catalog file cannot be written ends in the error handler; the form stays with what was typed and the
// catalog keeps no half-saved tokenizer.
TEST_F(AddTokenizerWidgetTest, AFailedSaveReachesTheErrorHandlerAndKeepsTheForm) {
    AddTokenizerWidget& w = open();
    w.cloneToken(builtIn("Numbers"));
    ASSERT_TRUE(waitForSave());
    m_store = nullptr;  // the holder has no file service to write through
    LogCapture log("error_handler");
    clickSave();
    EXPECT_TRUE(w.isEditorMode());
    EXPECT_EQ(field("Tokenizer Name")->text(), "Copy of Numbers");
    EXPECT_TRUE(m_holder->state().customTokenizers.empty());
    EXPECT_EQ(log.countStartingWith("SEVERE: Exception: No extension persistence service"), 1u) << log.lines().size();
}

TEST_F(AddTokenizerWidgetTest, APatternThatDoesNotCompileKeepsSaveOff) {
    AddTokenizerWidget& w = open();
    w.addToken();
    w.chooseProcessor("regexp_matcher");
    type("Tokenizer Name", "Broken");
    type("Regular Expression", "(ab");
    ASSERT_TRUE(waitUntil([&] { return w.autoTest().testError().has_value(); }, 5000));
    EXPECT_FALSE(w.saveButton()->isEnabled());
    type("Regular Expression", "(ab)");
    ASSERT_TRUE(waitForSave());
    // Choosing a method after the pass asks for a new test before Save.
    w.setProcessingMethod(TokenizerProcessingMethod::lineInflight);
    EXPECT_FALSE(w.saveButton()->isEnabled());
    ASSERT_TRUE(waitForSave());
    clickSave();
    EXPECT_EQ(storedRecord(w.selectedTokenizerRecord()->tokenKey).at("method"), "lineInflight");
}

// After the selected tokenizer is removed nothing offers it any more; a tokenizer the preview cannot run is never
// associated by a double click.
TEST_F(AddTokenizerWidgetTest, RemovedOrBrokenTokenizersAreNeverAssociated) {
    m_holder->saveCustomTokenizer(customTokenizer("mine", "string_splitter", {{"splitters", {","}}}));
    m_holder->saveCustomTokenizer(customTokenizer("broken", "regexp_matcher", {{"matchPattern", "(a"}}));
    AddTokenizerWidget& w = open();
    const auto mine = m_holder->getTokenizer("mine");
    w.selectTokenizer(mine);
    ASSERT_TRUE(w.selectButton()->isEnabled());
    w.removeToken(mine);
    EXPECT_FALSE(w.selectedTokenizerRecord());
    EXPECT_FALSE(w.selectButton()->isEnabled());
    w.confirmSelection();
    EXPECT_TRUE(m_holder->getAssociatedTokenizerKeysForFile(m_file).empty());

    w.doubleClick(m_holder->getTokenizer("broken"));
    QTest::qWait(300);
    EXPECT_TRUE(m_holder->getAssociatedTokenizerKeysForFile(m_file).empty());
    EXPECT_EQ(m_closed, 0);

    w.doubleClick(builtIn("Numbers"));
    ASSERT_TRUE(waitUntil([&] { return m_closed == 1; }, 3000));
    EXPECT_EQ(m_holder->getSelectedTokenizerKeyForFile(m_file), builtIn("Numbers")->tokenKey);
}

// The preview's own controller outlines the selected tokenizer and the form under test; closing the screen disposes
// it with its extension point, also while a test is running.
TEST_F(AddTokenizerWidgetTest, PreviewOutlinesAndIsDisposedWithTheScreen) {
    AddTokenizerWidget& w = open();
    QPointer<TokensController> controller = w.previewTokensController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->name(), "addwidget_preview");
    EXPECT_TRUE(controller->useInflightTokenizerReader());
    const auto tokenCount = [&] {
        size_t n = 0;
        for (int64_t index : controller->pluginState().lineRangeCache.order())
            n += controller->pluginState().lineRangeCache.find(index)->size();
        return n;
    };
    w.selectTokenizer(builtIn("Numbers"));
    ASSERT_TRUE(waitUntil([&] { return tokenCount() == 2; }, 3000));  // "12" and "345"

    w.addToken();
    w.chooseProcessor("regexp_matcher");
    type("Regular Expression", "[a-z]+");
    w.autoTest().performAutoTest();
    ASSERT_TRUE(waitUntil([&] { return w.autoTest().testPassed(); }, 3000));
    EXPECT_EQ(controller->pluginState().tokenizerRecordDto->tokenKey, "test");
    EXPECT_EQ(tokenCount(), 4u);

    type("Regular Expression", "(a+)+$");
    w.autoTest().performAutoTest();
    m_widget.reset();
    EXPECT_FALSE(controller);
    QTest::qWait(TokenizerAutoTest::kDelayMs + 200);
}

TEST_F(AddTokenizerWidgetTest, FromTheApplicationMenuThereIsOnlyTheSample) {
    AddTokenizerWidget& w = open(false);
    EXPECT_TRUE(w.findChildren<QToolButton*>().empty() ||
                std::none_of(w.findChildren<QToolButton*>().begin(), w.findChildren<QToolButton*>().end(),
                             [](QToolButton* b) { return b->text() == "Sample"; }));
    EXPECT_EQ(w.previewFilePath(), m_sample);
    EXPECT_FALSE(w.previewViewer()->parameters().limitToFileRange);
    w.selectTokenizer(builtIn("Numbers"));
    w.confirmSelection();
    EXPECT_EQ(m_closed, 0);

    AddTokenizerWidget& withFile = open(true);
    EXPECT_EQ(withFile.previewFilePath(), m_file);
    EXPECT_EQ(*withFile.previewViewer()->parameters().limitToFileRange, FileRange(0, 8192));
    withFile.setPreviewOption(PreviewOptions::sample);
    EXPECT_EQ(withFile.previewViewer()->parameters().filePath, m_sample);
    EXPECT_FALSE(withFile.previewViewer()->parameters().limitToFileRange);
}

TEST_F(AddTokenizerWidgetTest, TheFormOffersTheProcessorsAndMethodsInOrder) {
    AddTokenizerWidget& w = open();
    w.addToken();
    QCoreApplication::processEvents();
    const auto texts = [](QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    };
    std::vector<QStringList> boxes;
    for (QComboBox* box : w.findChildren<QComboBox*>()) boxes.push_back(texts(box));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], QStringList({"Regexp Matcher", "String Splitter", "Regexp Splitter"}));
    EXPECT_EQ(boxes[1], QStringList({"Auto (default)", "Line", "Chunked", "Full file"}));
    EXPECT_FALSE(w.saveButton());
    // Each processor's entry shows its own badge in front of its title, not only the chosen one.
    QComboBox* processors = w.findChildren<QComboBox*>().front();
    std::vector<QImage> badges;
    for (int i = 0; i < processors->count(); ++i) {
        SCOPED_TRACE(processors->itemText(i).toStdString());
        ASSERT_FALSE(processors->itemIcon(i).isNull());
        badges.push_back(processors->itemIcon(i).pixmap(QSize(20, 20)).toImage());
        for (std::size_t j = 0; j + 1 < badges.size(); ++j) EXPECT_NE(badges[j], badges.back());
    }

    // Switching from a matcher with a pattern to the string splitter: one empty item, invalid, Save off.
    w.chooseProcessor("regexp_matcher");
    type("Regular Expression", "\\d+");
    w.chooseProcessor("string_splitter");
    ASSERT_TRUE(field("Item 1"));
    EXPECT_EQ(field("Item 1")->text(), "");
    EXPECT_FALSE(w.tokenEditingManager()->isValid());
    EXPECT_FALSE(w.saveButton()->isEnabled());
}

TEST_F(AddTokenizerWidgetTest, ASelectionInOneListClearsTheOther) {
    m_holder->saveCustomTokenizer(customTokenizer("mine", "string_splitter", {{"splitters", {","}}}));
    AddTokenizerWidget& w = open();
    w.defaultList()->handleTapDown(0);
    EXPECT_EQ(w.selectedTokenizerRecord(), m_holder->state().defaultTokenizers[0]);
    EXPECT_EQ(w.defaultList()->selectedIndex(), 0);
    w.customList()->handleTapDown(0);
    EXPECT_EQ(w.selectedTokenizerRecord()->tokenKey, "mine");
    EXPECT_EQ(w.defaultList()->selectedIndex(), -1);
    EXPECT_EQ(w.customList()->selectedIndex(), 0);
    w.confirmSelection();
    EXPECT_EQ(m_holder->getSelectedTokenizerKeyForFile(m_file), "mine");
}

TEST_F(AddTokenizerWidgetTest, ParameterEditorsPerType) {
    TokenizerProcessorsRegistry registry;
    TokenEditingManager manager;
    manager.selectProcessor(registry.tokenizerRegistryEntries().find("string_splitter"));
    int changes = 0;
    manager.setOnParamChange([&](const QString&) { ++changes; });
    TokenParameterWidgetFactory factory(themeManager());
    std::unique_ptr<QWidget> form(factory.create(manager));
    form->show();

    // The list editor: one empty item at first, the last item cannot go, items store the whole list.
    auto lines = [&] { return form->findChildren<QLineEdit*>(); };
    ASSERT_EQ(lines().size(), 1u);
    QTest::keyClicks(lines()[0], ",");
    EXPECT_EQ(manager.params()["splitters"], Json::array({","}));
    EXPECT_TRUE(manager.isValid());

    // Bool: the check box stores what it shows.
    auto* box = form->findChild<ZvCheckbox*>();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->value());
    box->click();
    EXPECT_EQ(manager.params()["isMultiline"], true);
    EXPECT_FALSE(box->toolTip().isEmpty());
    EXPECT_GE(changes, 2);

    // Numbers: an error text while the text does not parse; a field without description has no tooltip.
    for (const auto& [attribute, good, bad] :
         {std::tuple{makeAttribute<int64_t>("n", "Count", std::nullopt, false), "12", "1x"},
          std::tuple{makeAttribute<double>("d", "Ratio", QString("**bold** help"), false), "0.5", "x"}}) {
        std::unique_ptr<QWidget> editor(factory.buildWidgetForParam(manager, attribute));
        editor->show();
        auto* line = editor->findChild<QLineEdit*>();
        QTest::keyClicks(line, good);
        EXPECT_EQ(manager.getParamValue(attribute.key)->dump(), attribute.type == ParamType::integer ? "12" : "0.5");
        line->clear();
        QTest::keyClicks(line, bad);
        const auto labels = editor->findChildren<QLabel*>();
        const bool errorShown = std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
            return l->isVisible() && l->text() == "Invalid " + toString(attribute.type);
        });
        EXPECT_TRUE(errorShown);
        EXPECT_FALSE(manager.isValid());
        EXPECT_EQ(editor->toolTip().isEmpty(), !attribute.description);
        if (attribute.description) {
            EXPECT_TRUE(editor->toolTip().contains("<b>bold</b>"));
        }
    }
}

TEST_F(AddTokenizerWidgetTest, TheListEditorKeepsItsLastItem) {
    TokenizerProcessorsRegistry registry;
    TokenEditingManager manager;
    manager.selectProcessor(registry.tokenizerRegistryEntries().find("string_splitter"));
    TokenParameterWidgetFactory factory(themeManager());
    std::unique_ptr<QWidget> form(factory.create(manager));
    form->show();
    auto buttons = [&] { return form->findChildren<ZvIconButton*>(); };
    // [add, delete item 1]
    ASSERT_EQ(buttons().size(), 2u);
    buttons()[1]->click();
    flushDeletes();
    EXPECT_EQ(form->findChildren<QLineEdit*>().size(), 1u);
    buttons()[0]->click();
    flushDeletes();
    EXPECT_EQ(manager.params()["splitters"], Json::array({"", ""}));
    EXPECT_FALSE(manager.isValid());
}

// The row that carries the context menu of list item `index`.
QWidget* row(SelectableItems<AddTokenizerWidget::Record>* list, int index) {
    QWidget* frame = list ? list->itemWidget(index) : nullptr;
    return frame ? frame->findChild<HoverDetailsMenuItem*>() : nullptr;
}

void rightPress(QWidget* target) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier, QPointingDevice::primaryPointingDevice());
    QApplication::sendEvent(target, &press);
}

QStringList entries(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text() + (a->isEnabled() ? "" : " (off)");
    return texts;
}

QAction* entry(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
    }
    return nullptr;
}

// The custom section's header holds the add button, which opens an empty form.
TEST_F(AddTokenizerWidgetTest, TheCustomHeaderAddButtonStartsANewTokenizer) {
    AddTokenizerWidget& w = open();
    auto* add = qobject_cast<ZvIconButton*>(w.addCustomButton());
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->params().tooltip, "Add Custom Widget");
    EXPECT_EQ(add->params().size, 20);
    EXPECT_EQ(add->params().icon, editor_icons::add);
    QCoreApplication::processEvents();
    EXPECT_TRUE(add->isVisibleTo(&w));
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return w.isEditorMode(); }));
    EXPECT_EQ(w.tokenEditingManager()->selectedTokenizerProcessor(), nullptr);
    EXPECT_EQ(field("Tokenizer Name")->text(), "");
}

// A right click on a row selects it and opens its menu, which survives the lists' rebuild; each entry does what it
// says, "Remove" at once and for good.
TEST_F(AddTokenizerWidgetTest, RowMenusOfferTheirEntriesAndRunThem) {
    m_holder->saveCustomTokenizer(customTokenizer("mine", "string_splitter", {{"splitters", {","}}}));
    struct Case {
        const char* name;
        bool custom;
        QString title;  // of the row (built-in) or none (the custom one)
        QStringList entries;
        QString chosen;
        std::function<void(AddTokenizerWidget&)> check;
    };
    const std::vector<Case> cases = {
        {"built-in",
         false,
         "Numbers",
         {"Clone"},
         "Clone",
         [this](AddTokenizerWidget& w) {
             ASSERT_TRUE(w.isEditorMode());
             EXPECT_EQ(field("Tokenizer Name")->text(), "Copy of Numbers");
         }},
        {"the fake processor", false, "Full File", {"Clone (off)"}, "", nullptr},
        {"custom, add",
         true,
         "",
         {"Add", "Edit", "Remove"},
         "Add",
         [](AddTokenizerWidget& w) {
             ASSERT_TRUE(w.isEditorMode());
             EXPECT_EQ(w.tokenEditingManager()->selectedTokenizerProcessor(), nullptr);
         }},
        {"custom, edit",
         true,
         "",
         {"Add", "Edit", "Remove"},
         "Edit",
         [this](AddTokenizerWidget& w) {
             ASSERT_TRUE(w.isEditorMode());
             ASSERT_TRUE(w.tokenEditingManager()->editedRecord());
             EXPECT_EQ(w.tokenEditingManager()->editedRecord()->tokenKey, "mine");
         }},
        {"custom, remove",
         true,
         "",
         {"Add", "Edit", "Remove"},
         "Remove",
         [this](AddTokenizerWidget& w) {
             EXPECT_FALSE(m_holder->getTokenizer("mine"));
             EXPECT_TRUE(written()->at("customTokenizers").empty());
             EXPECT_FALSE(w.selectedTokenizerRecord());
             EXPECT_FALSE(w.customList());  // "No tokenizers"
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddTokenizerWidget& w = open();
        SelectableItems<AddTokenizerWidget::Record>* list = c.custom ? w.customList() : w.defaultList();
        ASSERT_NE(list, nullptr);
        int index = 0;
        if (!c.custom) {
            while (index < int(list->items().size()) && list->items()[index]->title != c.title) ++index;
            ASSERT_LT(index, int(list->items().size()));
        }
        const AddTokenizerWidget::Record record = list->items()[index];
        QWidget* target = row(list, index);
        ASSERT_NE(target, nullptr);
        rightPress(target);
        // The selection rebuilds the lists; the menu stays open over them.
        QTest::qWait(50);
        flushDeletes();
        QPointer<QMenu> menu = w.rowMenu();
        ASSERT_TRUE(menu);
        EXPECT_TRUE(waitUntil([&] { return menu && menu->isVisible(); }));
        EXPECT_EQ(w.selectedTokenizerRecord(), record);
        EXPECT_EQ(entries(menu), c.entries);
        if (!c.chosen.isEmpty()) {
            QAction* action = entry(menu, c.chosen);
            ASSERT_NE(action, nullptr);
            action->trigger();
            QCoreApplication::processEvents();
            flushDeletes();
            c.check(w);
        }
        if (menu) menu->close();
        m_widget.reset();
    }
}

// The preview shows the file from its first byte, not from wherever the main viewer was.
TEST_F(AddTokenizerWidgetTest, ThePreviewShowsTheStartOfTheFile) {
    QByteArray content;
    for (int i = 0; i < 500; ++i) content += "line " + QByteArray::number(i) + " of the viewed file\n";
    m_file = addFile("long.txt", content)->path;
    AddTokenizerWidget& w = open();
    ASSERT_TRUE(w.previewViewer());
    EXPECT_EQ(w.previewViewer()->parameters().limitToFileRange, FileRange(0, 8192));
    auto sample = w.readPreviewSampleText();
    ASSERT_TRUE(waitUntil([&] { return sample.isFinished(); }));
    EXPECT_TRUE(sample.result().startsWith("line 0 of the viewed file\nline 1 "));
    EXPECT_LE(sample.result().toUtf8().size(), 8192);
}

// Closing the screen while the assistant's sample is still being read: the read's answer is dropped, so its future
// ends cancelled, without a text, and nothing it finishes later reaches the closed screen.
TEST_F(AddTokenizerWidgetTest, ASampleStillBeingReadWhenTheScreenClosesIsDropped) {
    // Read whole and decoded (the sample has no range): long enough to be under way when the screen goes.
    writeFile(m_sample, QByteArray(16 << 20, 'a'));
    QFuture<QString> sample = open(false).readPreviewSampleText();
    m_widget.reset();
    ASSERT_TRUE(waitUntil([&] { return sample.isFinished(); }));
    EXPECT_TRUE(sample.isCanceled());
    EXPECT_EQ(sample.resultCount(), 0);
}

}  // namespace
}  // namespace mivra::test
