#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/config/json_fields.h"

namespace mivra {

// The records of general.json. Each has kDefault (a new record with the defaults), fromJson (missing or null
// values take their defaults; anything else of the wrong kind throws ConfigFormatError), toJson (keys in field
// order) and copyWith (a field given replaces the old value; a field not given keeps it).
//
// The numbers have the ranges the application uses them in: fromJson takes a number outside its range at the nearest
// end (with a warning), and toJson writes none outside it, so a value edited by hand can neither break the viewer
// nor overflow what is computed from it.
template <typename T>
struct SettingRange {
    T min;
    T max;
};
// The sizes of the viewer's text-style panel.
inline constexpr SettingRange<int64_t> kFontSizeRange{8, 18};
// What the settings page accepts; it stays well below the viewer's chunk size.
inline constexpr SettingRange<int64_t> kParagraphMaxLengthRange{80, 10000};
// The splitter stops at 150; no screen is wider than the upper end.
inline constexpr SettingRange<double> kSideBarWidthRange{150.0, 10000.0};
// What the paste-flow cards accept, in milliseconds.
inline constexpr SettingRange<int64_t> kPasteDelayRange{0, 10000};

enum class ThemeMode { system, light, dark };
inline constexpr std::array<std::string_view, 3> kThemeModeNames = {"system", "light", "dark"};

struct AppearanceDto {
    ThemeMode themeMode = ThemeMode::system;

    struct Changes {
        std::optional<ThemeMode> themeMode{};
    };
    static AppearanceDto kDefault() { return {}; }
    static AppearanceDto fromJson(const Json& json);
    Json toJson() const;
    AppearanceDto copyWith(const Changes& changes) const;
};

enum class TextViewerSelectionAutoAction { noAction, showMenu, pasteFlow };
inline constexpr std::array<std::string_view, 3> kTextViewerSelectionAutoActionNames = {"noAction", "showMenu",
                                                                                        "pasteFlow"};
// "TextViewerSelectionAutoAction.<name>"
std::string toString(TextViewerSelectionAutoAction action);

struct TextViewerSelectionAutoActionDto {
    // The text key of the paste flow to run; meaningful with pasteFlow only.
    std::optional<QString> value;
    TextViewerSelectionAutoAction action = TextViewerSelectionAutoAction::noAction;

    struct Changes {
        std::optional<QString> value{};
        std::optional<TextViewerSelectionAutoAction> action{};
    };
    static TextViewerSelectionAutoActionDto kDefault() { return {}; }
    // "action" is required here.
    static TextViewerSelectionAutoActionDto fromJson(const Json& json);
    Json toJson() const;
    TextViewerSelectionAutoActionDto copyWith(const Changes& changes) const;

    friend bool operator==(const TextViewerSelectionAutoActionDto& a, const TextViewerSelectionAutoActionDto& b) {
        return a.action == b.action && a.value == b.value;
    }
    size_t hash() const;
};

struct TextViewerConfigDto {
    bool showInvisibleChars = false;
    bool softWrap = true;
    int64_t fontSize = 12;
    int64_t paragraphMaxLength = 2000;
    std::shared_ptr<TextViewerSelectionAutoActionDto> selectionAutoAction =
        std::make_shared<TextViewerSelectionAutoActionDto>();

    struct Changes {
        std::optional<bool> showInvisibleChars{};
        std::optional<bool> softWrap{};
        std::optional<int64_t> fontSize{};
        std::optional<int64_t> paragraphMaxLength{};
        std::shared_ptr<TextViewerSelectionAutoActionDto> selectionAutoAction{};
    };
    static TextViewerConfigDto kDefault() { return {}; }
    static TextViewerConfigDto fromJson(const Json& json);
    Json toJson() const;
    TextViewerConfigDto copyWith(const Changes& changes) const;
};

struct SideBarConfigDto {
    bool isShown = true;
    double width = 300.0;

    struct Changes {
        std::optional<bool> isShown{};
        std::optional<double> width{};
    };
    static SideBarConfigDto kDefault() { return {}; }
    static SideBarConfigDto fromJson(const Json& json);
    Json toJson() const;
    SideBarConfigDto copyWith(const Changes& changes) const;
};

// Delays in whole milliseconds.
struct CopyHidePasteFlowConfigDto {
    int64_t delayBeforePasting = 300;

    struct Changes {
        std::optional<int64_t> delayBeforePasting{};
    };
    static CopyHidePasteFlowConfigDto kDefault() { return {}; }
    static CopyHidePasteFlowConfigDto fromJson(const Json& json);
    Json toJson() const;
    CopyHidePasteFlowConfigDto copyWith(const Changes& changes) const;
};

struct CopyHidePasteRestoreFlowConfigDto {
    int64_t delayBeforePasting = 300;
    int64_t delayBeforeRestoringWindow = 300;

    struct Changes {
        std::optional<int64_t> delayBeforePasting{};
        std::optional<int64_t> delayBeforeRestoringWindow{};
    };
    static CopyHidePasteRestoreFlowConfigDto kDefault() { return {}; }
    static CopyHidePasteRestoreFlowConfigDto fromJson(const Json& json);
    Json toJson() const;
    CopyHidePasteRestoreFlowConfigDto copyWith(const Changes& changes) const;
};

struct CopyHideSwitchPasteFlowConfigDto {
    int64_t delayBeforePasting = 300;
    int64_t delayBeforeSwitchingWindow = 300;

