// The main page: the splitter's clamp and where a dragged width goes, Ctrl+F from anywhere on the page, and files
// dropped on it.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>

#include "page_fixture.h"
#include "providers/app_providers.h"
#include "services/view_model/hints_controller.h"
#include "ui/pages/main_page.h"
#include "ui/widgets/shared/overlay.h"

namespace mivra {
namespace {

class MainPageTest : public test::PageFixture {
protected:
    MainPage& page() {
        if (!m_page) {
            m_hints = std::make_unique<HintsControllerNotifier>(*m_settings, *m_shortcuts);
            MainPage::Dependencies deps;
            deps.settings = m_settings.get();
            deps.catalog = &catalog();
            deps.hints = m_hints.get();
            deps.overlays = &overlayNavigator();
            deps.shortcuts = m_shortcuts.get();
            deps.searchPanel = panelDependencies();
            deps.sidebar = [this](OverlayMessageController*, QWidget* parent) {
                m_sidebarField = new QLineEdit(parent);
                return m_sidebarField;
            };
            m_page = std::make_unique<MainPage>(themeManager(), std::move(deps));
            m_page->resize(800, 500);
            m_page->show();
            QCoreApplication::processEvents();
        }
        return *m_page;
    }
    QByteArray generalJson() const {
        QFile f(m_dir.filePath("general.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void mouse(QWidget* target, QEvent::Type type, qreal globalX) {
        const QPointF local(target->width() / 2.0, 10);
        QMouseEvent event(type, local, QPointF(globalX, 10), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }

    std::unique_ptr<HintsControllerNotifier> m_hints;
    std::unique_ptr<MainPage> m_page;
    QLineEdit* m_sidebarField = nullptr;
};

// The hints are part of the main page: an open overlay page covers them, and they are back once it closes.
TEST_F(MainPageTest, HintsAreHiddenUnderAnOpenPage) {
    MainPage& p = page();
    ASSERT_NE(p.hintColumn(), nullptr);
    EXPECT_TRUE(p.hintColumn()->isVisible());
    overlayNavigator().setRoot(&p);
    ASSERT_NE(showOverlayAnywhere(overlayNavigator(), new QLabel("Settings page"), QString("Settings")), nullptr);
    EXPECT_FALSE(p.hintColumn()->isVisible());
    // Hints that change meanwhile stay under the page too.
    m_hints->controller().onDismiss(m_hints->controller().hints.front().id);
    QCoreApplication::processEvents();
    if (p.hintColumn()) {
        EXPECT_FALSE(p.hintColumn()->isVisible());
    }
    overlayNavigator().pop();
    if (p.hintColumn()) {
        EXPECT_TRUE(p.hintColumn()->isVisible());
    }
    overlayNavigator().setRoot(nullptr);
}

// The hint bubbles point into the sidebar: at any width of it they lie inside it, their texts wrapped whole, never
// over the viewer beside it.
TEST_F(MainPageTest, HintBubblesStayInsideTheSidebarAtEveryWidth) {
    MainPage& p = page();
    SplitterHandle* handle = p.splitterHandle();
    qreal x = 300;
    for (const qreal width : {300.0, 150.0, 550.0}) {
        SCOPED_TRACE(width);
        mouse(handle, QEvent::MouseButtonPress, x);
        mouse(handle, QEvent::MouseMove, width);
        mouse(handle, QEvent::MouseButtonRelease, width);
        x = width;
        QCoreApplication::processEvents();
        QWidget* column = p.hintColumn();
        ASSERT_NE(column, nullptr);
        EXPECT_TRUE(p.sidebar()->geometry().contains(column->geometry()))
            << column->geometry().x() << "+" << column->geometry().width() << " in " << p.sidebar()->geometry().x()
            << "+" << p.sidebar()->geometry().width();
        const auto tips = column->findChildren<OverlayTip*>();
        ASSERT_FALSE(tips.isEmpty());
        for (OverlayTip* tip : tips) {
            EXPECT_TRUE(column->rect().contains(tip->geometry()));
            for (QLabel* text : tip->findChildren<QLabel*>())
                EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
        }
    }
}

TEST_F(MainPageTest, TheSplitterStaysWithinItsRangeAndTheWidthIsSavedWithTheNextSave) {
    ASSERT_TRUE(m_settings->writeConfig());
    const QByteArray before = generalJson();
    EXPECT_EQ(page().sidebarWidth(), 300);  // the settings' width, not the page's initial one
    SplitterHandle* handle = page().splitterHandle();
    // Dragged through the handle as the user would: far left, far right, then back a little.
    struct Step {
        qreal dx;
        qreal expected;
    };
    qreal x = 300;
    for (const Step& step : {Step{-1000, 150}, Step{+5000, 800 - 150}, Step{-100, 550}}) {
        SCOPED_TRACE(step.dx);
        mouse(handle, QEvent::MouseButtonPress, x);
        x += step.dx;
        mouse(handle, QEvent::MouseMove, x);
        mouse(handle, QEvent::MouseButtonRelease, x);
        x = step.expected;
        EXPECT_EQ(page().sidebarWidth(), step.expected);
        EXPECT_EQ(handle->geometry().center().x() + 1, int(step.expected));
    }
    EXPECT_EQ(page().sidebar()->geometry().right() + 1 + SplitterHandle::kWidth / 2, 550);
    EXPECT_EQ(page().searchPanel()->geometry().left(), 550 + SplitterHandle::kWidth / 2);

    // Kept in the record in memory; the file changes only with the next save (the process end's at the latest).
    EXPECT_EQ(m_settings->requireValue()->sideBarConfigDto->width, 550);
    EXPECT_EQ(generalJson(), before);
    ASSERT_TRUE(m_settings->writeConfig());
    EXPECT_EQ(nlohmann::ordered_json::parse(generalJson().toStdString())["sideBarConfigDto"]["width"], 550.0);

    // Hidden sidebar: the handle stays at the width and still moves it.
    m_settings->updateConfig([](const SettingsDto& s) {
        SideBarConfigDto::Changes hidden;
        hidden.isShown = false;
        SettingsDto::Changes changes;
        changes.sideBarConfigDto = std::make_shared<SideBarConfigDto>(s.sideBarConfigDto->copyWith(hidden));
        return s.copyWith(changes);
    });
    EXPECT_FALSE(page().sidebar()->isVisible());
    EXPECT_EQ(page().sidebarWidth(), 550);
    EXPECT_EQ(page().searchPanel()->geometry().left(), MainPage::kPadding);
    page().dragSplitter(-50);
    EXPECT_EQ(m_settings->requireValue()->sideBarConfigDto->width, 500);
    EXPECT_EQ(handle->geometry().center().x() + 1, 500);
    // The panel offers the way back.
    ASSERT_TRUE(page().searchPanel()->showSidebarButton());
    page().searchPanel()->showSidebarButton()->click();
    EXPECT_TRUE(m_settings->requireValue()->sideBarConfigDto->isShown);
    EXPECT_TRUE(page().sidebar()->isVisible());
}

TEST_F(MainPageTest, CtrlFFromAnywhereOnThePageFocusesTheSearchBox) {
    page().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page()));
    ASSERT_TRUE(m_sidebarField);
    m_sidebarField->setFocus();
    ASSERT_TRUE(m_sidebarField->hasFocus());
    QTest::keyClick(m_sidebarField, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(page().searchPanel()->searchBox()->hasFocus());
}

TEST_F(MainPageTest, DroppedFilesJoinTheCatalogAndKnownOnesAreNamed) {
    const QString known = file("known.txt", "k\n");
    const QString fresh = file("fresh.txt", "f\n", /*catalogued=*/false);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(known), QUrl::fromLocalFile(fresh)});
    // As a file manager's drag arrives: entering first, then the drop.
    QDragEnterEvent enter(QPoint(400, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&page(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(400, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&page(), &drop);
    EXPECT_TRUE(catalog().getFileCatalogItemDto(fresh));
    OverlayMessageWrapper* wrapper = page().overlayMessageController()->boundTo();
    ASSERT_TRUE(wrapper && wrapper->bubble());
    EXPECT_EQ(wrapper->bubble()->text(), "File(s) already exist: known.txt");
}

}  // namespace
}  // namespace mivra
