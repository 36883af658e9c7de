// The hot-key plug-in's channel protocol, and how App's side fares with Runner's plug-in and without it.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "linux/runner/main_window.h"
#include "linux/runner/platform_services.h"
#include "linux/runner/x11/x11_hot_key_plugin.h"
#include "services/fakes.h"
#include "services/hot_key_registrar.h"
#include "services/shortcuts/key_combination.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "support/test_support.h"

using namespace mivra;

namespace {

engine::MethodResponse call(engine::BinaryMessenger& messenger, const std::string& method,
                            const engine::EncodableValue& arguments) {
    engine::MethodChannel channel(&messenger, "hotkey_manager");
    std::optional<engine::MethodResponse> response;
    channel.invokeMethod(method, arguments, [&](const engine::MethodResponse& r) { response = r; });
    EXPECT_TRUE(test::waitUntil([&] { return response.has_value(); }));
    return response.value_or(engine::MethodResponse{});
}

}  // namespace

TEST(HotKeyChannel, WithoutADisplayRegistrationsAreRefusedClearly) {
    engine::BinaryMessenger messenger;
    X11HotKeyPlugin plugin(&messenger, nullptr);
    const engine::EncodableMap good{{"identifier", "a"},
                                    {"key", int64_t('v')},
                                    {"modifiers", engine::EncodableList{"alt", "meta"}},
                                    {"scope", "system"}};
    struct Case {
        const char* method;
        engine::EncodableValue arguments;
        engine::MethodResponse::Kind kind;
        const char* code;
    } cases[] = {
        {"register", good, engine::MethodResponse::Kind::error, "NO_DISPLAY"},
        {"register", engine::EncodableMap{{"identifier", "a"}, {"key", "v"}}, engine::MethodResponse::Kind::error,
         "INVALID_ARGUMENT"},
        {"register", engine::EncodableValue(), engine::MethodResponse::Kind::error, "INVALID_ARGUMENT"},
        {"unregisterAll", engine::EncodableValue(), engine::MethodResponse::Kind::success, ""},
        {"somethingElse", engine::EncodableValue(), engine::MethodResponse::Kind::notImplemented, ""},
    };
    for (const auto& c : cases) {
        auto response = call(messenger, c.method, c.arguments);
        EXPECT_EQ(response.kind, c.kind) << c.method;
        EXPECT_EQ(response.errorCode, c.code) << c.method;
    }

    // The app side passes the refusal on as a failed registration.
    ChannelHotKeyRegistrar registrar(&messenger);
    std::optional<Outcome<>> outcome;
    registrar.registerHotKey(HotKey{"b", 'v', {HotKeyModifier::meta}, HotKeyScope::system}, nullptr, nullptr,
                             [&](Outcome<> o) { outcome = o; });
    ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->ok());
    EXPECT_NE(errorText(outcome->error()).find("NO_DISPLAY"), std::string::npos);
}

// Runner puts the plug-in on the engine before its channels open, so App's first call finds it. A harness that loads
// App without it (no registrant) leaves "hotkey_manager" unanswered: App reports the hot key as not registered, in the
// status bar too; headless, the display it cannot grab on is expected and only logged. Configuration loading completes
// either way.
TEST(HotKeyChannel, WithoutThePlugInTheHotKeyFailsToRegisterAndLoadingGoesOn) {
    struct Case {
        const char* name;
        bool registerPlugins;
        const char* errorPart;  // in the status bar's details; none: not shown there
    } cases[] = {
        {"Runner's plug-in, headless", true, nullptr},
        {"no plug-in", false, "No implementation found for method unregisterAll on channel hotkey_manager"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> channelsOpenAtRegistration;
        MainWindow::Services services;
        if (c.registerPlugins)
            services.registerPlugins = [&](engine::Engine& engine) {
                channelsOpenAtRegistration = engine.messenger()->hasHandler("zelvo/key_event") ||
                                             engine.messenger()->hasHandler("launch_at_startup") ||
                                             engine.messenger()->hasHandler("mivra/window_manager");
                createPlatformServices().registerPlugins(engine);
            };
        MainWindow window(services);
        window.awakeFromNib();
        engine::Engine& engine = *window.engine();
        EXPECT_EQ(engine.plugins()->find(X11HotKeyPlugin::kName) != nullptr, c.registerPlugins);
        EXPECT_EQ(engine.messenger()->hasHandler(ChannelHotKeyRegistrar::kChannelName), c.registerPlugins);
        if (c.registerPlugins) {
            EXPECT_EQ(channelsOpenAtRegistration, std::optional<bool>(false));
        }
        EXPECT_TRUE(engine.messenger()->hasHandler("mivra/window_manager"));

        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        std::vector<std::string> events;
        test::FakeWindowShell shell(&events);
        ChannelHotKeyRegistrar registrar(engine.messenger());
        AppGlobalKeysService keys(registrar, shell);
        std::vector<std::pair<std::string, std::optional<std::string>>> statusErrors;
        ShortcutsNotifier notifier(
            dir.filePath("shortcuts.json"),
            [&](const std::string& message, std::optional<std::string> details) {
                statusErrors.emplace_back(message, details);
            },
            &keys);
        std::optional<Outcome<>> loaded;
        notifier.readCustomShortcutsAndOverrideDefaults([&](Outcome<> o) { loaded = o; });
        ASSERT_TRUE(test::waitUntil([&] { return loaded.has_value(); }));
        EXPECT_TRUE(loaded->ok());
        if (!c.errorPart) {
            EXPECT_TRUE(statusErrors.empty());
            continue;
        }
        ASSERT_EQ(statusErrors.size(), 1u);
        EXPECT_EQ(statusErrors[0].first, "Could not register the Show/Hide hot key Ctrl + Alt + V");
        ASSERT_TRUE(statusErrors[0].second.has_value());
        EXPECT_NE(statusErrors[0].second->find(c.errorPart), std::string::npos) << *statusErrors[0].second;
        EXPECT_TRUE(events.empty());
    }
}

// The native side knows every key the capture field can produce: each named key App labels (but Fn, which has no
// keysym) has one, ids App does not know have none, and characters map to their Latin-1 or Unicode keysym.
TEST(HotKeyChannel, TheHostTranslatesEveryLogicalKeyAppKnows) {
    using LogicalKeys::kPlaneSpecial;
    for (int64_t n = 0; n < 0x1000; ++n) {
        const int64_t key = kPlaneSpecial + n;
        const QString label = LogicalKeys::label(key);
        const bool wantsKeysym = !label.isEmpty() && label != "Fn";
        EXPECT_EQ(X11HotKeyPlugin::keysymOf(key) != 0, wantsKeysym) << label.toStdString() << " " << n;
    }
    const struct {
        int64_t key;
        unsigned long keysym;
    } cases[] = {
        {LogicalKeys::kEnter, 0xFF0D},
        {kPlaneSpecial + 0x80C, 0xFFC9} /* F12 */,
        {LogicalKeys::kF24, 0xFFD5} /* F24 */,
        {'v', 0x76},
        {0xE9, 0xE9} /* é, Latin-1 */,
        {0x4E2D, 0x01004E2D},
        {0x1F600, 0x0101F600},
        {-1, 0},
        {0x110000, 0},
        {kPlaneSpecial + 0x10FFFF, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(X11HotKeyPlugin::keysymOf(c.key), c.keysym) << c.key;
}