    struct Changes {
        std::optional<int64_t> delayBeforePasting{};
        std::optional<int64_t> delayBeforeSwitchingWindow{};
    };
    static CopyHideSwitchPasteFlowConfigDto kDefault() { return {}; }
    static CopyHideSwitchPasteFlowConfigDto fromJson(const Json& json);
    Json toJson() const;
    CopyHideSwitchPasteFlowConfigDto copyWith(const Changes& changes) const;
};

struct CopyHideSwitchPasteRestoreFlowConfigDto {
    int64_t delayBeforePasting = 300;
    int64_t delayBeforeSwitchingWindow = 300;
    int64_t delayBeforeRestoringWindow = 300;

    struct Changes {
        std::optional<int64_t> delayBeforePasting{};
        std::optional<int64_t> delayBeforeSwitchingWindow{};
        std::optional<int64_t> delayBeforeRestoringWindow{};
    };
    static CopyHideSwitchPasteRestoreFlowConfigDto kDefault() { return {}; }
    static CopyHideSwitchPasteRestoreFlowConfigDto fromJson(const Json& json);
    Json toJson() const;
    CopyHideSwitchPasteRestoreFlowConfigDto copyWith(const Changes& changes) const;
};

struct GeneralDto {
    bool trackActiveWindows = true;

    struct Changes {
        std::optional<bool> trackActiveWindows{};
    };
    static GeneralDto kDefault() { return {}; }
    static GeneralDto fromJson(const Json& json);
    Json toJson() const;
    GeneralDto copyWith(const Changes& changes) const;
};

struct HintsDto {
    bool addFileShown = false;
    bool tokenizerShown = false;
    bool pasteBehaviorShown = false;
    bool showHideWindowShown = false;
    bool tokenHotkeysShown = false;

    struct Changes {
        std::optional<bool> addFileShown{};
        std::optional<bool> tokenizerShown{};
        std::optional<bool> pasteBehaviorShown{};
        std::optional<bool> showHideWindowShown{};
        std::optional<bool> tokenHotkeysShown{};
    };
    static HintsDto kDefault() { return {}; }
    static HintsDto fromJson(const Json& json);
    Json toJson() const;
    HintsDto copyWith(const Changes& changes) const;
};

struct ErrorReportingDto {
    bool allowAutoReporting = true;

    struct Changes {
        std::optional<bool> allowAutoReporting{};
    };
    static ErrorReportingDto kDefault() { return {}; }
    static ErrorReportingDto fromJson(const Json& json);
    Json toJson() const;
    ErrorReportingDto copyWith(const Changes& changes) const;
};

// The root of general.json. Its parts are shared between a record and its copies; showInvisibleChars, softWrap
// and width are the only fields changed in place.
struct SettingsDto {
    bool isFirstRun = true;
    std::shared_ptr<AppearanceDto> appearance = std::make_shared<AppearanceDto>();
    std::shared_ptr<TextViewerConfigDto> textViewerConfigDto = std::make_shared<TextViewerConfigDto>();
    std::shared_ptr<SideBarConfigDto> sideBarConfigDto = std::make_shared<SideBarConfigDto>();
    std::optional<QString> selectedPasteFlowKey;
    std::shared_ptr<CopyHidePasteFlowConfigDto> pasteFlowCHP = std::make_shared<CopyHidePasteFlowConfigDto>();
    std::shared_ptr<CopyHidePasteRestoreFlowConfigDto> pasteFlowCHPRestore =
        std::make_shared<CopyHidePasteRestoreFlowConfigDto>();
    std::shared_ptr<CopyHideSwitchPasteFlowConfigDto> pasteFlowCHPSwitch =
        std::make_shared<CopyHideSwitchPasteFlowConfigDto>();
    std::shared_ptr<CopyHideSwitchPasteRestoreFlowConfigDto> pasteFlowCHPSwitchRestore =
        std::make_shared<CopyHideSwitchPasteRestoreFlowConfigDto>();
    std::shared_ptr<GeneralDto> generalDto = std::make_shared<GeneralDto>();
    std::shared_ptr<HintsDto> hintsDto = std::make_shared<HintsDto>();
    std::shared_ptr<ErrorReportingDto> errorReportingDto = std::make_shared<ErrorReportingDto>();

    struct Changes {
        std::optional<bool> isFirstRun{};
        std::shared_ptr<AppearanceDto> appearance{};
        std::shared_ptr<TextViewerConfigDto> textViewerConfigDto{};
        std::shared_ptr<SideBarConfigDto> sideBarConfigDto{};
        std::optional<QString> selectedPasteFlowKey{};
        std::shared_ptr<CopyHidePasteFlowConfigDto> pasteFlowCHP{};
        std::shared_ptr<CopyHidePasteRestoreFlowConfigDto> pasteFlowCHPRestore{};
        std::shared_ptr<CopyHideSwitchPasteFlowConfigDto> pasteFlowCHPSwitch{};
        std::shared_ptr<CopyHideSwitchPasteRestoreFlowConfigDto> pasteFlowCHPSwitchRestore{};
        std::shared_ptr<GeneralDto> generalDto{};
        std::shared_ptr<HintsDto> hintsDto{};
        std::shared_ptr<ErrorReportingDto> errorReportingDto{};
    };
    static SettingsDto kDefault() { return {}; }
    // A new record with every part at its default.
    static SettingsDto defaultConfig() { return {}; }
    static SettingsDto fromJson(const Json& json);
    Json toJson() const;
    SettingsDto copyWith(const Changes& changes) const;
};

}  // namespace mivra
