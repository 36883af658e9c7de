// The assistant panel inside the editor against a loopback HTTP server: every kind of answer ends in a clear state
// and an enabled form.
#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "support/loopback_http_server.h"
#include "ui/tokenizer/editor/editor_status_banner.h"
#include "ui/tokenizer/editor/tokenizer_ai_assistant.h"

namespace mivra::test {
namespace {

// Takes the assistant panel of a live editor widget through whole exchanges. ask() sets the
// server's answer, fills in the prompt, sends it and turns the event loop until the panel stops
// loading; the test then looks at the banner, the form and the selected tokenizer. panel() opens
// the widget and enters editor mode where needed, so several ask() calls can run one after another
// on the same widget and build on the state the last one left.
class TokenizerAiAssistantTest : public EditorFixture {
protected:
    void SetUp() override {
        // open() reads this address, so a test may still replace it after SetUp(), as long as it
        // does so before the first panel() call.
        m_askAiUri = QUrl(m_server.baseUrl() + "/askAI");
        EditorFixture::SetUp();
    }
    TokenizerAiAssistant& panel() {
        if (!m_widget) open();
        if (!m_widget->isEditorMode()) m_widget->addToken();
        return *m_widget->assistant();
    }
    // Sends the prompt and waits for the answer to be handled.
    TokenizerAiAssistant& ask(int status, const std::string& body) {
        m_server.answer(status, body);
        TokenizerAiAssistant& p = panel();
        p.promptField()->setPlainText("split into numbers");
        p.sendAiRequest();
        // Checked right after sending, before the event loop turns: the panel must lock its prompt
        // at once and not when the answer comes in.
        EXPECT_TRUE(p.isLoading());
        EXPECT_FALSE(p.promptField()->isEnabled());
        // Ten seconds is well above the assistant's own limit of 1.5 seconds, so a silent server
        // ends in the assistant's timeout and not in this one.
        EXPECT_TRUE(waitUntil([&] { return !m_widget->assistant()->isLoading(); }, 10000));
        QCoreApplication::processEvents();
        // Looks the panel up again, so the result does not depend on the one from before the
        // answer still being in place.
        return *m_widget->assistant();
    }
    static std::string bannerText(TokenizerAiAssistant& p) {
        // A panel without a banner gives "", which is how tests check that nothing was reported.
        return p.banner() ? p.banner()->text().toStdString() : "";
    }

    LoopbackHttpServer m_server;
};

TEST_F(TokenizerAiAssistantTest, AGoodAnswerFillsTheFormAndRunsTheTest) {
    TokenizerAiAssistant& p = ask(200, R"({"tokenizerRecord":{"title":"Words","description":"w",
        "tokenizerProcKey":"regexp_matcher","params":{"matchPattern":"[a-z]+","isCaseSensitive":true}}})");
    EXPECT_EQ(bannerText(p), "");
    EXPECT_TRUE(p.promptField()->isEnabled());
    ASSERT_TRUE(m_widget->isEditorMode());
    EXPECT_EQ(m_widget->tokenEditingManager()->name(), "Words");
    // The suggestion matches no known tokenizer, so it fills a new form and leaves nothing
    // selected.
    EXPECT_FALSE(m_widget->selectedTokenizerRecord());
    // Nobody starts the test by hand here: Save becoming enabled shows that filling the form
    // scheduled it and that the pattern passed.
    ASSERT_TRUE(waitForSave());
    EXPECT_EQ(m_server.requests().size(), 1u);
}

