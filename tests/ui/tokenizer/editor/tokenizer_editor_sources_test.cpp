// What the editor reads and runs without a view: the preview sample, the trial run of a tokenizer under test, and
// the assistant's comparison of a suggestion with the known tokenizers.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/regex/regexp.h"
#include "base/text/utf8_decoder.h"
#include "support/test_support.h"
#include "sync/tokenization/tokenizer_registry.h"
#include "ui/tokenizer/editor/tokenizer_ai_matching.h"
#include "ui/tokenizer/editor/tokenizer_preview_source.h"

namespace mivra::test {
namespace {

namespace m = tokenizer_ai_matching;

class TokenizerEditorSourcesTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // The failure text of a trial, "" when it passed.
    std::string trial(const Json& params, const QString& path, const char* processor = "regexp_matcher") {
        TokenizerRecordDto record;
        record.tokenKey = "test";
        record.tokenizerProcKey = processor;
        record.params = params;
        try {
            QFuture<void> f =
                TokenizerPreviewSource::tryTokenizer(m_registry, record, path, std::nullopt, WorkPool::tokenOf(m_work));
            EXPECT_TRUE(waitUntil([&] { return f.isFinished(); }, 20000));
            f.waitForFinished();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    QTemporaryDir m_dir;
    TokenizerProcessorsRegistry m_registry;
    WorkPool::Source m_work;
};

TEST_F(TokenizerEditorSourcesTest, SampleTextOfAFileOrOfARange) {
    EXPECT_EQ(TokenizerPreviewSource::readSampleText(m_dir.filePath("missing"), std::nullopt), "");
    const QString small = write("small.txt", "héllo\nworld\n");
    EXPECT_EQ(TokenizerPreviewSource::readSampleText(small, std::nullopt), QString::fromUtf8("héllo\nworld\n"));
    EXPECT_THROW(TokenizerPreviewSource::readSampleText(write("bad.txt", "a\xff"), std::nullopt), utf8::FormatError);

    // A range from the middle of "é" (bytes 1-2) starts at the next character and never ends in half of one.
    EXPECT_EQ(TokenizerPreviewSource::readSampleText(small, FileRange(2, 8)), QString::fromUtf8("llo\nw"));
    EXPECT_EQ(TokenizerPreviewSource::readSampleText(small, FileRange(0, 2)), QString::fromUtf8("h"));
    EXPECT_EQ(TokenizerPreviewSource::readSampleText(small, FileRange(50, 60)), "");
    EXPECT_EQ(TokenizerPreviewSource::previewRange(), FileRange(0, 8192));

    // 16000 units at most, without splitting the pair at the cut.
    const QByteArray emoji = "\xF0\x9F\x98\x80";
    const QString big = write("big.txt", QByteArray(15999, 'a') + emoji + QByteArray(100000, 'b'));
    const QString cut = TokenizerPreviewSource::readSampleText(big, std::nullopt);
    EXPECT_EQ(cut.size(), 15999);
    const QString ranged = TokenizerPreviewSource::readSampleText(big, FileRange(0, 200000));
    EXPECT_EQ(ranged.size(), 15999);
    EXPECT_FALSE(ranged.back().isHighSurrogate());
}

// The trial compiles the pattern and runs it over the previewed text off the UI thread: a pattern that does not
// compile and one too complex for the text are failed tests with their messages, never a frozen program.
TEST_F(TokenizerEditorSourcesTest, TrialRunReportsPatternsThatCannotRun) {
    const QString text = write("t.txt", QByteArray(40, 'a') + "!\n" + "b 12 c\n");
    EXPECT_EQ(trial({{"matchPattern", "\\d+"}}, text), "");
    EXPECT_NE(trial({{"matchPattern", "(a"}}, text), "");
    const std::string limit = trial({{"matchPattern", "(a+)+$"}}, text);
    EXPECT_NE(limit, "");
    EXPECT_EQ(trial({{"matchPattern", "(a|b)"}, {"isMultiline", true}}, text), "");
    EXPECT_NE(trial({{"splitPattern", "(?<"}, {"isMultiline", true}}, text, "regexp_splitter"), "");
    EXPECT_EQ(trial({{"splitters", {" "}}}, text, "string_splitter"), "");
}

TEST_F(TokenizerEditorSourcesTest, ParametersCompareByWhatTheyDoWhenRun) {
    struct Case {
        const char* processor;
        Json a;
        Json b;
        bool equal;
    };
    const std::vector<Case> cases = {
        // A missing bool runs as false, whatever the default the editor proposes.
        {"regexp_splitter", {{"splitPattern", ";"}}, {{"splitPattern", ";"}, {"dotAll", false}}, true},
        {"regexp_splitter", {{"splitPattern", ";"}}, {{"splitPattern", ";"}, {"dotAll", true}}, false},
        {"regexp_matcher", {{"matchPattern", "x"}, {"unicode", "yes"}}, {{"matchPattern", "x"}}, true},
        {"string_splitter", {{"splitters", {",", ";"}}}, {{"splitters", {";", ","}}}, true},
        {"string_splitter", {{"splitters", {","}}, {"extra", 1}}, {{"splitters", {","}}}, false},
        {"regexp_matcher", Json::object(), {{"matchPattern", nullptr}}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m::paramsEqual(m::normalizeParams(m_registry, c.processor, c.a),
                                 m::normalizeParams(m_registry, c.processor, c.b)),
                  c.equal)
            << c.a.dump() << " vs " << c.b.dump();
    }

    TokenizerCatalogDto catalog;
    TokenizerRegistry registry(catalog);
    const auto all = registry.allTokenizers();
    const auto commas = std::find_if(all.begin(), all.end(), [](auto& r) { return r->title == "Comma separated"; });
    ASSERT_NE(commas, all.end());
    Json suggestion = (*commas)->params;
    EXPECT_EQ(m::findExistingTokenizer(m_registry, all, "string_splitter", suggestion), *commas);
    suggestion["isCaseSensitive"] = !(*commas)->params.value("isCaseSensitive", false);
    EXPECT_NE(m::findExistingTokenizer(m_registry, all, "string_splitter", suggestion), *commas);
}

TEST_F(TokenizerEditorSourcesTest, SuggestedParametersOfTheWrongTypeAreRefused) {
    EXPECT_FALSE(m::wrongParameterType(m_registry, "regexp_matcher", {{"matchPattern", "x"}, {"dotAll", true}}));
    EXPECT_TRUE(m::wrongParameterType(m_registry, "regexp_matcher", {{"matchPattern", 5}}));
    EXPECT_TRUE(m::wrongParameterType(m_registry, "regexp_matcher", {{"matchPattern", "x"}, {"dotAll", "true"}}));
    EXPECT_TRUE(m::wrongParameterType(m_registry, "string_splitter", {{"splitters", {1, 2}}}));
}

}  // namespace
}  // namespace mivra::test
