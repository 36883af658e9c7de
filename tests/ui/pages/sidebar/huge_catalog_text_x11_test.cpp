// A catalog.json written by hand with a title or a path of megabytes: the real Runner still shows its window and its
// sidebar at once, ends at once on SIGINT, and its log does not take the text in.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

constexpr qsizetype kHugeChars = 10 * 1024 * 1024;

struct HugeTextCase {
    const char* name;
    // The catalog's root entries, given the huge text and a short file's path.
    QByteArray (*children)(const QByteArray& huge, const QByteArray& file);
    // Whether the log is checked for the text: a path the sync reads is logged by the sync's own lines.
    bool logBounded;
};

void PrintTo(const HugeTextCase& c, std::ostream* out) {
    *out << c.name;
}

class HugeCatalogTextX11 : public ::testing::TestWithParam<HugeTextCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.get()) << "needs an X server (scripts/test runs this under Xvfb)";
        ASSERT_TRUE(m_x.waitForWindowManager()) << "needs an EWMH window manager";
    }

    test::TestDisplay m_x;
    test::RunnerProcess m_runner;
};

TEST_P(HugeCatalogTextX11, TheWindowAndItsSidebarComeUpAndSigintEndsRunner) {
    const HugeTextCase& c = GetParam();
    const QString file = m_runner.home() + "/notes.txt";
    ASSERT_TRUE(m_runner.writeFile(file, "alpha\n"));
    const QByteArray huge(kHugeChars, 'x');
    ASSERT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/catalog.json",
                                   R"({"rootCatalogItem":{"type":"label","title":"root","children":[)" +
                                       c.children(huge, file.toUtf8()) + R"(]},"version":"1.0.0"})"));
    ASSERT_TRUE(m_runner.start());
    // The sidebar's rows are made after the window's first frame; a row measures and draws its text there.
    const bool built = test::waitUntil(
        [&] {
            const unsigned long window = m_runner.managedWindow(m_x);
            return window && m_x.isViewable(window) && m_runner.log().contains("desktop_tree_view: build");
        },
        20000);
    ASSERT_TRUE(built) << "no window with the sidebar's rows";
    // A turn of the event loop after the rows: whatever paints or measures them has run once.
    QTest::qWait(500);
    ASSERT_TRUE(m_runner.running());

    QElapsedTimer clock;
    clock.start();
    // Only a free event loop ends on SIGINT.
    EXPECT_EQ(m_runner.stop(), 0);
    // A sanity bound, far above the time the exit takes (a frozen window took more than ten seconds).
    EXPECT_LT(clock.elapsed(), 5000);
    if (c.logBounded) {
        const qint64 logSize = QFileInfo(m_runner.home() + "/xdg_state_home/mivra/app_log.log").size();
        EXPECT_LT(logSize, 1024 * 1024) << "the log took in the text";
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, HugeCatalogTextX11,
                         ::testing::Values(HugeTextCase{"label_title",
                                                        [](const QByteArray& huge, const QByteArray& file) {
                                                            return R"({"type":"label","title":")" + huge +
                                                                   R"(","children":[{"type":"file","path":")" + file +
                                                                   R"("}]})";
                                                        },
                                                        true},
                                           HugeTextCase{"file_path",
                                                        [](const QByteArray& huge, const QByteArray& file) {
                                                            return R"({"type":"file","path":"/tmp/)" + huge +
                                                                   R"("},{"type":"file","path":")" + file + R"("})";
                                                        },
                                                        false}),
                         [](const ::testing::TestParamInfo<HugeTextCase>& instance) {
                             return std::string(instance.param.name);
                         });

}  // namespace
}  // namespace mivra
