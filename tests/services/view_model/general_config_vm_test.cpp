/*
 * Tests how the settings in general.json are read, changed and written by the view model. A load
 * takes the file, or the defaults if it is missing or unreadable. Updates then replace the record
 * in memory, and writing puts it back on disk. The fixture records the two side channels: errors
 * reported to the sink, and values pushed to the window tracking switch. Updates need a load
 * first, and the written text is compared byte for byte, so key order, indentation and number
 * format are all part of what is tested.
 */
#include "services/view_model/general_config_vm.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/config/config_test_support.h"

using namespace mivra;
using namespace mivra::test;

namespace {

// The exact text of a file holding the defaults. Optional values that are not set, such as
// selectedPasteFlowKey and the auto action's value, are left out instead of being written as null,
// and the width keeps its decimal as 300.0.
const char* kDefaultFile = R"({
  "isFirstRun": true,
  "appearance": {
    "themeMode": "system"
  },
  "textViewerConfigDto": {
    "showInvisibleChars": false,
    "softWrap": true,
    "fontSize": 12,
    "paragraphMaxLength": 2000,
    "selectionAutoAction": {
      "action": "noAction"
    }
  },
  "sideBarConfigDto": {
    "isShown": true,
    "width": 300.0
  },
  "pasteFlowCHP": {
    "delayBeforePasting": 300
  },
  "pasteFlowCHPRestore": {
    "delayBeforePasting": 300,
    "delayBeforeRestoringWindow": 300
  },
  "pasteFlowCHPSwitch": {
    "delayBeforePasting": 300,
    "delayBeforeSwitchingWindow": 300
  },
  "pasteFlowCHPSwitchRestore": {
    "delayBeforePasting": 300,
    "delayBeforeSwitchingWindow": 300,
    "delayBeforeRestoringWindow": 300
  },
  "generalDto": {
    "trackActiveWindows": true
  },
  "hintsDto": {
    "addFileShown": false,
    "tokenizerShown": false,
    "pasteBehaviorShown": false,
    "showHideWindowShown": false,
    "tokenHotkeysShown": false
  },
  "errorReportingDto": {
    "allowAutoReporting": true
  }
})";

// Every field away from its default, every optional present.
const char* kChangedFile = R"({
  "isFirstRun": false,
  "appearance": {
    "themeMode": "dark"
  },
  "textViewerConfigDto": {
    "showInvisibleChars": true,
    "softWrap": false,
    "fontSize": 14,
    "paragraphMaxLength": 500,
    "selectionAutoAction": {
      "value": "_chspf",
      "action": "pasteFlow"
    }
  },
  "sideBarConfigDto": {
    "isShown": false,
    "width": 250.5
  },
  "selectedPasteFlowKey": "_chspf",
  "pasteFlowCHP": {
    "delayBeforePasting": 1
  },
  "pasteFlowCHPRestore": {
    "delayBeforePasting": 2,
    "delayBeforeRestoringWindow": 3
  },
  "pasteFlowCHPSwitch": {
    "delayBeforePasting": 4,
    "delayBeforeSwitchingWindow": 5
  },
  "pasteFlowCHPSwitchRestore": {
    "delayBeforePasting": 6,
    "delayBeforeSwitchingWindow": 7,
    "delayBeforeRestoringWindow": 8
  },
  "generalDto": {
    "trackActiveWindows": false
  },
  "hintsDto": {
    "addFileShown": true,
    "tokenizerShown": true,
    "pasteBehaviorShown": true,
    "showHideWindowShown": true,
    "tokenHotkeysShown": true
  },
  "errorReportingDto": {
    "allowAutoReporting": false
  }
})";

class GeneralConfigVmTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, so it has to be declared after it.
    QString path = dir.filePath("general.json");
    ErrorSinkRecorder errors;
    // Holds the values the view model passed to its tracking callback, in order, so a repeated
    // push would show up as an extra entry.
    std::vector<bool> tracked;

    // The path is a parameter so that a test can aim at a place where writing fails. The view
    // model must not outlive the fixture, because its callback writes into it.
    std::unique_ptr<GeneralConfigVm> makeVm(const QString& p) {
        return std::make_unique<GeneralConfigVm>(p, errors.sink(), [this](bool v) { tracked.push_back(v); });
    }
    std::unique_ptr<GeneralConfigVm> makeVm() { return makeVm(path); }
};

TEST_F(GeneralConfigVmTest, DefaultsAreWrittenByteForByte) {
    auto vm = makeVm();
    vm->load();
    // The load found no file, so what gets written here are the defaults taken into memory.
    ASSERT_TRUE(vm->writeConfig());
    EXPECT_EQ(readFile(path).toStdString(), kDefaultFile);
    // The same text straight from the encoder, without the disk. If this holds and the check above
    // fails, the fault lies in writing the file.
    EXPECT_EQ(encodeConfigJson(SettingsDto::defaultConfig().toJson()), kDefaultFile);
}

TEST_F(GeneralConfigVmTest, EveryFieldRoundTrips) {
    writeFile(path, kChangedFile);
    auto vm = makeVm();
    vm->load();
    EXPECT_TRUE(errors.entries.empty());
    // Refers to the record held by the view model, so it is good only until an update replaces
    // that record.
    const SettingsDto& s = *vm->requireValue();
    EXPECT_EQ(s.appearance->themeMode, ThemeMode::dark);
    EXPECT_EQ(s.textViewerConfigDto->selectionAutoAction->action, TextViewerSelectionAutoAction::pasteFlow);
    EXPECT_EQ(s.sideBarConfigDto->width, 250.5);
    ASSERT_TRUE(vm->writeConfig());
    // As the values in this file differ from the defaults, a field forgotten in reading or in
    // writing would come back as its default and change the text.
    EXPECT_EQ(readFile(path).toStdString(), kChangedFile);
}

// Reads one general.json and checks the record, or that it fell back to the defaults with one error.
struct ReadCase {
    const char* name;
    const char* file;
    // False means that the file is rejected as a whole: one bad value costs the good ones too.
    bool readable;
    // Called for readable files alone, which is why the other cases can leave it null.
    std::function<void(const SettingsDto&)> check;
};