// A record equal by what it does to a built-in selects that built-in; a named existing tokenizer wins over
// everything else in the answer.
TEST_F(TokenizerAiAssistantTest, FoundAnswersSelectTheExistingTokenizer) {
    const auto commas = builtIn("Comma separated");
    // The suggested title "Commas" differs from "Comma separated", so the match can come only from
    // the processor and the parameters.
    Json params = commas->params;
    params["isMultiline"] = false;  // absent and false run alike
    TokenizerAiAssistant& p = ask(
        200,
        Json{{"tokenizerRecord",
              {{"title", "Commas"}, {"tokenizerProcKey", commas->tokenizerProcKey.toStdString()}, {"params", params}}}}
            .dump());
    EXPECT_EQ(m_widget->selectedTokenizerRecord(), commas);
    EXPECT_EQ(bannerText(p), "An existing tokenizer matching your request was found: \"Comma separated\"");

    const auto numbers = builtIn("Numbers");
    // The answer carries three things at once: a known key, a new record and a request for hints.
    // The name check below shows that the record titled "x" never reached the form.
    ask(200, Json{{"existingTokenizer", {{"tokenKey", numbers->tokenKey.toStdString()}}},
                  {"tokenizerRecord",
                   {{"title", "x"}, {"tokenizerProcKey", "regexp_matcher"}, {"params", {{"matchPattern", "y"}}}}},
                  {"hintsNeeded", {{"reason", "more"}}}}
                 .dump());
    EXPECT_TRUE(p.existingTokenizerFound());
    EXPECT_EQ(m_widget->selectedTokenizerRecord(), numbers);
    EXPECT_NE(m_widget->tokenEditingManager()->name(), "x");
    EXPECT_EQ(bannerText(p), "An existing tokenizer matching your request was found: \"Numbers\"");
    auto buttons = p.banner()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1u);
    // The banner's button finishes the job in one click: it assigns the tokenizer to the viewed
    // file and closes the editor, which onClose counts in m_closed.
    buttons[0]->click();
    EXPECT_EQ(m_holder->getSelectedTokenizerKeyForFile(m_file), numbers->tokenKey);
    EXPECT_EQ(m_closed, 1);
}

TEST_F(TokenizerAiAssistantTest, UnusableAnswersEndInAClearMessageAndAnEnabledForm) {
    struct Case {
        int status;
        std::string body;
        std::string banner;  // its start
    };
    // The failure text is built from what the server gives. Status 429 keeps the number and adds
    // statusText; status 503 has an error text, which replaces the number and gets a capital
    // letter and a full stop. The last three rows are well-formed answers that cannot be used: an
    // unknown key, an unknown processor and a number where a text is needed.
    const std::vector<Case> cases = {
        {200, "not json", "No usable answer came from the tokenizer assistant: "},
        {500, "", "The tokenizer assistant could not answer the request (status 500)."},
        {429, R"({"statusText":"Too Many Requests"})",
         "The tokenizer assistant could not answer the request (status 429). Too Many Requests."},
        {503, R"({"error":"the model is overloaded"})",
         "The tokenizer assistant could not answer the request: The model is overloaded."},
        {200, R"({"existingTokenizer":{"tokenKey":"gone"}})", "Tokenizer with key \"gone\" was not found"},
        {200, R"({"tokenizerRecord":{"title":"t","tokenizerProcKey":"nope","params":{}}})",
         "Unsupported operation: Unknown tokenizer processor: nope"},
        {200, R"({"tokenizerRecord":{"title":"t","tokenizerProcKey":"regexp_matcher","params":{"matchPattern":1}}})",
         "The suggested parameter \"matchPattern\" is not of type ParamType.string"},
    };
    // The cases share one widget, so each also shows that the panel recovers from the failure
    // before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TokenizerAiAssistant& p = ask(c.status, c.body);
        // Compares just the start, because the message for "not json" goes on with details after
        // the colon.
        EXPECT_EQ(bannerText(p).substr(0, c.banner.size()), c.banner);
        EXPECT_EQ(p.banner()->kind(), EditorStatusBanner::Kind::error);
        EXPECT_TRUE(p.promptField()->isEnabled());
    }
}

TEST_F(TokenizerAiAssistantTest, AServerThatNeverAnswersEndsInAnError) {
    m_server.stayQuiet();
    TokenizerAiAssistant& p = ask(200, "");
    // The 1.5 seconds in the text is the fixture's assistantTimeout of 1500 ms.
    EXPECT_EQ(bannerText(p), "The tokenizer assistant did not answer within 1.5 seconds. Try again later.");
    EXPECT_TRUE(p.promptField()->isEnabled());
}

