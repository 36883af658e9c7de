// The assistant client against a loopback HTTP server: what it sends, and every kind of answer.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include "base/log/logging.h"
#include "support/log_capture.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"
#include "sync/catalog/tokenizer_ai_client.h"

namespace mivra::test {
namespace {

using AiResult = TokenizerAiClient::AiResult;

// Drives the assistant client against a loopback server and compares the sent requests, the parsed
// answers, the error texts and the log with fixed expectations. A test sets the server's answer
// first, then asks; the fixture runs the event loop until the future finishes and hands back the
// result. A failed call arrives as a result holding an exception, not as a throw, so errorText
// turns each result into one string to compare, with "<ok>" for a success. Clients made by the
// fixture share its server, whose request list therefore grows over a test.
std::string errorText(const AiResult& result) {
    if (!result.asError()) return "<ok>";
    try {
        std::rethrow_exception(result.asError()->exception);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<unknown>";
}

class TokenizerAiClientTest : public ::testing::Test {
protected:
    std::unique_ptr<TokenizerAiClient> client(std::chrono::milliseconds timeout = TokenizerAiClient::kDefaultTimeout) {
        return std::make_unique<TokenizerAiClient>(nullptr, QUrl(m_server.baseUrl() + "/askAI"), timeout);
    }
    // The prompt is fixed, since the body checks spell it out. The wait is an EXPECT because
    // GoogleTest's ASSERT macros return without a value and do not compile in a function that
    // returns one.
    AiResult ask(TokenizerAiClient& c, std::optional<QString> version = std::nullopt,
                 std::optional<QString> sample = std::nullopt,
                 std::optional<std::vector<QString>> examples = std::nullopt) {
        QFuture<AiResult> future = c.askAi(version, "split on commas", sample, examples);
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 10000));
        return future.result();
    }
    // Sets the answer before the client exists, so the request cannot meet an earlier one. The
    // client is a local that lives until ask has its result; each call starts with a fresh client.
    AiResult answerWith(int status, const std::string& body) {
        m_server.answer(status, body);
        auto c = client();
        return ask(*c);
    }

    // GoogleTest builds a new fixture for each test, so requests are counted from zero in each.
    LoopbackHttpServer m_server;
};

TEST_F(TokenizerAiClientTest, SendsTheQuestionAsJsonWithItsHeaders) {
    auto c = client();
    m_server.answer(200, "{}");
    ask(*c, QString("1.2.0+7"), QString("a,b"), std::vector<QString>{"a", "b"});
    // Values that are given but empty count as not given: the null version sends no header, and
    // the empty sample and empty list leave their keys out of the body.
    ask(*c, QString(), QString(), std::vector<QString>{});
    ASSERT_EQ(m_server.requests().size(), 2u);

    const auto& full = m_server.requests()[0];
    EXPECT_EQ(full.method, "POST");
    EXPECT_EQ(full.path, "/askAI");
    EXPECT_EQ(full.headers.at("content-type"), "application/json");
    EXPECT_EQ(full.headers.at("x-client-version"), "1.2.0+7");
    // The text is compared whole, so the order of the keys and the absence of spaces are pinned
    // too.
    EXPECT_EQ(full.body, R"({"prompt":"split on commas","sampleSource":"a,b","tokenExamples":["a","b"]})");

    const auto& bare = m_server.requests()[1];
    EXPECT_EQ(bare.headers.count("x-client-version"), 0u);
    EXPECT_EQ(bare.body, R"({"prompt":"split on commas"})");
}

TEST_F(TokenizerAiClientTest, ReadsSuccessfulAnswers) {
    {
        const AiResult r = answerWith(200, "{}");
        ASSERT_TRUE(r.isOk());
        const TokenizerAiResponse& a = r.asOk()->value;
        EXPECT_FALSE(a.tokenizerRecord || a.hintsNeeded || a.existingTokenizer);
    }
    {
        // Optional parts of the wrong shape or missing do not fail the answer: the absent
        // description and key become empty, the params array becomes an empty object, and the null
        // apiVersion is passed over.
        const AiResult r = answerWith(200, R"({"tokenizerRecord":{"title":"Commas","params":[1]},"apiVersion":null})");
        ASSERT_TRUE(r.isOk()) << errorText(r);
        const TokenizerAiRecord& record = *r.asOk()->value.tokenizerRecord;
        EXPECT_EQ(record.toString(), "TokenizerAiRecord(title: Commas, description: , tokenizerProcKey: , params: {})");
    }
    {
        const AiResult r =
            answerWith(200, R"({"tokenizerRecord":{"title":"N","description":"d","tokenizerProcKey":"regexp_matcher",
                 "params":{"matchPattern":"\\d+","isMultiline":true}},"existingTokenizer":{"tokenKey":"_num_match"}})");
        ASSERT_TRUE(r.isOk()) << errorText(r);
        // The keys come back in the order they were sent; sorted keys would put isMultiline first.
        // In the raw string the two backslashes are JSON's escape for one, so the pattern held is
        // \d+ and dump escapes it again.
        EXPECT_EQ(r.asOk()->value.tokenizerRecord->params.dump(), R"({"matchPattern":"\\d+","isMultiline":true})");
        EXPECT_EQ(r.asOk()->value.existingTokenizer->tokenKey, "_num_match");
    }
    struct HintCase {
        const char* body;
        bool tokenExamples;
        std::optional<QString> reason;
    };
    // A "YES" in capitals counts as yes, while "no" and a missing value both give false. An empty
    // hintsNeeded object still yields a hints value, just one without a reason.
    for (const HintCase& c : {HintCase{R"({"hintsNeeded":{"tokenExamples":"YES","reason":"more"}})", true, "more"},
                              HintCase{R"({"hintsNeeded":{"tokenExamples":"no","textSample":"yes"}})", false, {}},
                              HintCase{R"({"hintsNeeded":{}})", false, {}}}) {
        SCOPED_TRACE(c.body);
        const AiResult r = answerWith(200, c.body);
        ASSERT_TRUE(r.isOk()) << errorText(r);
        EXPECT_EQ(r.asOk()->value.hintsNeeded->tokenExamples, c.tokenExamples);
        EXPECT_EQ(r.asOk()->value.hintsNeeded->reason, c.reason);
    }
}

