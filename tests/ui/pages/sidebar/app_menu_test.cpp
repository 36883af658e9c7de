// The application menu's feedback entries: each is there only when its address is configured.
#include "ui/pages/sidebar/app_menu.h"

#include <gtest/gtest.h>

#include <QMenu>

#include "providers/app_providers.h"

namespace mivra {
namespace {

// Builds the menu once for each combination of support address and feedback page, then compares
// the texts of its entries in order. The same helper reads the top level and the feedback submenu,
// which is reached through the action that carries it.
QStringList texts(const QMenu* menu) {
    QStringList all;
    for (const QAction* a : menu->actions()) all << a->text();
    return all;
}

TEST(AppMenuTest, FeedbackEntriesOnlyWithTheirAddress) {
    struct Case {
        const char* email;
        const char* page;
        QStringList feedback;  // empty: no feedback submenu at all
    };
    // Each address decides its own entry, so both, one and none are covered. The last page is two
    // spaces, which must count as not configured.
    const std::vector<Case> cases = {
        {"support@example.com", "https://example.com/feedback", {"Email", "GitHub"}},
        {"support@example.com", "", {"Email"}},
        {"", "https://example.com/feedback", {"GitHub"}},
        {"", "  ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.email) + " | " + c.page);
        AppMenuParams params;
        params.supportEmail = c.email;
        params.feedbackPageUrl = c.page;
        QWidget context;
        QMenu menu;
        buildAppMenu(uiContext(), &menu, params, &context);
        const QStringList entries = texts(&menu);
        // One text per action, so this index also finds the action in menu.actions() below.
        const qsizetype at = entries.indexOf("Report Issue / Provide Feedback");
        if (c.feedback.isEmpty()) {
            EXPECT_EQ(at, -1);
            // The whole list is compared, so an extra entry would fail here too.
            EXPECT_EQ(entries, QStringList({"Settings", "Tokenizers", "Diagnostic", "About", "Exit"}));
            continue;
        }
        ASSERT_NE(at, -1);
        QMenu* feedback = menu.actions()[at]->menu();
        ASSERT_NE(feedback, nullptr);
        EXPECT_EQ(texts(feedback), c.feedback);
    }
}

}  // namespace
}  // namespace mivra
