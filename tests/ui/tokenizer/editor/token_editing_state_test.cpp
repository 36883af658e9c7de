// The editing state of the tokenizer editor: validation, the automatic test after the last change and the Save rule,
// with the test itself stood in by promises the test ends by hand.
#include <gtest/gtest.h>

#include <QPromise>
#include <QTest>

#include "base/regex/regexp.h"
#include "support/test_support.h"
#include "ui/tokenizer/editor/token_editing_manager.h"
#include "ui/tokenizer/editor/tokenizer_auto_test.h"

namespace mivra::test {
namespace {

// Drives a TokenEditingManager and a TokenizerAutoTest without a widget. The runTest callback
// stores the record it is given and returns the future of a new promise, so m_records[i] and
// m_pending[i] belong to the same run, and pass(i) or fail(i) settles that run at the moment the
// test picks, in whatever order. The usual path is to change the manager, report the change with
// formChanged(), and call performAutoTest() to start the run without waiting for the timer.
class TokenEditingStateTest : public ::testing::Test {
protected:
    TokenEditingStateTest()
        : m_test({.runTest =
                      [this](const TokenizerRecordDto& record) {
                          m_records.push_back(record);
                          // The promise has to be kept: a QPromise destroyed before it finishes
                          // cancels its future, and the run would end without the outcome the test
                          // wants to give it.
                          m_pending.push_back(std::make_shared<QPromise<void>>());
                          m_pending.back()->start();
                          return m_pending.back()->future();
                      },
                  .clearPreview = [this] { ++m_cleared; }}) {
        // m_manager is declared before m_test and is therefore destroyed after it, so this pointer
        // stays valid for as long as m_test lives.
        m_test.setManager(&m_manager);
    }
    const RegistryEntry* entry(const char* key) { return m_registry.tokenizerRegistryEntries().find(key); }
    void matcher(const char* pattern) {
        // The processor comes first because the parameter belongs to it. The name stays unset and
        // formChanged() is left to the caller, which lets SaveRule check those steps one at a
        // time.
        m_manager.selectProcessor(entry("regexp_matcher"));
        m_manager.setParamValue("matchPattern", pattern);
    }
    void pass(size_t i) {
        m_pending[i]->finish();
        // Turns the event loop so that an outcome delivered through posted events has arrived
        // before the caller checks it.
        QCoreApplication::processEvents();
    }
    void fail(size_t i, std::exception_ptr error) {
        // The exception must be set before finish(), as a finished future takes no more results or
        // errors.
        m_pending[i]->setException(error);
        m_pending[i]->finish();
        QCoreApplication::processEvents();
    }

