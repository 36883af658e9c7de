/*
 * Drives the hot key settings with simulated mouse and key events and compares what the registrar
 * holds, what shortcuts.json contains and what the rows show. A capture goes from a row's field to
 * the notifier, which grabs global keys through the fake registrar and saves the result; it can
 * also end as a refusal in the row or as an entry in statusErrors. A saved combination rebuilds
 * the tree, so tests find nodes and rows again by position after it. Those positions rest on the
 * root order: application 0, extensions 1, global 2.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <set>

#include "providers/app_providers.h"
#include "services/fakes.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "support/test_support.h"
#include "ui/pages/settings/settings_hot_keys_widget.h"
#include "ui/widgets/shared/hotkey_capture_field.h"
#include "ui/widgets/shared/input_components.h"

using namespace mivra;

namespace {

// Grabs every key except those another program holds.
class Registrar final : public HotKeyRegistrar {
public:
    // Both methods call done before they return, so a test sees the outcome without waiting for
    // the registrar.
    void unregisterAll(Callback<> done) override {
        grabbed.clear();
        done(Outcome<>::success());
    }
    void registerHotKey(const HotKey& hotKey, Handler, Handler, Callback<> done) override {
        // Only the key is compared, not the modifiers: with 'j' in the set, every combination on J
        // fails. A failed request adds nothing to grabbed.
        if (heldElsewhere.count(hotKey.key))
            return done(Outcome<>::failure(PlatformException("GRAB_FAILED", "BadAccess: the key is grabbed")));
        grabbed.push_back(hotKey);
        done(Outcome<>::success());
    }
    // Entries are appended without a check for duplicates, so a size of 1 after a change also
    // proves that the old grab was released.
    std::vector<HotKey> grabbed;
    std::set<int64_t> heldElsewhere;
};

// Each call makes a new object, even for the same id; addCommand() decides which one is used.
OwnerPtr owner(const char* id, const char* name) {
    return std::make_shared<const ShortcutOwner>(ShortcutOwner{id, name});
}

// The order of the members matters: each one refers to some declared above it, and destruction
// runs from the bottom up. The widget goes first, then the notifier, then the keys service, and
// the registrar and window it uses go after that.
struct HotKeySection : ::testing::Test {
    QTemporaryDir dir;
    std::vector<std::string> events;
    test::FakeWindowShell window{&events};
    Registrar registrar;
    AppGlobalKeysService keys{registrar, window};
    std::vector<std::string> statusErrors;
    std::unique_ptr<ShortcutsNotifier> notifier;
    std::unique_ptr<SettingsHotKeysWidget> widget;

    QString path() const { return dir.filePath("shortcuts.json"); }
    void SetUp() override {
        // Only the message is recorded; the callback's optional second argument is dropped.
        notifier = std::make_unique<ShortcutsNotifier>(
            path(), [this](const std::string& m, std::optional<std::string>) { statusErrors.push_back(m); }, &keys);
        // Registered in this order; shown sorted by owner name.
        addCommand(owner("zeta", "Zeta"), Direction::left, 'z', "Zeta Command");
        addCommand(owner("tokenizer", "Tokenizer"), Direction::up, 'u', "Select Token Up");
        addCommand(owner("tokenizer", "Tokenizer"), Direction::down, 'd', "Select Token Down");
        // No shortcuts.json exists yet in the new directory, so each test starts from the
        // defaults, with the Show/Hide hot key grabbed. The widget is built afterwards, when the
        // commands it lists are registered.
        notifier->readCustomShortcutsAndOverrideDefaults();
        widget = std::make_unique<SettingsHotKeysWidget>(themeManager(), *notifier);
        widget->resize(500, 600);
        widget->show();
        // Keyboard focus needs an active window; setting it directly avoids waiting for the window
        // system.
        QApplication::setActiveWindow(widget.get());
    }
    std::map<std::string, OwnerPtr> owners;
    // One owner object per id: owners are compared by identity.
    void addCommand(OwnerPtr o, Direction direction, char key, const char* title) {
        // The first owner object with an id wins. The second "tokenizer" object made in SetUp() is
        // discarded, so both of its commands land in one group.
        if (!owners.count(o->id)) owners[o->id] = o;
        ShortcutRequestSet requests;
        // The direction tells the intents apart, and the action does nothing: these tests check
        // bindings, not what the commands do.
        requests.add({std::make_shared<TokenSelectionMoveIntent>(direction),
                      makeCombination(key, false, false, true, false),
                      std::make_shared<IntentAction>([](const Intent&) {}), title});
        notifier->contextFor(owners[o->id])->registerAppWideDefaultExtensionShortcutsIfNotExists(requests);
    }
    static QStringList titles(const std::vector<NodePtr>& nodes) {
        QStringList out;
        for (const NodePtr& n : nodes) out << n->title;
        return out;
    }
    // Reads the current roots on each call, so it stays right after a rebuild; an index past the
    // end throws.
    NodePtr root(int i) const { return widget->tree()->controller()->roots().at(i); }
    void settle() {
        QCoreApplication::processEvents();
        // Without a running event loop, processEvents() can leave objects passed to deleteLater()
        // alive. Sending their delete events here makes sure that later lookups do not meet
        // replaced widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Null when the tree has no row for the node or the row has no capture field, as with the Esc
    // switch. Children of a collapsed group must be expanded first.
    HotkeyCaptureField* fieldOf(const NodePtr& node) const {
        QWidget* row = widget->tree()->rowOf(node);
        return row ? row->findChild<HotkeyCaptureField*>() : nullptr;
    }
    // Double-click, the modifiers and <key> down, the key up, the modifiers up: a capture as the user makes it.
    void capture(const NodePtr& node, Qt::Key key, std::vector<Qt::Key> modifiers = {Qt::Key_Control}) {
        HotkeyCaptureField* field = fieldOf(node);
        ASSERT_TRUE(field);
        QTest::mouseDClick(field, Qt::LeftButton, {}, QPoint(5, 5));
        ASSERT_TRUE(field->isCapturing());
        // Taken while the field is recording, before any key is sent. The refusal test expects 0
        // here: grabs are released for the length of a capture.
        grabbedWhileCapturing = registrar.grabbed.size();
        // With the default modifier and K this gives Ctrl down, K down, K up, Ctrl up.
        std::vector<std::pair<QEvent::Type, Qt::Key>> steps;
        for (Qt::Key m : modifiers) steps.emplace_back(QEvent::KeyPress, m);
        steps.emplace_back(QEvent::KeyPress, key);
        steps.emplace_back(QEvent::KeyRelease, key);
        for (Qt::Key m : modifiers) steps.emplace_back(QEvent::KeyRelease, m);
        for (auto [type, k] : steps) {
            // The event itself carries no modifier flags, so the field learns of Ctrl or Shift
            // only from their own key events.
            QKeyEvent e(type, k, Qt::NoModifier);
            QApplication::sendEvent(field, &e);
        }
        // A successful capture rebuilds the rows, so the field pointer above must not be used past
        // this point.
        settle();
    }
    size_t grabbedWhileCapturing = 0;
    // A missing file reads as empty, so a contains() check on it simply fails.
    QByteArray file() const {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace

TEST_F(HotKeySection, TreeOrderGroupsAndSorting) {
    ASSERT_EQ(widget->tree()->controller()->roots().size(), 3u);
    EXPECT_EQ(titles(widget->tree()->controller()->roots()),
              (QStringList{"App Shortcuts", "Extensions", "Global Shortcuts"}));

    // The application's own commands in registration order.
    QStringList own;
    // The expected titles come from the registry, so a new application command needs no change
    // here.
    for (const auto& entry : notifier->registry()->appWideOwnerRegistryEntries().find(applicationOwner())->items())
        own << QString::fromStdString(entry->commandTitle);
    EXPECT_EQ(titles(root(0)->children), own);
    // Two empty lists would also compare equal; this rules that out.
    EXPECT_FALSE(own.isEmpty());

    // Extension owners sorted by name, each with its commands in registration order, collapsed.
    EXPECT_EQ(titles(root(1)->children), (QStringList{"Tokenizer", "Zeta"}));
    EXPECT_EQ(titles(root(1)->children[0]->children), (QStringList{"Select Token Up", "Select Token Down"}));
    for (const NodePtr& extension : root(1)->children)
        EXPECT_FALSE(widget->tree()->controller()->getExpansionState(extension));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(widget->tree()->controller()->getExpansionState(root(i)));

    // Global commands, then the Esc switch last.
    const auto& global = root(2)->children;
    // One shortcut and the Esc switch at the least, so the loop below, which stops before the last
    // node, checks something.
    ASSERT_GE(global.size(), 2u);
    EXPECT_EQ(global.back()->title, "Esc to Hide App");
    EXPECT_TRUE(std::dynamic_pointer_cast<EscToHideCheckboxNode>(global.back()));
    for (size_t i = 0; i + 1 < global.size(); ++i) {
        auto node = std::dynamic_pointer_cast<ShortcutNode>(global[i]);
        ASSERT_TRUE(node);
        EXPECT_TRUE(node->entry->isGlobal);
    }
    EXPECT_EQ(widget->tree()->searchField()->placeholderText(), "Search shortcuts");
}

TEST_F(HotKeySection, ACapturedGlobalCombinationIsGrabbedAtOnceAndSaved) {
    ASSERT_EQ(registrar.grabbed.size(), 1u);
    capture(root(2)->children[0], Qt::Key_K);
    // Still one grab: the new combination replaced the one from SetUp() and was not added beside
    // it.
    ASSERT_EQ(registrar.grabbed.size(), 1u);
    // Qt::Key_K has the code of the capital letter; the stored key is the lower-case one. The Ctrl
    // press arrives at the registrar as meta, while the row still shows it as Ctrl.
    EXPECT_EQ(registrar.grabbed[0].key, 'k');
    EXPECT_EQ(registrar.grabbed[0].modifiers, std::vector<HotKeyModifier>{HotKeyModifier::meta});
    EXPECT_TRUE(file().contains("globalCustomShortcuts"));
    EXPECT_TRUE(statusErrors.empty());
    // The rebuilt row shows the new combination.
    auto* field = widget->tree()->rowOf(root(2)->children[0])->findChild<HotkeyCaptureField*>();
    EXPECT_EQ(field->displayText(), "Ctrl + K");
}

TEST_F(HotKeySection, ACombinationAnotherProgramHoldsIsReportedAndTheOldOneStays) {
    const int64_t oldKey = registrar.grabbed.at(0).key;
    const KeyCombinationPtr oldCombination = notifier->getShortcutActivatorByIntentId("showHideApp");
    // Added only now, after SetUp() has grabbed the default, so just the new request fails.
    registrar.heldElsewhere.insert('j');
    capture(root(2)->children[0], Qt::Key_J);
    ASSERT_EQ(statusErrors.size(), 1u);
    EXPECT_EQ(statusErrors[0], "Could not register the Show/Hide hot key Ctrl + J");
    ASSERT_EQ(registrar.grabbed.size(), 1u);
    EXPECT_EQ(registrar.grabbed[0].key, oldKey);
    EXPECT_EQ(notifier->getShortcutActivatorByIntentId("showHideApp"), oldCombination);
    // The next start reads the old combination back.
    ShortcutsNotifier reread(path(), nullptr, nullptr);
    reread.readCustomShortcutsAndOverrideDefaults();
    EXPECT_EQ(reread.getShortcutActivatorByIntentId("showHideApp")->toString(), oldCombination->toString());
    // The toggle still works on the old key.
    auto* field = widget->tree()->rowOf(root(2)->children[0])->findChild<HotkeyCaptureField*>();
    EXPECT_EQ(field->displayText(), QString(ShortcutSerializer::asString(*oldCombination)));
}

TEST_F(HotKeySection, AnAppWideCaptureAndTheEscSwitchAreSaved) {
    // Extension groups start collapsed, and capture() needs a visible row.
    widget->tree()->controller()->expand(root(1)->children[0]);
    settle();
    capture(root(1)->children[0]->children[0], Qt::Key_Y);
    // The id is taken from the node as it is after the capture, since saving has rebuilt the tree.
    EXPECT_EQ(
        notifier
            ->getShortcutActivatorByIntentId(std::dynamic_pointer_cast<ShortcutNode>(root(1)->children[0]->children[0])
                                                 ->entry->intent->serializeId())
            ->keyId(),
        'y');
    EXPECT_TRUE(file().contains("appWideCustomShortcuts"));

    auto* box = widget->tree()->rowOf(root(2)->children.back())->findChild<ZvSimpleCheckbox*>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->value());
    QTest::mouseClick(box->checkBox(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(notifier->state().escToHide);
    // The match includes the space after the colon, so it also depends on how the file is
    // formatted.
    EXPECT_TRUE(file().contains("\"escToHide\": false"));
}

// A refused combination: the row says why beside its field and keeps the old combination, nothing is saved and
// the old hot key stays grabbed; a capture right after, in the same settings, takes an allowed one.
TEST_F(HotKeySection, ARefusedCaptureSaysWhyAndTheNextCaptureWorks) {
    // These nodes are kept across all the cases below. That works because a refusal saves nothing
    // and so causes no rebuild.
    const NodePtr showHide = root(2)->children[0];
    const NodePtr search = root(0)->children[1];
    // Stops the test if the application's commands change order and index 1 is another command.
    ASSERT_EQ(search->title, "Search");
    const KeyCombinationPtr oldHotKey = notifier->getShortcutActivatorByIntentId("showHideApp");
    struct Case {
        const char* name;
        NodePtr node;
        Qt::Key key;
        std::vector<Qt::Key> modifiers;
        QString refusal;
    };
    const std::vector<Case> cases = {
        {"a plain letter for the hot key", showHide, Qt::Key_A, {}, "System-wide keys need Ctrl, Alt or Super"},
        {"Shift and a letter for the hot key",
         showHide,
         Qt::Key_A,
         {Qt::Key_Shift},
         "System-wide keys need Ctrl, Alt or Super"},
        {"another command's combination",
         search,
         Qt::Key_O,
         {Qt::Key_Control, Qt::Key_Shift},
         "Used by \"Open File In External App\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fieldOf(c.node));
        const QString before = fieldOf(c.node)->displayText();
        capture(c.node, c.key, c.modifiers);
        HotkeyCaptureField* field = fieldOf(c.node);
        ASSERT_TRUE(field);
        EXPECT_FALSE(field->isCapturing());
        EXPECT_EQ(field->refusal(), c.refusal);
        EXPECT_EQ(field->displayText(), before);
    }
    EXPECT_EQ(notifier->getShortcutActivatorByIntentId("showHideApp"), oldHotKey);
    EXPECT_EQ(notifier->getShortcutActivatorByIntentId("search")->keyId(), 'f');
    EXPECT_FALSE(QFile::exists(path()));
    // Each capture overwrites this count, so it comes from the last case, an app-wide command: the
    // global grab is released for that kind of capture too.
    EXPECT_EQ(grabbedWhileCapturing, 0u) << "the hot key stayed grabbed while a combination was recorded";
    ASSERT_EQ(registrar.grabbed.size(), 1u);
    EXPECT_EQ(registrar.grabbed[0].key, 'v');

    // Right after: F5 alone is a system-wide hot key like any with Ctrl, Alt or Super. (A saved combination
    // rebuilds the tree: its rows are found anew.)
    capture(root(2)->children[0], Qt::Key_F5, {});
    // F5 stands for no character, so its id lies in the special plane; the notifier and the
    // registrar must agree on it.
    EXPECT_EQ(notifier->getShortcutActivatorByIntentId("showHideApp")->keyId(), LogicalKeys::kPlaneSpecial + 0x805);
    ASSERT_EQ(registrar.grabbed.size(), 1u);
    EXPECT_EQ(registrar.grabbed[0].key, LogicalKeys::kPlaneSpecial + 0x805);
    EXPECT_EQ(fieldOf(root(2)->children[0])->displayText(), "F5");
    EXPECT_TRUE(fieldOf(root(2)->children[0])->refusal().isEmpty());
    // And again on the rebuilt row, without reopening anything.
    capture(root(2)->children[0], Qt::Key_B, {Qt::Key_Control, Qt::Key_Alt});
    EXPECT_EQ(notifier->getShortcutActivatorByIntentId("showHideApp")->keyId(), 'b');
    EXPECT_EQ(registrar.grabbed.at(0).key, 'b');
    // 98 is the code of lower-case 'b', the same key id that the notifier and the registrar hold.
    EXPECT_TRUE(file().contains("\"keyCode\": 98"));
}