TEST_F(TokenizerAiClientTest, ServerErrorsGiveTheirText) {
    struct Case {
        const char* body;
        const char* text;
    };
    // A string error is the text itself, followed by a non-empty statusText in brackets. With
    // error absent or null, the general text with the status is used and statusText follows a
    // colon. One field of the wrong type discards both: with error 42 the "Internal" is dropped,
    // and with statusText 7 so is "Quota exceeded".
    for (const Case& c :
         {Case{R"({"error":"Quota exceeded","statusText":"Too busy"})", "Quota exceeded (Too busy)"},
          Case{R"({"error":"Quota exceeded","statusText":""})", "Quota exceeded"},
          Case{R"({"statusText":"Internal"})", "askAi call failed with status 500: Internal"},
          Case{R"({"error":42})", "askAi call failed with status 500"},
          Case{R"({"error":42,"statusText":"Internal"})", "askAi call failed with status 500"},
          Case{R"({"error":"Quota exceeded","statusText":7})", "askAi call failed with status 500"},
          Case{R"({"error":null,"statusText":"Internal"})", "askAi call failed with status 500: Internal"},
          Case{"plain text", "askAi call failed with status 500"}}) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(errorText(answerWith(500, c.body)), c.text);
    }
}

TEST_F(TokenizerAiClientTest, UnreadableAnswersAreErrors) {
    struct Case {
        const char* body;
        const char* contains;
    };
    // For "not json" no wording is pinned: find of an empty string gives 0, so only the prefix is
    // checked. The last body is well-formed JSON whose splitPattern has an unclosed group, so the
    // definition is refused while the answer is read.
    for (const Case& c : {Case{"not json", ""}, Case{"[1,2]", "not a JSON object"},
                          Case{R"({"tokenizerRecord":"x"})", "\"tokenizerRecord\" is not an object"},
                          Case{R"({"tokenizerRecord":{"title":5}})", "\"title\" is not a string"},
                          Case{R"({"hintsNeeded":{"reason":[]}})", "\"reason\" is not a string"},
                          Case{R"({"existingTokenizer":{"tokenKey":true}})", "\"tokenKey\" is not a string"},
                          Case{R"({"tokenizerRecord":{"params":{"splitPattern":"(a"}}})", "does not compile"}}) {
        SCOPED_TRACE(c.body);
        const std::string text = errorText(answerWith(200, c.body));
        // rfind with position 0 looks at the start only, so it is a "starts with" test.
        EXPECT_EQ(text.rfind("Failed to call askAi: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    }
}

// An answer may echo the user's sample: no log line at INFO or above carries its text, and a FINE one only cut; a
// failed request is logged by its status and size.
TEST_F(TokenizerAiClientTest, TheLogNamesAnAnswerBySizeNotByItsText) {
    // 19 characters and 4000 more make 4019, far over the 1000 allowed for a line below, so a line
    // with the uncut sample fails at any level.
    const std::string sample = "the user's sample: " + std::string(4000, 'x');
    struct Case {
        int status;
        std::string body;
        const char* warning;  // the start of the WARNING line, none for an answer that is read
    };
    // The first body is valid JSON that echoes the sample beside its error, the second is the bare
    // sample. The third has status 200 but its string is never closed, so reading it fails, and
    // that must not log a WARNING.
    for (const Case& c :
         {Case{500, R"({"error":"Quota exceeded","echo":")" + sample + R"("})", "askAi() request failed: status 500"},
          Case{502, sample, "askAi() request failed: status 502"},
          Case{200, R"({"tokenizerRecord":")" + sample, nullptr}}) {
        SCOPED_TRACE(c.status);
        LogCapture log("tokenizer_ai_client");
        // FINE lines have to be let through for their length to be checked. The level goes back to
        // INFO before the checks, so later cases and tests do not run with it open.
        logging::setRootLevel(Level::ALL);
        answerWith(c.status, c.body);
        logging::setRootLevel(Level::INFO);
        bool warned = false;
        for (const LogRecord& r : log.records()) {
            // The sample could slip out through the message or through the attached error, so both
            // are searched as one text.
            const std::string all = r.message + " " + r.error.value_or("");
            if (r.level.value >= Level::INFO.value) {
                EXPECT_EQ(all.find("user's sample"), std::string::npos) << r.level.name << ": " << all.substr(0, 200);
            }
            EXPECT_LT(all.size(), 1000u) << r.level.name << ": " << all.substr(0, 200);
            if (c.warning && r.level.value == Level::WARNING.value) {
                EXPECT_EQ(r.message.rfind(c.warning, 0), 0u) << r.message;
                // For the 502 case this is "4019 bytes", the size of the body as sent.
                EXPECT_NE(r.message.find(std::to_string(c.body.size()) + " bytes"), std::string::npos) << r.message;
                warned = true;
            }
        }
        EXPECT_EQ(warned, c.warning != nullptr);
    }
}

TEST_F(TokenizerAiClientTest, TimeOutRefusedAddressAndDisposeEndWithAnError) {
    // The limit covers the whole exchange: a server that keeps sending a byte now and then is cut off as well.
    for (bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "server never answers" : "server answers too slowly");
        // A server of its own for each pass, so the count of one request below also shows that a
        // timed-out question is not sent again.
        LoopbackHttpServer server;
        if (quiet)
            server.stayQuiet();
        else
            server.trickle();
        TokenizerAiClient slow(nullptr, QUrl(server.baseUrl() + "/askAI"), std::chrono::milliseconds(200));
        EXPECT_EQ(errorText(ask(slow)), "Failed to call askAi: no answer within 200 ms");
        EXPECT_EQ(server.requests().size(), 1u);
    }

    m_server.stayQuiet();
    auto pending = client();
    QFuture<AiResult> future = pending->askAi(std::nullopt, "q", std::nullopt, std::nullopt);
    // Waits until the server holds the request, so that dispose meets an exchange under way and
    // not one still to be sent.
    ASSERT_TRUE(waitUntil([&] { return m_server.requests().size() == 1; }));
    pending->dispose();
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }));
    EXPECT_EQ(errorText(future.result()).rfind("Failed to call askAi: ", 0), 0u);

    // A plain http address on another host is turned down with a text of its own.
    TokenizerAiClient remote(nullptr, QUrl("http://example.com/askAI"));
    EXPECT_EQ(errorText(ask(remote)).rfind("Failed to call askAi: no tokenizer assistant address", 0), 0u);
    // The one request is that of the disposed client; neither dispose nor the refused client added
    // another.
    EXPECT_EQ(m_server.requests().size(), 1u);
}

}  // namespace
}  // namespace mivra::test
