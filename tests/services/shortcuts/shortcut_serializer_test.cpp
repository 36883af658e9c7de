/*
 * Checks that a shortcut configuration survives the way from JSON to `ShortcutsConfigDto` and
 * back, and what becomes of values that do not fit. Reading looks up each command id in the
 * registry, so an entry binds only if its command was registered beforehand; the fixture therefore
 * fills a registry first and the serializers work on it. Malformed entries are dropped one by one
 * and described in an optional list, while a root that is not an object throws. The last test
 * covers the text shown for a combination.
 */
#include <gtest/gtest.h>

#include "base/utils/error.h"
#include "services/shortcuts/shortcut_serializer.h"

using namespace mivra;
using json = nlohmann::ordered_json;

namespace {

struct Fixture {
    std::shared_ptr<CommonShortcutRegistry> registry = CommonShortcutRegistry::create();
    OwnerPtr tokenizer = std::make_shared<const ShortcutOwner>(ShortcutOwner{"tokenizer", "Tokenizer"});
    Fixture() {
        auto defaults = DefaultShortcutsFactory::createForThisPlatform();
        // The first argument picks the scope: false registers app-wide commands, true system-wide
        // ones.
        registry->registerDefaultShortcutsIfNotExists(false, applicationOwner(), defaults.appWideDefaults);
        registry->registerDefaultShortcutsIfNotExists(true, applicationOwner(), defaults.globalDefaults);
    }
    // Kept out of the constructor so that a test can read tokenizer entries both before and after
    // these commands exist. The last flag of the arrow combination allows key repeats and appears
    // in the file as "reps".
    void registerTokenCommands() {
        ShortcutRequestSet requests;
        requests.add({std::make_shared<TokenSelectionMoveIntent>(Direction::up),
                      makeCombination(LogicalKeys::kArrowUp, false, false, true, false, true), nullptr,
                      "Select Token Up"});
        requests.add({std::make_shared<ExecutePasteFlowIntent>(), makeCombination(LogicalKeys::kEnter), nullptr,
                      "Execute Paste Flow on a selected token"});
        registry->registerDefaultShortcutsIfNotExists(false, tokenizer, requests);
    }
    // The comparison is by text, so it depends on `ordered_json` keeping keys in insertion order
    // and on the indent of two.
    std::string roundTrip(const std::string& text, std::vector<std::string>* skipped = nullptr) {
        ShortcutSerializer serializer(registry);
        return serializer.toJson(serializer.fromJson(json::parse(text), skipped)).dump(2);
    }
};

}  // namespace

TEST(ShortcutSerializer, RoundTripsByteForByte) {
    Fixture f;
    f.registerTokenCommands();
    // Only flags that are true are listed, because the writer leaves out false ones; an explicit
    // "shift": false would not come back.
    const std::string file = R"({
  "appWideCustomShortcuts": {
    "tokenizer": {
      "tokenUp": {
        "key": "Arrow Up",
        "keyCode": 4294968068,
        "control": true,
        "alt": true,
        "reps": true
      },
      "execFlow": {
        "key": "Enter",
        "keyCode": 4294967309,
        "shift": true
      }
    },
    "mivra": {
      "search": {
        "key": "",
        "keyCode": 4294971393,
        "meta": true
      }
    }
  },
  "globalCustomShortcuts": {
    "mivra": {
      "showHideApp": {
        "key": "K",
        "keyCode": 107,
        "meta": true,
        "alt": true
      }
    }
  },
  "escToHide": false
})";
    EXPECT_EQ(f.roundTrip(file), file);
    // Absent sections stay absent, but "escToHide" is written even when the input lacks it, with
    // its default of true.
    EXPECT_EQ(f.roundTrip("{}"), "{\n  \"escToHide\": true\n}");
}

TEST(ShortcutSerializer, ReadsFlagsOnlyFromJsonTrueAndEscToHideDefaults) {
    Fixture f;
    ShortcutSerializer serializer(f.registry);
    auto dto = serializer.fromJson(json::parse(
        R"({"globalCustomShortcuts": {"mivra": {"showHideApp": {"key": "ignored", "keyCode": 107, "meta": true, "alt": "yes"}}}, "escToHide": null})"));
    EXPECT_TRUE(dto.escToHide);
    EXPECT_FALSE(dto.appWideCustomShortcuts);
    // Read both names before `dto` is assigned again below, since they refer to an entry of its
    // map.
    const auto& [combo, intent] = *dto.globalCustomShortcuts->find("mivra")->begin();
    EXPECT_EQ(intent->serializeId(), "showHideApp");
    EXPECT_TRUE(combo->meta());
    EXPECT_FALSE(combo->alt());
    // The id comes from "keyCode" alone: 107 is 'k', whatever the text in "key" says.
    EXPECT_EQ(combo->keyId(), 107);
    EXPECT_FALSE(serializer.fromJson(json::parse(R"({"escToHide": false})")).escToHide);

    // Non-object scope and owner values are skipped silently; an unknown key id still makes a key.
    std::vector<std::string> skipped;
    dto = serializer.fromJson(
        json::parse(
            R"({"appWideCustomShortcuts": [1], "globalCustomShortcuts": {"x": 3, "mivra": {"showHideApp": {"keyCode": 99999999999}}}})"),
        &skipped);
    EXPECT_FALSE(dto.appWideCustomShortcuts);
    EXPECT_FALSE(dto.globalCustomShortcuts->contains("x"));
    // 99999999999 exceeds the 32-bit maximum of 4294967295, so key ids have to stay 64 bits wide
    // all the way.
    EXPECT_EQ(dto.globalCustomShortcuts->find("mivra")->begin()->first->keyId(), 99999999999);
    EXPECT_TRUE(skipped.empty());
    EXPECT_THROW(serializer.fromJson(json::parse("[]")), Error);
}

