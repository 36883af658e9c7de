// The settings page in each of its sections, and the diagnostic page over a small data.db.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "engine/method_channel.h"
#include "gallery_support.h"
#include "services/launch_at_startup_service.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "services/view_model/general_config_vm.h"
#include "ui/pages/diagnostic/diagnostic_page.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/pages/settings/settings_paste_flow_cards_widget.h"
#include "ui/widgets/shared/hotkey_capture_field.h"
#include "ui/widgets/shared/overlay.h"

using namespace mivra;

namespace gallery {
namespace {

// Shows the settings page section by section, first alone and then in the overlay of a window, and
// the diagnostic page over a few inserted records, saving an image of each state. The services
// behind the pages are real objects fed with local answers: a channel handler that says yes to
// each call, and a permission source whose state the scene sets itself. Both scenes borrow the
// shared overlay navigator, so they pop what they show and take their window out as root before it
// is destroyed. Waits on the toggle or the loader come before the images, since their answers
// arrive later.
class Permission final : public AccessibilityPermissionSource {
public:
    Status status() const override { return m_error.isEmpty() ? Status::notGranted : Status::failed; }
    QString errorText() const override { return m_error; }
    // Does nothing, so the status changes only through fail.
    void refreshPermission(bool) override {}
    // Announces nothing to a page already open, so it has to be called before the page that should
    // show the error is built.
    void fail(QString error) { m_error = std::move(error); }

private:
    // Empty stands for "not granted" and other text for "failed", so status needs no field of its
    // own and the two cannot disagree.
    QString m_error;
};

// A capture in the hot-key field of `command`: a double click, then the keys down and up again.
void captureIn(QWidget* page, const QString& command, std::initializer_list<Qt::Key> keys) {
    // Only the first field with this command is used. If none matches, no event is sent and the
    // function returns without a message.
    for (auto* field : page->findChildren<HotkeyCaptureField*>()) {
        if (field->property("command").toString() != command) continue;
        const QPointF at(5, 5);
        QMouseEvent click(QEvent::MouseButtonDblClick, at, field->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(field, &click);
        for (Qt::Key key : keys) {
            // The events carry no modifiers even while Control or Shift is down, so the field can
            // learn of them only from their own key events.
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(field, &down);
        }
        // Released in reverse order, as a hand lets go: Control, Shift, O go down, then O, Shift,
        // Control come up.
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
            QKeyEvent up(QEvent::KeyRelease, *key, Qt::NoModifier);
            QApplication::sendEvent(field, &up);
        }
        settle();
        return;
    }
}

void renderSettings(const Context& context) {
    QTemporaryDir dir;
    engine::BinaryMessenger messenger;
    engine::MethodChannel host(&messenger, LaunchAtStartupService::kChannelName);
    // Answers true to any method, so the startup service gets a reply within the process. It is
    // set before the service is attached and can ask.
    host.setMethodCallHandler(
        [](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> r) { r->success(true); });
    LaunchAtStartupService launch;
    launch.attach(&messenger);
    ShortcutsNotifier shortcuts(dir.filePath("shortcuts.json"), nullptr, nullptr);
    ShortcutRequestSet tokenCommands;
    auto tokenizer = std::make_shared<const ShortcutOwner>(ShortcutOwner{"tokenizer", "Tokenizer"});
    // The action is empty, because the command is there to be listed and not to be run.
    tokenCommands.add({std::make_shared<TokenSelectionMoveIntent>(Direction::up),
                       makeCombination(LogicalKeys::kArrowUp, false, false, true, false),
                       std::make_shared<IntentAction>([](const Intent&) {}), "Select Token Up"});
    // The extension's default is registered before the custom shortcuts are read, so that the
    // overrides are applied over a complete set of defaults.
    shortcuts.contextFor(tokenizer)->registerAppWideDefaultExtensionShortcutsIfNotExists(tokenCommands);
    shortcuts.readCustomShortcutsAndOverrideDefaults();
    auto flows = PasteFlowFactory::_mac({});
    Permission permission;
    // Builds a new page on each call, all over the same settings, shortcuts and flows, so a change
    // made through one page is there for the next. The caller passes the page on to page or to the
    // overlay.
    const auto settingsAt = [&](ConfigSection section) {
        SettingsPage::Params params;
        params.initialSection = section;
        params.settings = &context.config;
        params.launchAtStartup = &launch;
        params.shortcuts = &shortcuts;
        // A plain pointer: flows keeps the ownership and lives until the end of the scene.
        params.pasteFlows = flows.get();
        params.permission = &permission;
        params.close = [] {};
        return new SettingsPage(context.ui, std::move(params));
    };

    struct Scene {
        ConfigSection section;
        const char* name;
    };
    for (const Scene& scene :
         {Scene{ConfigSection::general, "settings_general"}, Scene{ConfigSection::pasteFlow, "settings_paste_flow"},
          Scene{ConfigSection::hotKeys, "settings_hot_keys"},
          Scene{ConfigSection::textViewerAdvanced, "settings_text_viewer"}}) {
        auto* settings = settingsAt(scene.section);
        auto shown = page(settings, QSize(900, 560));
        // Sections without the startup toggle find none and pass at once; the one with it waits
        // for the channel's answer, so the image does not catch it still asking.
        waitUntil([settings] {
            auto* toggle = settings->findChild<LaunchAtStartupToggle*>();
            return !toggle || !toggle->isAsking();
        });
        if (scene.section == ConfigSection::textViewerAdvanced) {
            // A value out of range shows its message without being saved.
            const QString saved = settings->paragraphField()->text();
            settings->paragraphField()->setText("79");
            settle();
            save(shown.get(), "settings_text_viewer_message");
            settings->paragraphField()->setText(saved);
            settle();
        }
        save(shown.get(), scene.name);
    }

    // Each section as the application shows it: in the overlay of a window of the default size (800 x 600), titled.
    {
        auto window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        window->resize(800, 600);
        window->show();
        settle();
        OverlayNavigator& overlays = context.ui.overlays;
        // The navigator comes from the shared context, so this root has to be taken out again
        // below, before the window is destroyed.
        overlays.setRoot(window.get());
        for (const Scene& scene :
             {Scene{ConfigSection::general, "settings_general"}, Scene{ConfigSection::pasteFlow, "settings_paste_flow"},
              Scene{ConfigSection::hotKeys, "settings_hot_keys"},
              Scene{ConfigSection::textViewerAdvanced, "settings_text_viewer"}}) {
            auto* settings = settingsAt(scene.section);
            showOverlayAnywhere(overlays, settings, QStringLiteral("Settings"));
            waitUntil([settings] {
                auto* toggle = settings->findChild<LaunchAtStartupToggle*>();
                return !toggle || !toggle->isAsking();
            });
            settle();
            // The suffix keeps these images apart from the ones of the first loop, which use the
            // same scene names.
            save(window.get(), QString(scene.name) + "_overlay_800x600");
            if (scene.section == ConfigSection::pasteFlow) {
                // Delays of one, three and five digits: each control as wide as the others, its buttons in line.
                const auto setDelays = [&](int64_t switching, int64_t pasting) {
                    context.config.updateConfigAndSave([&](const SettingsDto& s) {
                        // Copied at two levels: the flow's settings with new delays, then the
                        // whole settings with that flow, so nothing else changes.
                        return s.copyWith(
                            {.pasteFlowCHPSwitch =
                                 std::make_shared<CopyHideSwitchPasteFlowConfigDto>(s.pasteFlowCHPSwitch->copyWith(
                                     {.delayBeforePasting = pasting, .delayBeforeSwitchingWindow = switching}))});
                    });
                    settle();
                };
                setDelays(0, 10000);
                save(window.get(), QString(scene.name) + "_overlay_800x600_delays");
                // Leaves both delays at 300, since the settings are shared with what is rendered
                // later.
                setDelays(300, 300);
            }
            if (scene.section == ConfigSection::hotKeys) {
                // A plain letter for the system-wide hot key, and another command's combination: both refused.
                captureIn(settings, QStringLiteral("Show/Hide App"), {Qt::Key_A});
                captureIn(settings, QStringLiteral("Search"), {Qt::Key_Control, Qt::Key_Shift, Qt::Key_O});
                // Saved once after both captures, so one image shows the two refusals.
                save(window.get(), QString(scene.name) + "_overlay_800x600_refused");
            }
            if (scene.section == ConfigSection::textViewerAdvanced) {
                // One number and one text that is no number. What is typed also ends the image
                // name, as in "message_79" and "message_x".
                for (const char* typed : {"79", "x"}) {
                    settings->paragraphField()->setText(typed);
                    settle();
                    save(window.get(), QString(scene.name) + "_overlay_800x600_message_" + typed);
                }
            }
            // Each section is popped before the next is shown, so the overlays do not pile up in
            // the window.
            overlays.pop();
            settle();
        }
        // The navigator outlives this window, and without this it would keep a pointer to a
        // destroyed widget.
        overlays.setRoot(nullptr);
    }

    // The paste-flow section at the default window size, after the permission query failed: its "Error: " line.
    permission.fail("The X server has no XTest extension");
    // Built only now, after fail, so that the page reads the failed status and its text when it is
    // made.
    auto window = page(settingsAt(ConfigSection::pasteFlow), QSize(800, 600));
    settle();
    save(window.get(), "settings_paste_flow_error_800x600");
}

void renderDiagnostic(const Context& context) {
    QTemporaryDir dir;
    DatabaseManager manager(dir.filePath("data.db"));
    setUpDatabase(manager);
    Db& db = manager.db();
    // One transaction around all the inserts, so they are committed together and not one by one.
    db.exec("BEGIN;");
    const char* paths[] = {"/var/log/app/service.log", "/home/user/notes/meeting-2026-12-15.txt",
                           "/srv/data/exports/orders_2026_q4.csv", "/home/user/projects/mivra/build/ctest.log"};
    int64_t synced = 1765850709000;
    for (const char* path : paths) {
        db.execute("INSERT INTO files (file_path) VALUES (?)", {QString(path)});
        // Read straight after the insert into files, because the inserts that follow would change
        // the last row id.
        const int64_t file = db.lastInsertRowId();
        // Each file gets two records. This one has NULL as its tokenization time, so the page also
        // has a row without that value; the one below has all of them.
        db.execute(
            "INSERT INTO synced_tokenizer_records (file_id, tokenizer_key, synced_when, "
            "tokenizer_based_on_file_date, duration_tokenization, duration_dbwrite, tokens_count, state) "
            "VALUES (?, '_searchIndex', ?, ?, NULL, 84, 212, 1)",
            {file, synced, synced - 3600000});
        // Runs once per file, but only the first run adds the key; the later ones are ignored as
        // duplicates.
        db.execute("INSERT OR IGNORE INTO tokenizers (tokenizer_key) VALUES ('_lines')");
        db.execute(
            "INSERT INTO synced_tokenizer_records (file_id, tokenizer_key, synced_when, "
            "tokenizer_based_on_file_date, duration_tokenization, duration_dbwrite, tokens_count, state) "
            "VALUES (?, '_lines', ?, ?, 1250, 310, 18233, 1)",
            {file, synced + 1500, synced - 3600000});
        // Moves the next file's times on by 61000, so no two files share one: the first has
        // 1765850709000, the second 1765850770000.
        synced += 61000;
    }
    db.exec("COMMIT;");
    // The return type is written out because a lambda would otherwise return the Db by value and
    // not the manager's own one.
    PageLoader loader({[&db]() -> Db& { return db; },
                       [](const QString& key) -> std::optional<QString> {
                           if (key == "_lines") return QStringLiteral("Paragraphs");
                           // No name for other keys, so "_searchIndex" gets nullopt while "_lines"
                           // gets "Paragraphs".
                           return std::nullopt;
                       },
                       {}});
    auto* diagnostic = new DiagnosticPage(context.ui.theme, {&loader, [] {}});
    auto host = page(diagnostic, QSize(1000, 640));
    // Not loading is also true before the load has begun, so the rows are tested as well.
    waitUntil([&] { return !loader.isLoading() && !loader.rows().empty(); });
    settle();
    save(host.get(), "diagnostic_page");
    diagnostic->filterField()->setText("notes");
    // The filter is also applied to the loader directly, so the wait below does not depend on when
    // the field passes its text on.
    loader.applyFilter("notes");
    waitUntil([&] { return !loader.isLoading(); });
    settle();
    save(host.get(), "diagnostic_page_filtered");
    // The first page goes before the filter is cleared. The loader keeps its filter from page to
    // page, so without the clearing the second page would open with "notes" still applied.
    host.reset();
    loader.applyFilter(QString());
    waitUntil([&] { return !loader.isLoading(); });

    // As the application shows it: in the overlay of a window of the default size (800 x 600).
    {
        auto window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        window->resize(800, 600);
        window->show();
        settle();
        OverlayNavigator& overlays = context.ui.overlays;
        overlays.setRoot(window.get());
        auto* shown = new DiagnosticPage(context.ui.theme, {&loader, [] {}});
        showOverlayAnywhere(overlays, shown, QStringLiteral("Diagnostic"));
        waitUntil([&] { return !loader.isLoading() && !loader.rows().empty(); });
        settle();
        save(window.get(), "diagnostic_page_overlay_800x600");
        overlays.pop();
        settle();
        overlays.setRoot(nullptr);
    }
    // Closed while the temporary folder still exists; the folder was declared first and is removed
    // last.
    manager.close();
}

GalleryScene settingsScene("settings", renderSettings);
// A scene of its own, with its own folder and database, so it does not depend on the settings
// scene having run.
GalleryScene diagnosticScene("settings_diagnostic", renderDiagnostic);

}  // namespace
}  // namespace gallery