TEST_F(GeneralConfigVmTest, ReadTable) {
    // The rule behind the table: an absent or null value takes its default, and a value of the
    // wrong kind or outside its list rejects the file. Numbers are treated more gently. They are
    // truncated or brought into range, so a delay of 1e30, far beyond 64 bits, becomes 10000 and
    // is no error.
    const std::vector<ReadCase> cases = {
        {"only isFirstRun", R"({"isFirstRun": false})", true,
         [](const SettingsDto& s) {
             EXPECT_FALSE(s.isFirstRun);
             // Compares the whole record with the defaults changed in this one field, so a side
             // effect on another field would be noticed.
             EXPECT_EQ(s.toJson().dump(), SettingsDto::defaultConfig().copyWith({.isFirstRun = false}).toJson().dump());
         }},
        {"empty object", "{}", true, [](const SettingsDto& s) { EXPECT_TRUE(s.isFirstRun); }},
        {"null parts and keys", R"({"isFirstRun": null, "appearance": {"themeMode": null}, "hintsDto": null,
           "selectedPasteFlowKey": null, "textViewerConfigDto": {"fontSize": null, "selectionAutoAction": null}})",
         true,
         [](const SettingsDto& s) {
             EXPECT_TRUE(s.isFirstRun);
             EXPECT_EQ(s.appearance->themeMode, ThemeMode::system);
             EXPECT_FALSE(s.selectedPasteFlowKey);
             EXPECT_EQ(s.textViewerConfigDto->fontSize, 12);
             // Nulls at each depth, for a single value as well as for a whole part, leave exactly
             // the default record.
             EXPECT_EQ(s.toJson().dump(), SettingsDto::defaultConfig().toJson().dump());
         }},
        {"integers truncate toward zero, width is real", R"({"textViewerConfigDto": {"fontSize": 13.9,
           "paragraphMaxLength": 500.5}, "pasteFlowCHP": {"delayBeforePasting": -0.5},
           "sideBarConfigDto": {"width": 250}})",
         true,
         [](const SettingsDto& s) {
             EXPECT_EQ(s.textViewerConfigDto->fontSize, 13);
             EXPECT_EQ(s.textViewerConfigDto->paragraphMaxLength, 500);
             // Tells truncation from rounding down, which would give -1 for -0.5.
             EXPECT_EQ(s.pasteFlowCHP->delayBeforePasting, 0);
             // The file gave the integer 250, which is kept as a real number and written as 250.0.
             // The missing isShown takes its default, true.
             EXPECT_EQ(s.sideBarConfigDto->toJson().dump(), R"({"isShown":true,"width":250.0})");
         }},
        {"one hint given", R"({"hintsDto": {"addFileShown": true}})", true,
         [](const SettingsDto& s) {
             EXPECT_TRUE(s.hintsDto->addFileShown);
             EXPECT_FALSE(s.hintsDto->tokenizerShown || s.hintsDto->pasteBehaviorShown ||
                          s.hintsDto->showHideWindowShown || s.hintsDto->tokenHotkeysShown);
         }},
        {"unknown keys are dropped", R"({"extra": 1, "generalDto": {"trackActiveWindows": false, "more": []}})", true,
         [](const SettingsDto& s) {
             EXPECT_FALSE(s.generalDto->trackActiveWindows);
             // What is not known does not survive the reading, so the next write removes it from
             // the file.
             EXPECT_EQ(s.toJson().dump().find("extra"), std::string::npos);
             EXPECT_EQ(s.toJson().dump().find("more"), std::string::npos);
         }},
        {"wrong kind of bool", R"({"isFirstRun": "no"})", false, nullptr},
        {"wrong kind of integer", R"({"pasteFlowCHP": {"delayBeforePasting": "300"}})", false, nullptr},
        {"integer beyond 64 bits is taken at the end of its range", R"({"pasteFlowCHP": {"delayBeforePasting": 1e30}})",
         true, [](const SettingsDto& s) { EXPECT_EQ(s.pasteFlowCHP->delayBeforePasting, 10000); }},
        {"part that is not an object", R"({"appearance": "dark"})", false, nullptr},
        {"text that is not text", R"({"selectedPasteFlowKey": 5})", false, nullptr},
        {"theme mode outside the list", R"({"appearance": {"themeMode": "blue"}})", false, nullptr},
        {"auto action without action", R"({"textViewerConfigDto": {"selectionAutoAction": {"value": "x"}}})", false,
         nullptr},
        {"auto action outside the list", R"({"textViewerConfigDto": {"selectionAutoAction": {"action": "run"}}})",
         false, nullptr},
        {"top level list", "[]", false, nullptr},
        {"empty file", "", false, nullptr},
        {"invalid UTF-8", "{\"selectedPasteFlowKey\": \"\xff\"}", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder belongs to the fixture and is shared by all the cases, so errors of the
        // previous one have to go first.
        errors.entries.clear();
        // Removes the copy kept by an earlier case, so that one found below was made by this load.
        QFile::remove(path + ".unreadable");
        writeFile(path, c.file);
        auto vm = makeVm();
        AllLevelsCapture log("ui.view_model.general_config_provider");
        vm->load();
        if (c.readable) {
            EXPECT_TRUE(errors.entries.empty());
            c.check(*vm->requireValue());
        } else {
            // Nothing from the rejected file is kept, not even the parts that could be read.
            EXPECT_EQ(vm->requireValue()->toJson().dump(), SettingsDto::defaultConfig().toJson().dump());
            ASSERT_EQ(errors.entries.size(), 1u);
            EXPECT_EQ(errors.entries[0].message, "Error while reading config file");
            // The message is the same for these cases, and the reason is in the details, which run
            // over more than one line.
            EXPECT_TRUE(errors.entries[0].details && errors.entries[0].details->find('\n') != std::string::npos);
            EXPECT_TRUE(log.has("SEVERE Could not read Config"));
            // The user's file is left as it was, and a copy is kept aside before anything overwrites it.
            EXPECT_EQ(readFile(path), QByteArray(c.file));
            EXPECT_EQ(readFile(path + ".unreadable"), QByteArray(c.file));
        }
    }
}