TEST(ShortcutSerializer, ABadEntryIsSkippedAndTheOthersKept) {
    Fixture f;
    ShortcutSerializer serializer(f.registry);
    std::vector<std::string> skipped;
    auto dto = serializer.fromJson(json::parse(R"({
      "appWideCustomShortcuts": {"mivra": {
        "openInExtApp": {"keyCode": "111"},
        "search": {"key": "G", "keyCode": 103, "meta": true},
        "showHideApp": 5}},
      "globalCustomShortcuts": {"mivra": {"showHideApp": {"key": "K", "keyCode": 107, "meta": true, "alt": true}}},
      "escToHide": "no"})"),
                                   &skipped);
    // Two bad commands plus the "escToHide" that is no boolean make three; the valid "search"
    // between the bad ones adds nothing.
    ASSERT_EQ(skipped.size(), 3u);
    EXPECT_EQ(skipped[0], "appWideCustomShortcuts.mivra.openInExtApp has no integer \"keyCode\"");
    EXPECT_EQ(skipped[1], "appWideCustomShortcuts.mivra.showHideApp is not an object");
    const auto& appWide = *dto.appWideCustomShortcuts->find("mivra");
    ASSERT_EQ(appWide.size(), 1u);
    EXPECT_EQ(appWide.begin()->second->serializeId(), "search");
    EXPECT_EQ(dto.globalCustomShortcuts->find("mivra")->size(), 1u);
    EXPECT_TRUE(dto.escToHide);
}

TEST(ShortcutSerializer, TokenCommandsBindOnlyOnceRegistered) {
    Fixture f;
    const std::string file = R"({"appWideCustomShortcuts": {"tokenizer": {"tokenUp": {"keyCode": 107}}}})";
    ShortcutSerializer serializer(f.registry);
    // The owner's map is there but empty: the unknown command is dropped, not the owner around it.
    EXPECT_TRUE(serializer.fromJson(json::parse(file)).appWideCustomShortcuts->find("tokenizer")->empty());
    f.registerTokenCommands();
    EXPECT_EQ(serializer.fromJson(json::parse(file)).appWideCustomShortcuts->find("tokenizer")->size(), 1u);
}

TEST(ShortcutSerializer, LastCombinationOfACommandWinsInItsFirstPlace) {
    Fixture f;
    ShortcutSerializer serializer(f.registry);
    ShortcutsConfigDto dto;
    ShortcutMap map;
    auto showHide = f.registry->getIntentById("showHideApp");
    auto search = f.registry->getIntentById("search");
    // Combinations are the map's keys, so one command can sit under two of them, while JSON has
    // one slot per command id. 'k' opens the "showHideApp" slot, 'g' adds "search" after it, then
    // 'j' overwrites the first slot in place: 106 is written, still ahead of "search".
    map.set(makeCombination('k', false, false, true, true), showHide);
    map.set(makeCombination('g', false, false, false, true), search);
    map.set(makeCombination('j', false, false, true, true), showHide);
    dto.globalCustomShortcuts.emplace().set("mivra", map);
    EXPECT_EQ(
        serializer.toJson(dto).dump(),
        R"({"globalCustomShortcuts":{"mivra":{"showHideApp":{"key":"J","keyCode":106,"meta":true,"alt":true},"search":{"key":"G","keyCode":103,"meta":true}}},"escToHide":true})");
}

// The `meta` flag is shown as Ctrl and `control` as Super, in the fixed order Ctrl, Super, Alt,
// Shift. Key labels are upper-cased, even é, and a key without a label leaves the text ending
// after the last plus sign.
TEST(ShortcutSerializer, DisplayTextUsesLinuxNames) {
    struct Case {
        KeyCombinationPtr combination;
        const char* text;
    } cases[] = {
        {makeCombination('v', false, false, true, true), "Ctrl + Alt + V"},
        {makeCombination('o', false, true, false, true), "Ctrl + Shift + O"},
        {makeCombination(LogicalKeys::kArrowUp, false, false, true), "Alt + ↑"},
        {makeCombination(LogicalKeys::kEnter), "ENTER"},
        {makeCombination(LogicalKeys::kEnter, false, false, false, true), "Ctrl + ENTER"},
        {makeCombination(LogicalKeys::kEscape, false, true, false, true), "Ctrl + Shift + ESCAPE"},
        {makeCombination(LogicalKeys::kPageDown, true), "Super + PAGE DOWN"},
        {makeCombination(LogicalKeys::kSpace), " "},
        {makeCombination(LogicalKeys::kPlaneSpecial + 0xABCDE, false, false, false, true), "Ctrl + "},
        {makeCombination(0xE9, true, true, true, true), "Ctrl + Super + Alt + Shift + É"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutSerializer::asString(*c.combination).toStdString(), c.text);
}
