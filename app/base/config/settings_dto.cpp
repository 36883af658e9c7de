// The records of general.json: missing or null values take their defaults, a value of the wrong kind throws, a
// number outside its range is taken at its nearest end, and keys are written in field order.
#include "base/config/settings_dto.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "base/log/logging.h"

namespace mivra {

using namespace json_fields;

namespace {

// Chooses between a change and the old value for copyWith. Only the presence of the optional
// counts, so a given false or 0 still replaces the old value.
template <typename T>
T pick(const std::optional<T>& given, const T& old) {
    return given ? *given : old;
}
// For parts held by pointer, null means "not given". The result shares the chosen part instead of
// cloning it, and a change can never set a part to null.
template <typename T>
std::shared_ptr<T> pick(const std::shared_ptr<T>& given, const std::shared_ptr<T>& old) {
    return given ? given : old;
}

// A part of the root: missing or null gives its default, anything else must be an object.
template <typename Part>
std::shared_ptr<Part> readPart(const Json& json, std::string_view key) {
    const Json* value = given(json, key);
    // A missing part is not the same as an empty one: without "selectionAutoAction" the default is
    // taken, while "selectionAutoAction": {} throws, since its "action" is required.
    if (!value) return std::make_shared<Part>(Part::kDefault());
    return std::make_shared<Part>(Part::fromJson(requireObject(*value, key)));
}

// `used` comes as finished text so that the integer and the floating-point reader can share this
// warning.
void warnOutOfRange(std::string_view key, const Json& value, const std::string& used) {
    Logger::get("settings_dto").warning([&] {
        return "Setting \"" + std::string(key) + "\" " + quotedText(value) + " is outside its range; " + used +
               " is used";
    });
}

int64_t within(int64_t value, SettingRange<int64_t> range) {
    return std::clamp(value, range.min, range.max);
}
// NaN compares neither below nor above an end, so clamp would hand it back unchanged; it takes the
// fallback instead. Infinities need no such case and land on the nearest end.
double within(double value, SettingRange<double> range, double fallback) {
    return std::isnan(value) ? fallback : std::clamp(value, range.min, range.max);
}

// An integer setting, truncated toward zero and taken into its range; any JSON number is accepted, even one beyond
// 64 bits, and compared before it is converted.
int64_t readInRange(const Json& json, std::string_view key, int64_t fallback, SettingRange<int64_t> range) {
    const Json* value = given(json, key);
    if (!value) return fallback;
    int64_t result = 0;
    bool clamped = false;
    // Unsigned must be tested first, because is_number_integer() is true for unsigned numbers too.
    // Converting first would go wrong for large ones: 18446744073709551615 would become -1 and
    // land on the lower end instead of the upper.
    if (value->is_number_unsigned()) {
        const uint64_t number = value->get<uint64_t>();
        clamped = number > uint64_t(range.max);
        result = clamped ? range.max : int64_t(number);
    } else if (value->is_number_integer()) {
        result = value->get<int64_t>();
    } else if (value->is_number_float()) {
        // Truncation comes before the range test, so a font size of 18.9 counts as 18 and passes
        // without a warning, while 7.9 becomes 7 and is raised to 8 with one.
        const double number = std::trunc(value->get<double>());
        if (std::isnan(number)) {
            result = fallback;
            clamped = true;
        } else if (number < double(range.min) || number > double(range.max)) {
            // Converting a double beyond 64 bits to int64_t is undefined, so the end is chosen
            // while the number is still a double: 1e300 as a font size gives 18.
            result = number < double(range.min) ? range.min : range.max;
            clamped = true;
        } else {
            result = int64_t(number);
        }
    } else {
        return readInt(json, key, fallback);  // the usual error for a value of the wrong kind
    }
    const int64_t inRange = within(result, range);
    // `clamped` is needed besides the comparison: a font size of 20 has already become 18 above,
    // so result and inRange agree and the warning would be lost. For -5 the result is still -5,
    // and the comparison with 8 finds it.
    if (clamped || inRange != result) warnOutOfRange(key, *value, std::to_string(inRange));
    return inRange;
}

double readInRange(const Json& json, std::string_view key, double fallback, SettingRange<double> range) {
    const Json* value = given(json, key);
    if (!value) return fallback;
    const double number = readDouble(json, key, fallback);
    const double inRange = within(number, range, fallback);
    // True for NaN as well, since NaN differs from every number, so taking the fallback is also
    // logged.
    if (inRange != number) {
        std::ostringstream used;
        // The stream prints the ends as 150 and 10000, where std::to_string would add six
        // decimals.
        used << inRange;
        warnOutOfRange(key, *value, used.str());
    }
    return inRange;
}

// The 300 repeats the field defaults in the header. They must change together, or a part that is
// missing and a part that only lacks this key would get different delays.
int64_t readDelay(const Json& json, std::string_view key) {
    return readInRange(json, key, int64_t(300), kPasteDelayRange);
}

}  // namespace

AppearanceDto AppearanceDto::fromJson(const Json& json) {
    AppearanceDto dto;
    // enumIndex fails on a value that is not given, so it is called only for a present one and a
    // missing mode keeps ThemeMode::system. The cast needs kThemeModeNames in the order of the
    // enumeration.
    if (const Json* mode = given(json, "themeMode")) dto.themeMode = ThemeMode(enumIndex(mode, kThemeModeNames));
    return dto;
}
Json AppearanceDto::toJson() const {
    // The outer braces make an object: the library reads a list whose elements are all pairs
    // starting with a text as keys and values.
    return Json{{"themeMode", std::string(kThemeModeNames[size_t(themeMode)])}};
}
AppearanceDto AppearanceDto::copyWith(const Changes& c) const {
    return {pick(c.themeMode, themeMode)};
}

std::string toString(TextViewerSelectionAutoAction action) {
    return "TextViewerSelectionAutoAction." + std::string(kTextViewerSelectionAutoActionNames[size_t(action)]);
}

TextViewerSelectionAutoActionDto TextViewerSelectionAutoActionDto::fromJson(const Json& json) {
    TextViewerSelectionAutoActionDto dto;
    dto.value = readOptionalString(json, "value");
    // The result of given() is passed on unchecked on purpose: null makes enumIndex throw, which
    // is what makes "action" required.
    dto.action = TextViewerSelectionAutoAction(enumIndex(given(json, "action"), kTextViewerSelectionAutoActionNames));
    return dto;
}
Json TextViewerSelectionAutoActionDto::toJson() const {
    Json json = Json::object();
    // An absent value leaves its key out instead of writing null; both read back as not given.
    if (value) json["value"] = text(*value);
    json["action"] = std::string(kTextViewerSelectionAutoActionNames[size_t(action)]);
    return json;
}
TextViewerSelectionAutoActionDto TextViewerSelectionAutoActionDto::copyWith(const Changes& c) const {
    // An empty optional means "keep", so a copy cannot clear `value`: going from pasteFlow to
    // showMenu keeps the old flow key in the record.
    return {c.value ? c.value : value, pick(c.action, action)};
}
// Uses the same two fields as operator==, so equal records hash alike. The + 1 lets a value whose
// qHash is 0 still differ from no value.
size_t TextViewerSelectionAutoActionDto::hash() const {
    const size_t h = std::hash<int>()(int(action));
    return value ? h ^ (size_t(qHash(*value)) * 31 + 1) : h;
}

TextViewerConfigDto TextViewerConfigDto::fromJson(const Json& json) {
    TextViewerConfigDto dto;
    dto.showInvisibleChars = readBool(json, "showInvisibleChars", false);
    dto.softWrap = readBool(json, "softWrap", true);
    dto.fontSize = readInRange(json, "fontSize", int64_t(12), kFontSizeRange);
    dto.paragraphMaxLength = readInRange(json, "paragraphMaxLength", int64_t(2000), kParagraphMaxLengthRange);
    dto.selectionAutoAction = readPart<TextViewerSelectionAutoActionDto>(json, "selectionAutoAction");
    return dto;
}
// The numbers are clamped again because copyWith and direct assignment check no range: a fontSize
// of 40 stays 40 in memory and is written as 18. selectionAutoAction is dereferenced and must not
// be null.
Json TextViewerConfigDto::toJson() const {
    return Json{{"showInvisibleChars", showInvisibleChars},
                {"softWrap", softWrap},
                {"fontSize", within(fontSize, kFontSizeRange)},
                {"paragraphMaxLength", within(paragraphMaxLength, kParagraphMaxLengthRange)},
                {"selectionAutoAction", selectionAutoAction->toJson()}};
}
TextViewerConfigDto TextViewerConfigDto::copyWith(const Changes& c) const {
    // The values are matched to the fields by position, so they must follow the header's field
    // order. Two neighbours of the same type could be swapped without a compile error.
    return {pick(c.showInvisibleChars, showInvisibleChars), pick(c.softWrap, softWrap), pick(c.fontSize, fontSize),
            pick(c.paragraphMaxLength, paragraphMaxLength), pick(c.selectionAutoAction, selectionAutoAction)};
}

SideBarConfigDto SideBarConfigDto::fromJson(const Json& json) {
    return {readBool(json, "isShown", true), readInRange(json, "width", 300.0, kSideBarWidthRange)};
}
// The width is a double, so it is written with a fraction part ("300.0").
Json SideBarConfigDto::toJson() const {
    // JSON has no NaN, so a width of NaN is written as 300.0; a width of 50 is written as 150.0.
    return Json{{"isShown", isShown}, {"width", within(width, kSideBarWidthRange, 300.0)}};
}
SideBarConfigDto SideBarConfigDto::copyWith(const Changes& c) const {
    return {pick(c.isShown, isShown), pick(c.width, width)};
}

CopyHidePasteFlowConfigDto CopyHidePasteFlowConfigDto::fromJson(const Json& json) {
    return {readDelay(json, "delayBeforePasting")};
}
Json CopyHidePasteFlowConfigDto::toJson() const {
    // A delay of -20 is written as 0 and one of 25000 as 10000; the record itself keeps its
    // number.
    return Json{{"delayBeforePasting", within(delayBeforePasting, kPasteDelayRange)}};
}
CopyHidePasteFlowConfigDto CopyHidePasteFlowConfigDto::copyWith(const Changes& c) const {
    return {pick(c.delayBeforePasting, delayBeforePasting)};
}

CopyHidePasteRestoreFlowConfigDto CopyHidePasteRestoreFlowConfigDto::fromJson(const Json& json) {
    // Each delay falls back by itself: with only "delayBeforePasting": 500 in the file, the record
    // holds 500 and 300.
    return {readDelay(json, "delayBeforePasting"), readDelay(json, "delayBeforeRestoringWindow")};
}
Json CopyHidePasteRestoreFlowConfigDto::toJson() const {
    return Json{{"delayBeforePasting", within(delayBeforePasting, kPasteDelayRange)},
                {"delayBeforeRestoringWindow", within(delayBeforeRestoringWindow, kPasteDelayRange)}};
}
CopyHidePasteRestoreFlowConfigDto CopyHidePasteRestoreFlowConfigDto::copyWith(const Changes& c) const {
    return {pick(c.delayBeforePasting, delayBeforePasting),
            pick(c.delayBeforeRestoringWindow, delayBeforeRestoringWindow)};
}

CopyHideSwitchPasteFlowConfigDto CopyHideSwitchPasteFlowConfigDto::fromJson(const Json& json) {
    return {readDelay(json, "delayBeforePasting"), readDelay(json, "delayBeforeSwitchingWindow")};
}
Json CopyHideSwitchPasteFlowConfigDto::toJson() const {
    return Json{{"delayBeforePasting", within(delayBeforePasting, kPasteDelayRange)},
                {"delayBeforeSwitchingWindow", within(delayBeforeSwitchingWindow, kPasteDelayRange)}};
}
CopyHideSwitchPasteFlowConfigDto CopyHideSwitchPasteFlowConfigDto::copyWith(const Changes& c) const {
    return {pick(c.delayBeforePasting, delayBeforePasting),
            pick(c.delayBeforeSwitchingWindow, delayBeforeSwitchingWindow)};
}

CopyHideSwitchPasteRestoreFlowConfigDto CopyHideSwitchPasteRestoreFlowConfigDto::fromJson(const Json& json) {
    // Pasting, switching, restoring is the order of the fields, not of the steps in the flow; all
    // three are int64_t, so only the position tells them apart.
    return {readDelay(json, "delayBeforePasting"), readDelay(json, "delayBeforeSwitchingWindow"),
            readDelay(json, "delayBeforeRestoringWindow")};
}
Json CopyHideSwitchPasteRestoreFlowConfigDto::toJson() const {
    return Json{{"delayBeforePasting", within(delayBeforePasting, kPasteDelayRange)},
                {"delayBeforeSwitchingWindow", within(delayBeforeSwitchingWindow, kPasteDelayRange)},
                {"delayBeforeRestoringWindow", within(delayBeforeRestoringWindow, kPasteDelayRange)}};
}
CopyHideSwitchPasteRestoreFlowConfigDto CopyHideSwitchPasteRestoreFlowConfigDto::copyWith(const Changes& c) const {
    return {pick(c.delayBeforePasting, delayBeforePasting),
            pick(c.delayBeforeSwitchingWindow, delayBeforeSwitchingWindow),
            pick(c.delayBeforeRestoringWindow, delayBeforeRestoringWindow)};
}

GeneralDto GeneralDto::fromJson(const Json& json) {
    return {readBool(json, "trackActiveWindows", true)};
}
Json GeneralDto::toJson() const {
    return Json{{"trackActiveWindows", trackActiveWindows}};
}
GeneralDto GeneralDto::copyWith(const Changes& c) const {
    return {pick(c.trackActiveWindows, trackActiveWindows)};
}

HintsDto HintsDto::fromJson(const Json& json) {
    // Five booleans filled by position: a new hint must take the same place here, in the header
    // and in copyWith, or one hint's state would end up in another's field.
    return {readBool(json, "addFileShown", false), readBool(json, "tokenizerShown", false),
            readBool(json, "pasteBehaviorShown", false), readBool(json, "showHideWindowShown", false),
            readBool(json, "tokenHotkeysShown", false)};
}
Json HintsDto::toJson() const {
    return Json{{"addFileShown", addFileShown},
                {"tokenizerShown", tokenizerShown},
                {"pasteBehaviorShown", pasteBehaviorShown},
                {"showHideWindowShown", showHideWindowShown},
                {"tokenHotkeysShown", tokenHotkeysShown}};
}
HintsDto HintsDto::copyWith(const Changes& c) const {
    return {pick(c.addFileShown, addFileShown), pick(c.tokenizerShown, tokenizerShown),
            pick(c.pasteBehaviorShown, pasteBehaviorShown), pick(c.showHideWindowShown, showHideWindowShown),
            pick(c.tokenHotkeysShown, tokenHotkeysShown)};
}

ErrorReportingDto ErrorReportingDto::fromJson(const Json& json) {
    // A file without this key reads as true, so only an explicit false turns it off.
    return {readBool(json, "allowAutoReporting", true)};
}
Json ErrorReportingDto::toJson() const {
    return Json{{"allowAutoReporting", allowAutoReporting}};
}
ErrorReportingDto ErrorReportingDto::copyWith(const Changes& c) const {
    return {pick(c.allowAutoReporting, allowAutoReporting)};
}

// One value of the wrong kind in any part throws out of the whole read, so the caller gets either
// a complete record or none. Every part pointer is set, which toJson relies on.
SettingsDto SettingsDto::fromJson(const Json& json) {
    SettingsDto dto;
    // Defaults to true, so an empty object counts as a first run.
    dto.isFirstRun = readBool(json, "isFirstRun", true);
    dto.appearance = readPart<AppearanceDto>(json, "appearance");
    dto.textViewerConfigDto = readPart<TextViewerConfigDto>(json, "textViewerConfigDto");
    dto.sideBarConfigDto = readPart<SideBarConfigDto>(json, "sideBarConfigDto");
    // Taken as it stands: whether the key names an existing paste flow is not checked here.
    dto.selectedPasteFlowKey = readOptionalString(json, "selectedPasteFlowKey");
    dto.pasteFlowCHP = readPart<CopyHidePasteFlowConfigDto>(json, "pasteFlowCHP");
    dto.pasteFlowCHPRestore = readPart<CopyHidePasteRestoreFlowConfigDto>(json, "pasteFlowCHPRestore");
    dto.pasteFlowCHPSwitch = readPart<CopyHideSwitchPasteFlowConfigDto>(json, "pasteFlowCHPSwitch");
    dto.pasteFlowCHPSwitchRestore =
        readPart<CopyHideSwitchPasteRestoreFlowConfigDto>(json, "pasteFlowCHPSwitchRestore");
    dto.generalDto = readPart<GeneralDto>(json, "generalDto");
    dto.hintsDto = readPart<HintsDto>(json, "hintsDto");
    dto.errorReportingDto = readPart<ErrorReportingDto>(json, "errorReportingDto");
    return dto;
}

// Json keeps insertion order, so the order of these statements is the order of the keys in the
// file. The parts are dereferenced without a test, so none may be null.
Json SettingsDto::toJson() const {
    Json json = Json::object();
    json["isFirstRun"] = isFirstRun;
    json["appearance"] = appearance->toJson();
    json["textViewerConfigDto"] = textViewerConfigDto->toJson();
    json["sideBarConfigDto"] = sideBarConfigDto->toJson();
    if (selectedPasteFlowKey) json["selectedPasteFlowKey"] = text(*selectedPasteFlowKey);
    json["pasteFlowCHP"] = pasteFlowCHP->toJson();
    json["pasteFlowCHPRestore"] = pasteFlowCHPRestore->toJson();
    json["pasteFlowCHPSwitch"] = pasteFlowCHPSwitch->toJson();
    json["pasteFlowCHPSwitchRestore"] = pasteFlowCHPSwitchRestore->toJson();
    json["generalDto"] = generalDto->toJson();
    json["hintsDto"] = hintsDto->toJson();
    json["errorReportingDto"] = errorReportingDto->toJson();
    return json;
}

// To change a field inside a part, copy the part first and give the new part here: a new delay
// needs copyWith on the flow's record, then on this one. Parts not given stay the same objects in
// both records, so softWrap changed in place through one shows in the other.
SettingsDto SettingsDto::copyWith(const Changes& c) const {
    SettingsDto dto;
    dto.isFirstRun = pick(c.isFirstRun, isFirstRun);
    dto.appearance = pick(c.appearance, appearance);
    dto.textViewerConfigDto = pick(c.textViewerConfigDto, textViewerConfigDto);
    dto.sideBarConfigDto = pick(c.sideBarConfigDto, sideBarConfigDto);
    // A selected key can be replaced but not cleared this way, since an empty optional means "not
    // given".
    dto.selectedPasteFlowKey = c.selectedPasteFlowKey ? c.selectedPasteFlowKey : selectedPasteFlowKey;
    dto.pasteFlowCHP = pick(c.pasteFlowCHP, pasteFlowCHP);
    dto.pasteFlowCHPRestore = pick(c.pasteFlowCHPRestore, pasteFlowCHPRestore);
    dto.pasteFlowCHPSwitch = pick(c.pasteFlowCHPSwitch, pasteFlowCHPSwitch);
    dto.pasteFlowCHPSwitchRestore = pick(c.pasteFlowCHPSwitchRestore, pasteFlowCHPSwitchRestore);
    dto.generalDto = pick(c.generalDto, generalDto);
    dto.hintsDto = pick(c.hintsDto, hintsDto);
    dto.errorReportingDto = pick(c.errorReportingDto, errorReportingDto);
    return dto;
}

}  // namespace mivra
