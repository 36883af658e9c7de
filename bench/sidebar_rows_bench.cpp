// The sidebar over a catalog of 1,000 files, in its card as on the main page: the rows made when it comes up (just
// after the window's first frame) and again after a change of the tree's structure (a file added, which gives every row
// a new node). For each: the time until every row is made, and the longest turn of the event loop meanwhile (a stall),
// as the UI thread's CPU time (what a busy machine cannot inflate) with the wall time beside it.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/config/config_helper.h"
#include "bench_support.h"
#include "services/view_model/general_config_vm.h"
#include "services/view_model/source_catalog_vm.h"
#include "ui/pages/sidebar/source_catalog_widget.h"
#include "ui/pages/sidebar_card.h"
#include "ui/themes/icon_font.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/desktop_tree_view.h"
#include "ui/widgets/shared/overlay.h"

using namespace mivra;

namespace {

constexpr int kFiles = 1000;
constexpr double kStallGoalMs = 50;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

// Turns the event loop until the tree has made every row; the longest stall includes `start` itself.
void report(const char* what, const std::function<void()>& start) {
    const auto begin = bench::Clock::now();
    double longestCpu = 0, longestWall = 0;
    // One turn of the event loop: `start`, then each pass over the events that are waiting.
    const auto turn = [&](const std::function<void()>& work) {
        const auto wall = bench::Clock::now();
        const double cpu = threadCpuMs();
        work();
        longestCpu = std::max(longestCpu, threadCpuMs() - cpu);
        longestWall = std::max(longestWall, 1e3 * std::chrono::duration<double>(bench::Clock::now() - wall).count());
    };
    turn(start);
    DesktopTreeView* tree = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!tree) tree = w->findChild<DesktopTreeView*>();
    while (tree && tree->rowsPending()) turn([] { QApplication::processEvents(); });
    turn([] { QApplication::processEvents(); });
    const double allMs = 1e3 * std::chrono::duration<double>(bench::Clock::now() - begin).count();
    double load = 0;
    getloadavg(&load, 1);
    std::printf(
        "%s: every row made in %.0f ms; longest turn of the event loop: UI-thread CPU %.1f ms (goal under "
        "%.0f: %s), wall %.1f ms (load %.1f)\n",
        what, allMs, longestCpu, kStallGoalMs, longestCpu < kStallGoalMs ? "holds" : "MISSED", longestWall, load);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QString children;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = dir.filePath(QString("notes_%1.txt").arg(i, 4, 10, QChar('0')));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write("a line\n");
        children += QString(R"(%1{"type":"file","path":"%2"})").arg(i ? "," : "", path);
    }
    const QString catalogPath = dir.filePath("catalog.json");
    ConfigHelper::writeConfigContent(
        catalogPath,
        (R"({"rootCatalogItem":{"type":"label","title":"root","children":[)" + children + "]}}").toStdString());

    ThemeManager theme;
    OverlayNavigator overlays(theme);
    SourceCatalogVm::Dependencies deps;
    deps.catalogPath = catalogPath;
    deps.tokenizerCatalog = [] { return std::make_shared<const TokenizerCatalogDto>(); };
    SourceCatalogVm catalog(std::move(deps));
    GeneralConfigVm settings(dir.filePath("general.json"), [](const std::string&, std::optional<std::string>) {});
    settings.load();

    // The window's first frame has text and icons in it, as the application's has (its search row, status line and
    // the sidebar's toolbar): the fonts are loaded before the sidebar's rows are made, and not counted in their turn.
    QWidget window;
    window.resize(320, 900);
    auto* firstFrameText = new QLabel(QStringLiteral("Mivra"), &window);
    auto* firstFrameIcon = new QLabel(&window);
    firstFrameIcon->setPixmap(IconFont::icon(Icon::search, Qt::black, 18).pixmap(18));
    firstFrameIcon->move(0, 30);
    window.show();
    QApplication::processEvents();
    window.repaint();
    delete firstFrameText;
    delete firstFrameIcon;
    SidebarCard* card = nullptr;
    report("sidebar rows, catalog of 1,000 files, first made", [&] {
        SourceCatalogWidget::Params params;
        params.catalog = &catalog;
        params.settings = &settings;
        card = new SidebarCard(theme, &window);
        card->setGeometry(8, 8, window.width() - 16, window.height() - 16);
        card->setContent(new SourceCatalogWidget({theme, overlays}, std::move(params), card));
        card->show();
    });
    report("sidebar rows, catalog of 1,000 files, after a file is added", [&] {
        const QString path = dir.filePath("added.txt");
        QFile(path).open(QIODevice::WriteOnly);
        catalog.rootVm()->addChild(std::make_shared<FileCatalogItemDto>(path));
    });
    delete card;
    catalog.waitUntilWritten();
    return 0;
}
