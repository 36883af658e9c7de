#include <gtest/gtest.h>

#include "linux/runner/x11_hot_key_plugin.h"
#include "services/hot_key_registrar.h"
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
