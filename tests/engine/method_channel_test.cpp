/*
 * Tests the message codec and the channels built on it. The codec tests encode nested values and
 * read them back, then feed the decoder broken bytes. The channel tests put caller and handler on
 * one BinaryMessenger, where replies arrive through the event loop, so each test waits for its
 * responses before it looks at them. The last one also checks where exceptions from a handler and
 * from a reply callback end up.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/method_channel.h"
#include "support/test_support.h"

using namespace mivra::engine;

TEST(MethodCodec, RoundTripsEveryTypeNested) {
    EncodableMap inner{{"bytes", EncodableBytes{0, 1, 255}}, {"list", EncodableList{1, "two", 3.5, EncodableValue()}}};
    // The integer is -(2^53 + 1), which a double cannot hold exactly, so a detour through double
    // would change it. The text mixes two-byte and four-byte UTF-8 characters.
    EncodableValue value = EncodableMap{{"null", EncodableValue()}, {"true", true},
                                        {"false", false},           {"int", int64_t(-9007199254740993LL)},
                                        {"double", -0.25},          {"text", std::string("zeľvo \xF0\x9F\x90\xA2")},
                                        {"empty", std::string()},   {"inner", inner}};
    EXPECT_EQ(MethodCodec::decodeValue(MethodCodec::encodeValue(value)), value);

    MethodCall call = MethodCodec::decodeMethodCall(MethodCodec::encodeMethodCall({"paste", value}));
    EXPECT_EQ(call.method, "paste");
    EXPECT_EQ(call.arguments, value);
}

TEST(MethodCodec, RejectsTruncatedAndHostileMessages) {
    QByteArray good = MethodCodec::encodeValue(EncodableList{"abc", 1, 2.0});
    // Tries each proper prefix, from no bytes at all to one byte short of the whole message.
    for (int cut = 0; cut < good.size(); ++cut)
        EXPECT_THROW(MethodCodec::decodeValue(good.left(cut)), CodecError) << "cut at " << cut;
    // A list that claims more items than there are bytes must not allocate them.
    QByteArray hostile;
    hostile.append(char(7));
    // Read with the low byte first, these eight bytes are 2^63 - 1, and no item follows them.
    hostile.append("\xff\xff\xff\xff\xff\xff\xff\x7f", 8);
    EXPECT_THROW(MethodCodec::decodeValue(hostile), CodecError);
}

TEST(MethodChannel, RepliesSuccessErrorAndNotImplemented) {
    BinaryMessenger messenger;
    MethodChannel host(&messenger, "test/host");
    host.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "echo")
            result->success(call.arguments);
        else if (call.method == "fail")
            result->error("BAD_ARGS", "no good", EncodableMap{{"why", "test"}});
        else if (call.method == "twice") {
            result->success(1);
            result->success(2);  // ignored: one answer per call
        } else if (call.method == "drop") {
            // dropping the result answers not implemented
        } else
            result->notImplemented();
    });

    MethodChannel client(&messenger, "test/host");
    std::vector<MethodResponse> responses;
    // Stays true until all five calls have returned, so a reply delivered from inside invokeMethod
    // would fail the check in the callback.
    bool synchronous = true;
    for (const char* method : {"echo", "fail", "unknown", "twice", "drop"})
        client.invokeMethod(method, EncodableMap{{"a", 1}}, [&](const MethodResponse& r) {
            EXPECT_FALSE(synchronous);
            responses.push_back(r);
        });
    synchronous = false;
    ASSERT_TRUE(mivra::test::waitUntil([&] { return responses.size() == 5; }));
    // Gives a surplus reply, such as a second one for "twice", a chance to arrive before the count
    // is checked again.
    QCoreApplication::processEvents();
    ASSERT_EQ(responses.size(), 5u);

    EXPECT_TRUE(responses[0].isSuccess());
    EXPECT_EQ(responses[0].result, (EncodableValue(EncodableMap{{"a", 1}})));
    EXPECT_TRUE(responses[1].isError());
    EXPECT_EQ(responses[1].errorCode, "BAD_ARGS");
    EXPECT_EQ(responses[1].errorMessage, "no good");
    EXPECT_EQ(*responses[1].errorDetails.find("why"), EncodableValue("test"));
    EXPECT_TRUE(responses[2].isNotImplemented());
    EXPECT_TRUE(responses[3].isSuccess());
    // The first answer, 1, is the one that counts; the later 2 must not replace it.
    EXPECT_EQ(responses[3].result, EncodableValue(1));
    EXPECT_TRUE(responses[4].isNotImplemented());
}

TEST(MethodChannel, ChannelWithoutHandlerAnswersNotImplemented) {
    BinaryMessenger messenger;
    MethodChannel client(&messenger, "nobody/listens");
    std::optional<MethodResponse> response;
    client.invokeMethod("anything", EncodableValue(), [&](const MethodResponse& r) { response = r; });
    ASSERT_TRUE(mivra::test::waitUntil([&] { return response.has_value(); }));
    EXPECT_TRUE(response->isNotImplemented());
}

TEST(MethodChannel, ExceptionsOfHandlersAndCallbacksGoToTheHookNotTheEventLoop) {
    BinaryMessenger messenger;
    std::vector<std::string> caught;
    messenger.setUncaughtExceptionHandler([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            caught.push_back(error.what());
        }
    });
    // One channel object is both ends here: it registers the handler and also sends the call.
    MethodChannel host(&messenger, "test/throws");
    host.setMethodCallHandler(
        [](const MethodCall&, std::unique_ptr<MethodResult>) { throw std::runtime_error("handler failed"); });
    std::optional<MethodResponse> response;
    host.invokeMethod("x", EncodableValue(), [&](const MethodResponse& r) {
        response = r;
        throw std::runtime_error("callback failed");
    });
    // Waits for both exceptions rather than for the response, because the callback stores the
    // response before it throws.
    ASSERT_TRUE(mivra::test::waitUntil([&] { return caught.size() == 2; }));
    EXPECT_EQ(caught, (std::vector<std::string>{"handler failed", "callback failed"}));
    ASSERT_TRUE(response.has_value());
    // The handler throws without answering and its result is destroyed on the way out, so the
    // caller gets the same reply as for a dropped result.
    EXPECT_TRUE(response->isNotImplemented());
}