TEST_F(GeneralConfigVmTest, EnumerationErrorsNameTheSupportedValues) {
    // The expected texts end with a line break, so they must match the whole first line of the
    // details and not just its beginning. The number 3 is reported like an unknown word.
    for (auto [file, text] : std::vector<std::pair<const char*, const char*>>{
             {R"({"textViewerConfigDto": {"selectionAutoAction": {"value": "x"}}})",
              "A value must be provided. Supported values: noAction, showMenu, pasteFlow\n"},
             {R"({"textViewerConfigDto": {"selectionAutoAction": {"action": "run"}}})",
              "`run` is not one of the supported values: noAction, showMenu, pasteFlow\n"},
             {R"({"appearance": {"themeMode": 3}})",
              "`3` is not one of the supported values: system, light, dark\n"}}) {
        errors.entries.clear();
        writeFile(path, file);
        // A temporary is enough, because the error is reported before load returns.
        makeVm()->load();
        ASSERT_EQ(errors.entries.size(), 1u);
        EXPECT_EQ(errors.entries[0].details->rfind(text, 0), 0u) << *errors.entries[0].details;
    }
}

TEST_F(GeneralConfigVmTest, MissingFileGivesDefaultsWithAnInfoLineOnly) {
    AllLevelsCapture log("ui.view_model.general_config_provider");
    auto vm = makeVm();
    vm->load();
    EXPECT_TRUE(errors.entries.empty());
    EXPECT_TRUE(log.has("INFO readFromFile() sorce catalog file nor present. default config will be used: "));
    // Loading does not create the file. Defaults reach the disk when something writes them.
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(QFile::exists(path + ".unreadable"));
    // The first load pushes the switch even if it has its default value, so the receiver starts
    // out with a known state.
    EXPECT_EQ(tracked, (std::vector<bool>{true}));
}

TEST_F(GeneralConfigVmTest, WriteFailureKeepsTheChangeAndShowsAnErrorWithoutDetails) {
    AllLevelsCapture log("ui.view_model.general_config_provider");
    // The parent folder does not exist and is not created, so loading gives defaults and the write
    // fails.
    auto vm = makeVm(dir.filePath("missing-folder/general.json"));
    vm->load();
    EXPECT_FALSE(vm->updateConfigAndSave([](const SettingsDto& s) { return s.copyWith({.isFirstRun = false}); }));
    // The failed write is not rolled back: the user's choice holds in memory although it is not on
    // disk.
    EXPECT_FALSE(vm->requireValue()->isFirstRun);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].message, "Error while reading config file");
    // The message is the one used for a failed read. The missing details and the log line below
    // tell the two apart.
    EXPECT_FALSE(errors.entries[0].details);
    EXPECT_TRUE(log.has("SEVERE Could not write Config"));
}