    TokenizerProcessorsRegistry m_registry;
    TokenEditingManager m_manager;
    TokenizerAutoTest m_test;
    std::vector<TokenizerRecordDto> m_records;
    std::vector<std::shared_ptr<QPromise<void>>> m_pending;
    int m_cleared = 0;
};

TEST_F(TokenEditingStateTest, ValidatesTheParametersOfTheChosenProcessor) {
    struct Case {
        const char* processor;
        Json params;
        bool valid;
    };
    // A required value fails when it is missing, when it is an empty text or list, and also when
    // one entry of a list is empty: {",", ""} is refused although "," alone would pass.
    const std::vector<Case> cases = {
        {"regexp_matcher", Json::object(), false},
        {"regexp_matcher", {{"matchPattern", ""}}, false},
        {"regexp_matcher", {{"matchPattern", "\\d+"}}, true},
        {"string_splitter", {{"splitters", Json::array()}}, false},
        {"string_splitter", {{"splitters", {","}}}, true},
        {"string_splitter", {{"splitters", {",", ""}}}, false},
        {"regexp_splitter", {{"splitPattern", ";"}}, true},
    };
    for (const Case& c : cases) {
        TokenizerRecordDto record;
        record.tokenizerProcKey = c.processor;
        record.params = c.params;
        auto manager = TokenEditingManager::editTokenRecord(m_registry, record);
        EXPECT_EQ(manager->isValid(), c.valid) << c.processor << " " << c.params.dump();
    }
    TokenizerRecordDto unknown;
    unknown.tokenizerProcKey = "nope";
    // An unknown processor throws on opening, while the bad parameters above still open and are
    // merely reported as invalid.
    EXPECT_THROW(TokenEditingManager::editTokenRecord(m_registry, unknown), Error);
}

TEST_F(TokenEditingStateTest, CloneAndEditCopyTheRecordWithoutItsIcon) {
    TokenizerRecordDto record;
    record.tokenKey = "k1";
    record.tokenizerProcKey = "string_splitter";
    record.title = "Commas";
    record.params = {{"splitters", {","}}};
    record.iconCodePoint = 59087;
    auto clone = TokenEditingManager::cloneTokenRecord(m_registry, record, "Copy of Commas");
    // Changing the clone must not reach the source record, so its params have to be a copy of
    // their own: the clone now holds ";" and the source still ",".
    clone->setParamValue("splitters", Json::array({";"}));
    EXPECT_EQ(record.params["splitters"], Json::array({","}));
    const TokenizerRecordDto saved = clone->buildRecord("new");
    EXPECT_EQ(saved.title, "Copy of Commas");
    EXPECT_FALSE(saved.iconCodePoint);
    // A clone has no edited record, so it counts as new; the edit below keeps hold of the record
    // with key "k1".
    EXPECT_FALSE(clone->editedRecord());
    EXPECT_EQ(TokenEditingManager::editTokenRecord(m_registry, record)->editedRecord()->tokenKey, "k1");
}

TEST_F(TokenEditingStateTest, ANumberThatDoesNotParseKeepsTheOldValueAndInvalidates) {
    m_manager.selectProcessor(entry("regexp_matcher"));
    m_manager.setParamValue("matchPattern", "a");
    // Makes sure the form is valid before the number is typed, so the final check can fail on the
    // number alone.
    ASSERT_TRUE(m_manager.isValid());
    const auto parser = [](const QString& t) -> std::optional<Json> {
        bool ok = false;
        const int v = t.toInt(&ok);
        return ok ? std::optional<Json>(v) : std::nullopt;
    };
    m_manager.setParamText("limit", "12", parser);
    // toInt() rejects "12x", so the parser returns nullopt: the stored value remains 12 from the
    // line before, yet the form turns invalid because the text shown no longer matches it.
    m_manager.setParamText("limit", "12x", parser);
    EXPECT_EQ(*m_manager.getParamValue("limit"), 12);
    EXPECT_FALSE(m_manager.isValid());
}

// What the form shows for a bool is what the saved tokenizer does: a true default is written down when the
// processor is chosen; a missing bool of an opened record stays off, as it runs.
TEST_F(TokenEditingStateTest, BoolsShownAreBoolsSaved) {
    m_manager.selectProcessor(entry("regexp_splitter"));
    EXPECT_TRUE(m_manager.boolValue("dotAll"));
    EXPECT_EQ(m_manager.buildRecord("k").params["dotAll"], true);
    // A bool that does not default to true is left out of the params instead of being written as
    // false.
    EXPECT_FALSE(m_manager.params().contains("unicode"));

    TokenizerRecordDto stored;
    stored.tokenizerProcKey = "regexp_splitter";
    stored.params = {{"splitPattern", ";"}};
    auto edit = TokenEditingManager::editTokenRecord(m_registry, stored);
    EXPECT_FALSE(edit->boolValue("dotAll"));
    // Opening and saving without a change must give back the same params, with no dotAll added on
    // the way.
    EXPECT_EQ(edit->buildRecord("k").params, stored.params);
}

// Save is allowed only for the form as it is now: complete, its last test passed, no test running.
TEST_F(TokenEditingStateTest, SaveRule) {
    EXPECT_FALSE(m_test.canSave());  // nothing chosen
    matcher("\\d+");
    m_test.formChanged();
    EXPECT_FALSE(m_test.canCreate());  // no name
    m_manager.setName("  ");           // spaces are a name
    m_test.formChanged();
    EXPECT_TRUE(m_test.canCreate());
    EXPECT_FALSE(m_test.canSave());  // test pending

    m_test.performAutoTest();
    EXPECT_TRUE(m_test.isTestRunning());
    EXPECT_EQ(m_test.banner().text, "Testing tokenizer...");
    EXPECT_FALSE(m_test.canSave());
    pass(0);
    EXPECT_TRUE(m_test.canSave());
    EXPECT_EQ(m_test.banner().kind, TokenizerAutoTest::BannerKind::none);
    // The record under test carries the fixed key "test" and not the key of a catalog entry.
    EXPECT_EQ(m_records[0].tokenKey, "test");

    // Edited after a pass: the method too, although it schedules no other work.
    m_manager.setProcessingMethod(TokenizerProcessingMethod::lineInflight);
    m_test.formChanged();
    // formChanged() withdraws the earlier pass at once, before the newly scheduled test has even
    // started.
    EXPECT_FALSE(m_test.canSave());
    EXPECT_TRUE(m_test.isScheduled());

    m_test.performAutoTest();
    fail(1, std::make_exception_ptr(RegexError("missing closing parenthesis")));
    EXPECT_FALSE(m_test.canSave());
    EXPECT_EQ(m_test.banner().kind, TokenizerAutoTest::BannerKind::error);
    EXPECT_EQ(m_test.banner().text, "missing closing parenthesis");
    // The failed run cleared the preview once. As the count is exactly 1, the passed run before it
    // did not clear anything.
    EXPECT_EQ(m_cleared, 1);

    // Incomplete: the timer's end only records that nothing passed.
    m_manager.setParamValue("matchPattern", "");
    m_test.performAutoTest();
    // Still two promises, so runTest was not called for the empty pattern.
    EXPECT_EQ(m_pending.size(), 2u);
    EXPECT_FALSE(m_test.testPassed());
}

TEST_F(TokenEditingStateTest, TypingAPatternRunsOneTestHalfASecondAfterTheLastKey) {
    m_manager.selectProcessor(entry("regexp_matcher"));
    m_manager.setName("Digits");
    QString typed;
    // Eight keys with a pause of 60 ms after each, about 480 ms in all, and no test may have
    // started by the end of them.
    for (QChar c : QString("\\d+[a-z]")) {
        typed += c;
        m_manager.setParamValue("matchPattern", typed.toStdString());
        m_test.formChanged();
        QTest::qWait(60);
    }
    EXPECT_TRUE(m_records.empty());
    ASSERT_TRUE(waitUntil([&] { return !m_records.empty(); }, 2000));
    // Waits one more full delay with some margin, so that a second, unwanted test would have had
    // time to show up in m_records.
    QTest::qWait(TokenizerAutoTest::kDelayMs + 100);
    ASSERT_EQ(m_records.size(), 1u);
    EXPECT_EQ(m_records[0].params["matchPattern"], "\\d+[a-z]");
}

// An older test that ends after a newer one started changes nothing; so does a test whose form changed since.
TEST_F(TokenEditingStateTest, OnlyTheLastTestStartedWritesItsOutcome) {
    matcher("a");
    m_manager.setName("A");
    m_test.formChanged();
    // Run 0 is the older and run 1 the newer. Run 1 passes first, then run 0 fails late; neither
    // the permission to save nor testError() may change because of it.
    m_test.performAutoTest();
    m_test.performAutoTest();
    pass(1);
    EXPECT_TRUE(m_test.canSave());
    fail(0, std::make_exception_ptr(RegexError("stale")));
    EXPECT_TRUE(m_test.canSave());
    EXPECT_FALSE(m_test.testError());

    m_test.formChanged();
    m_test.performAutoTest();
    m_test.formChanged();  // while that test runs
    pass(2);
    EXPECT_FALSE(m_test.canSave());
    // The outcome of run 2 is dropped because the form changed under it, but the run itself still
    // counts as ended, so the form does not stay in the testing state.
    EXPECT_FALSE(m_test.isTestRunning());
}

TEST_F(TokenEditingStateTest, AFailedTestShowsThePatternMessageAloneAndOtherErrorsWhole) {
    // Pattern errors are meant for the user's eyes and show their message bare; other exceptions
    // get their type name in front.
    EXPECT_EQ(TokenizerAutoTest::failureMessage(std::make_exception_ptr(RegexLimitError("too complex"))),
              "too complex");
    EXPECT_EQ(TokenizerAutoTest::failureMessage(std::make_exception_ptr(std::runtime_error("boom"))),
              "std::runtime_error: boom");
}

}  // namespace
}  // namespace mivra::test