// A build without the assistant's address: the section says so and offers nothing to send.
TEST_F(TokenizerAiAssistantTest, WithoutAnAddressThereIsNoAssistantToAsk) {
    m_askAiUri = QUrl();
    TokenizerAiAssistant& p = panel();
    // The section has to be expanded first, as isVisible() is false for a widget inside a hidden
    // parent.
    p.setExpanded(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(p.isAvailable());
    ASSERT_TRUE(p.unavailableNotice());
    EXPECT_TRUE(p.unavailableNotice()->isVisible());
    EXPECT_EQ(qobject_cast<EditorStatusBanner*>(p.unavailableNotice())->text(),
              "This build has no tokenizer assistant.");
    EXPECT_FALSE(p.promptField()->isVisible());
    EXPECT_EQ(p.sendButton(), nullptr);
    p.promptField()->setPlainText("split into numbers");
    // Even without a button the method can be called, and it must then neither start loading nor
    // send anything.
    p.sendAiRequest();
    EXPECT_FALSE(p.isLoading());
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(TokenizerAiAssistantTest, HintsAskingForExamplesTurnTokenSamplesOn) {
    TokenizerAiAssistant& p = ask(200, R"({"hintsNeeded":{"tokenExamples":"yes","reason":"Show me two tokens"}})");
    EXPECT_TRUE(p.includeTokenExamples());
    // Turning token samples on brings one empty field along, ready to be filled.
    EXPECT_EQ(p.tokenSampleFields().size(), 1u);
    EXPECT_EQ(bannerText(p), "Show me two tokens");
    EXPECT_EQ(p.banner()->kind(), EditorStatusBanner::Kind::info);

    // What goes out: the sample unchanged (blank kept), token samples trimmed, empty ones left out.
    p.setIncludeSampleSource(true);
    // The sample text arrives some time after the option is switched on, so it has to be waited
    // for before it is overwritten.
    ASSERT_TRUE(waitUntil([&] { return p.sampleFromPreview(); }));
    EXPECT_TRUE(p.sampleField()->toPlainText().startsWith("alpha, beta 12"));
    p.sampleField()->setPlainText("  ");
    p.tokenSampleFields()[0]->setPlainText("  12 ");
    // This second field stays empty and must be missing from the request: "  12 " and "" go out as
    // ["12"].
    p.addTokenSample();
    ask(200, "{}");
    const Json sent = Json::parse(m_server.requests().back().body);
    EXPECT_EQ(sent["sampleSource"], "  ");
    EXPECT_EQ(sent["tokenExamples"], Json::array({"12"}));
    // Asks for more fields than the limit allows; the extra calls must add nothing.
    for (int i = 0; i < 3; ++i) p.addTokenSample();
    EXPECT_EQ(p.tokenSampleFields().size(), size_t(TokenizerAiAssistant::kMaxTokenSamples));
    // Switching the sample off also discards the text typed over it, so switching it on again
    // would not start from the blanks.
    p.setIncludeSampleSource(false);
    EXPECT_FALSE(p.sampleFromPreview());
    EXPECT_EQ(p.sampleField()->toPlainText(), "");
}

TEST_F(TokenizerAiAssistantTest, ClosingTheEditorWhileARequestRunsDropsTheAnswer) {
    m_server.stayQuiet();
    TokenizerAiAssistant& p = panel();
    p.promptField()->setPlainText("anything");
    p.sendAiRequest();
    // Destroys the panel with its request still open, so p must not be used from here on. The wait
    // that follows gives a late callback the chance to run; the test passes if nothing touches the
    // destroyed panel and crashes.
    m_widget.reset();
    QTest::qWait(200);
    SUCCEED();
}

}  // namespace
}  // namespace mivra::test