TEST_F(GeneralConfigVmTest, WritesReplaceTheFileWholeAndLeaveNoTemporaryFiles) {
    writeFile(path, kChangedFile);
    auto vm = makeVm();
    vm->load();
    for (int i = 0; i < 20; ++i)
        vm->updateConfigAndSave([i](const SettingsDto& s) {
            // Builds a new part from the old one. Changing the part in place would also reach
            // other copies of the settings, since they share it.
            return s.copyWith({.pasteFlowCHP = std::make_shared<CopyHidePasteFlowConfigDto>(
                                   s.pasteFlowCHP->copyWith({.delayBeforePasting = i}))});
        });
    // A second view model has to take the value from the disk, where the last of the 20 writes,
    // with i = 19, must have won.
    auto reread = makeVm();
    reread->load();
    EXPECT_EQ(reread->requireValue()->pasteFlowCHP->delayBeforePasting, 19);
    // Lists whatever files are in the folder, so a leftover temporary file or an .unreadable copy
    // would fail the check.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"general.json"});
}

TEST_F(GeneralConfigVmTest, ChangesPublishAndPushTheTrackingSwitchOnlyWhenItChanges) {
    auto vm = makeVm();
    int published = 0;
    QObject::connect(vm.get(), &ChangeNotifier::changed, [&] { ++published; });
    AllLevelsCapture log("ui.view_model.general_config_provider");
    EXPECT_FALSE(vm->writeConfig());  // before the first load: nothing written, no error
    EXPECT_TRUE(log.has("INFO writeConfig() configGeneralDto is null. nothing to write. return"));
    // Writing before the first load is quietly skipped, but an update has no record to start from
    // and throws.
    EXPECT_THROW(vm->updateConfig([](const SettingsDto& s) { return s; }), StateNotReadyError);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(errors.entries.empty());

    vm->load();
    EXPECT_EQ(published, 1);
    // Publishes a change but leaves the tracking switch as it is, so nothing is pushed for it.
    vm->updateConfig([](const SettingsDto& s) { return s.copyWith({.selectedPasteFlowKey = QString("_chpf")}); });
    vm->updateConfig([](const SettingsDto& s) {
        return s.copyWith(
            {.generalDto = std::make_shared<GeneralDto>(s.generalDto->copyWith({.trackActiveWindows = false}))});
    });
    // One for the load and one for each of the two updates. The switch was pushed just twice: true
    // by the load and false by the second update.
    EXPECT_EQ(published, 3);
    EXPECT_EQ(tracked, (std::vector<bool>{true, false}));
    // copyWith cannot make a set key absent again.
    vm->updateConfig([](const SettingsDto& s) { return s.copyWith({.selectedPasteFlowKey = std::nullopt}); });
    // An empty argument to copyWith means "keep the old value", so it cannot also mean "remove
    // it".
    EXPECT_EQ(vm->requireValue()->selectedPasteFlowKey, QString("_chpf"));
}

TEST(SettingsDtoTest, CopiesShareTheirPartsAndAutoActionsCompareByValue) {
    const SettingsDto a = SettingsDto::defaultConfig();
    const SettingsDto b = a.copyWith({.isFirstRun = false});
    // Compares pointers: the copy refers to the same part, not to an equal one.
    EXPECT_EQ(a.textViewerConfigDto, b.textViewerConfigDto);
    b.textViewerConfigDto->softWrap = false;  // an in-place switch is seen through every copy
    EXPECT_FALSE(a.textViewerConfigDto->softWrap);
    // A new default record gets parts of its own, so the change made through b does not reach
    // later defaults.
    EXPECT_NE(SettingsDto::defaultConfig().textViewerConfigDto, a.textViewerConfigDto);

    TextViewerSelectionAutoActionDto x{QString("_chspf"), TextViewerSelectionAutoAction::pasteFlow};
    TextViewerSelectionAutoActionDto y = x;
    EXPECT_TRUE(x == y);
    // Equal values must have equal hashes, or lookups in hashed containers would miss them.
    EXPECT_EQ(x.hash(), y.hash());
    EXPECT_FALSE(x == TextViewerSelectionAutoActionDto{});
    // This form carries the type's name in front, unlike the bare word stored in the file.
    EXPECT_EQ(toString(TextViewerSelectionAutoAction::showMenu), "TextViewerSelectionAutoAction.showMenu");
}

}  // namespace
