#include <gtest/gtest.h>

#include <functional>

#include "base/config/settings_dto.h"
#include "support/log_capture.h"

using namespace mivra;
using test::LogCapture;

namespace {

// general.json with one number in one part.
std::string fileWith(const std::string& part, const std::string& key, const std::string& number) {
    return "{\"" + part + "\": {\"" + key + "\": " + number + "}}";
}

struct Field {
    const char* part;
    const char* key;
    std::function<double(const SettingsDto&)> value;
};

const Field kFontSize{"textViewerConfigDto", "fontSize",
                      [](const SettingsDto& s) { return double(s.textViewerConfigDto->fontSize); }};
const Field kParagraph{"textViewerConfigDto", "paragraphMaxLength",
                       [](const SettingsDto& s) { return double(s.textViewerConfigDto->paragraphMaxLength); }};
const Field kWidth{"sideBarConfigDto", "width", [](const SettingsDto& s) { return s.sideBarConfigDto->width; }};
const Field kChpPasting{"pasteFlowCHP", "delayBeforePasting",
                        [](const SettingsDto& s) { return double(s.pasteFlowCHP->delayBeforePasting); }};
const Field kRestoreRestoring{"pasteFlowCHPRestore", "delayBeforeRestoringWindow", [](const SettingsDto& s) {
                                  return double(s.pasteFlowCHPRestore->delayBeforeRestoringWindow);
                              }};
const Field kSwitchSwitching{"pasteFlowCHPSwitch", "delayBeforeSwitchingWindow", [](const SettingsDto& s) {
                                 return double(s.pasteFlowCHPSwitch->delayBeforeSwitchingWindow);
                             }};
const Field kSwitchRestorePasting{"pasteFlowCHPSwitchRestore", "delayBeforePasting", [](const SettingsDto& s) {
                                      return double(s.pasteFlowCHPSwitchRestore->delayBeforePasting);
                                  }};

// A number read outside its range is taken at the nearest end (font sizes 8 to 18 as the text-style panel offers,
// line lengths 80 to 10000 as the settings page accepts, sidebar widths from 150, delays 0 to 10000 ms), with one
// warning; it is written back as read. A value inside its range is kept without a warning.
TEST(SettingsDtoTest, NumbersOutsideTheirRangeAreClampedOnReadWithOneWarningAndWrittenBackInRange) {
    struct Case {
        const Field& field;
        const char* number;
        double expected;
        bool warned;
    };
    const std::vector<Case> cases = {
        {kFontSize, "100000", 18, true},
        {kFontSize, "-5", 8, true},
        {kFontSize, "1e308", 18, true},
        {kFontSize, "14", 14, false},
        {kParagraph, "9223372036854775807", 10000, true},
        {kParagraph, "-1", 80, true},
        {kParagraph, "18446744073709551615", 10000, true},
        {kParagraph, "-9223372036854775808", 80, true},
        {kParagraph, "500", 500, false},
        {kWidth, "1e308", 10000, true},
        {kWidth, "-1e308", 150, true},
        {kWidth, "0", 150, true},
        {kWidth, "250.5", 250.5, false},
        {kChpPasting, "9223372036854775808", 10000, true},
        {kChpPasting, "-1", 0, true},
        {kChpPasting, "1e30", 10000, true},
        {kChpPasting, "0", 0, false},
        {kRestoreRestoring, "9223372036854775807", 10000, true},
        {kSwitchSwitching, "-9223372036854775808", 0, true},
        {kSwitchRestorePasting, "10001", 10000, true},
        {kSwitchRestorePasting, "10000", 10000, false},
    };
    for (const Case& c : cases) {
        const std::string file = fileWith(c.field.part, c.field.key, c.number);
        SCOPED_TRACE(file);
        LogCapture log;
        SettingsDto read;
        ASSERT_NO_THROW(read = SettingsDto::fromJson(parseJson(file)));
        EXPECT_EQ(c.field.value(read), c.expected);
        EXPECT_EQ(log.countStartingWith("WARNING: Setting \"" + std::string(c.field.key) + "\""), c.warned ? 1u : 0u);

        const Json written = read.toJson();
        EXPECT_EQ(written[c.field.part][c.field.key].get<double>(), c.expected);
        // Read again, the written file needs no more clamping.
        LogCapture again;
        EXPECT_EQ(c.field.value(SettingsDto::fromJson(written)), c.expected);
        EXPECT_EQ(again.countStartingWith("WARNING: Setting"), 0u);
    }
}

// A record changed in memory to a value outside its range is still written inside it.
TEST(SettingsDtoTest, OutOfRangeValuesSetInMemoryAreNeverWritten) {
    SettingsDto s;
    s.textViewerConfigDto = std::make_shared<TextViewerConfigDto>(
        s.textViewerConfigDto->copyWith({.fontSize = 100000, .paragraphMaxLength = INT64_MAX}));
    s.sideBarConfigDto->width = 1e308;
    s.pasteFlowCHPSwitchRestore = std::make_shared<CopyHideSwitchPasteRestoreFlowConfigDto>(
        s.pasteFlowCHPSwitchRestore->copyWith({.delayBeforeRestoringWindow = INT64_MIN}));
    const Json json = s.toJson();
    EXPECT_EQ(json["textViewerConfigDto"]["fontSize"], 18);
    EXPECT_EQ(json["textViewerConfigDto"]["paragraphMaxLength"], 10000);
    EXPECT_EQ(json["sideBarConfigDto"]["width"], 10000.0);
    EXPECT_EQ(json["pasteFlowCHPSwitchRestore"]["delayBeforeRestoringWindow"], 0);
}

}  // namespace

namespace {

// A bad value is quoted cut in the error (which the log and the status bar's details show), whatever its kind and
// however it is wrong: a 15 MB theme name is not a 15 MB line.
TEST(SettingsDtoTest, BadValuesAreQuotedCutInTheError) {
    const std::string huge(15'000'000, 'd');
    const std::string list = "[\"" + huge + "\"]";
    for (const std::string& file :
         {"{\"appearance\": {\"themeMode\": \"" + huge + "\"}}", "{\"appearance\": {\"themeMode\": " + list + "}}",
          "{\"sideBarConfigDto\": {\"width\": \"" + huge + "\"}}",
          "{\"sideBarConfigDto\": {\"width\": " + list + "}}"}) {
        SCOPED_TRACE(file.substr(0, 40));
        try {
            SettingsDto::fromJson(Json::parse(file));
            ADD_FAILURE() << "read";
        } catch (const std::exception& e) {
            const std::string message = e.what();
            EXPECT_LT(message.size(), 1000u) << message.substr(0, 300);
            EXPECT_NE(message.find("ddddd"), std::string::npos) << message.substr(0, 300);
        }
    }
}

}  // namespace
