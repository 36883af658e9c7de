/*
 * Tests the update check from the feed's XML to what listeners and the log get to see. A service
 * fetches the feed from a loopback server, picks the newest release by version and tells its
 * listeners "checking" first and the outcome afterwards. The outcome of a fetch arrives in real
 * time and has to be waited for, whereas a refused or absent feed address is reported within the
 * call. The periodic timer runs on a fake scheduler, so a day passes without waiting.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "base/utils/error.h"
#include "services/fakes.h"
#include "services/loopback_server.h"
#include "services/update_service.h"
#include "support/test_support.h"

using namespace mivra;

namespace {

// The check here is a non-fatal EXPECT because ASSERT cannot be used in a function that returns a
// value. If the file does not open, the result is empty and the calling test fails on it.
QByteArray feedFile() {
    QFile f(test::sourceDir() + "/tests/services/data/appcast.xml");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Turns callbacks into short strings, so that a test can compare order, number and content of the
// events in one step.
class Recorder final : public UpdateServiceListener {
public:
    void onUpdaterError(const std::optional<QString>& e) override {
        events.push_back("error:" + e.value_or("").toStdString());
    }
    void onUpdaterCheckingForUpdate() override { events.push_back("checking"); }
    // Needs an item, as its title becomes part of the event.
    void onUpdaterUpdateAvailable(const std::optional<AppcastItem>& i) override {
        events.push_back("available:" + i->title.toStdString());
    }
    void onUpdaterUpdateNotAvailable() override { events.push_back("none"); }
    void onUpdaterUpdateDownloaded(const std::optional<AppcastItem>&) override { events.push_back("downloaded"); }
    void onUpdaterBeforeQuitForUpdate(const std::optional<AppcastItem>&) override { events.push_back("quit"); }
    std::vector<std::string> events;
};

}  // namespace

TEST(UpdateFeed, ParsesItemsFromOurFeed) {
    auto items = parseAppcast(feedFile());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].title, "Version 1.2.0");
    EXPECT_EQ(items[0].version, "42");
    EXPECT_EQ(items[0].shortVersionString, "1.2.0");
    EXPECT_EQ(items[0].releaseNotesLink, "https://example.invalid/notes/1.2.0");
    EXPECT_EQ(items[1].version, "57");  // from the enclosure's attributes
    // The build number 57 is not what gets compared: the version shown to users, 1.10.1, is.
    EXPECT_EQ(items[1].comparableVersion(), "1.10.1");
    EXPECT_EQ(items[2].comparableVersion(), "0.9");
    // Broken XML is an error, while the well-formed channel without items in the next check is
    // simply an empty list.
    EXPECT_THROW(parseAppcast("<rss><channel><item></channel>"), Error);
    EXPECT_TRUE(parseAppcast("<rss><channel/></rss>").empty());
}

// Parts compare as numbers, so 1.10 is above 1.9, and missing parts count as zero, so 1.2 equals
// 1.2.0. A suffix puts a version below the plain one, and numbers within suffixes count as numbers
// too: beta2 comes before beta10.
TEST(UpdateFeed, ComparesVersions) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.0.0", "1.0.0", 0},
        {"1.2", "1.2.0", 0},
        {"1.10", "1.9", 1},
        {"1.9.9", "2", -1},
        {"2.0.1", "2.0", 1},
        {"1.2.0-beta", "1.2.0", -1},
        {"1.2.0-beta2", "1.2.0-beta10", -1},
        {"1.2.0", "1.1.9-rc1", 1},
        {"10", "9.99", 1},
        {"1.0a", "1.0", -1},
    };
    // The swapped call must give the opposite sign, which catches a comparison that favours one
    // side.
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(UpdateService, ChecksTheFeedAndReportsTheNewestRelease) {
    test::LoopbackServer server("/version/appcast.xml");
    server.responseBody = feedFile();
    auto recorder = std::make_shared<Recorder>();
    // The newest release, 1.10.1, is the second item of the feed, so taking the first one would
    // fail here. A current version equal to the newest counts as up to date.
    struct Case {
        const char* current;
        std::vector<std::string> events;
    } cases[] = {
        {"1.0.0", {"checking", "available:Version 1.10.1"}},
        {"1.10.1", {"checking", "none"}},
    };
    for (const auto& c : cases) {
        UpdateService service(c.current);
        service.setFeedUrl(server.url());
        service.addListener(recorder);
        recorder->events.clear();
        service.checkForUpdates(true);
        // "checking" is the first event and the outcome follows the server's answer, so two events
        // mean that the check is over.
        ASSERT_TRUE(test::waitUntil([&] { return recorder->events.size() == 2; }));
        EXPECT_EQ(recorder->events, c.events);
    }
    // Only the feed was fetched: nothing was downloaded.
    for (const auto& r : server.requests) EXPECT_TRUE(r.head.startsWith("GET /version/appcast.xml")) << r.head.data();

    server.status = 404;
    UpdateService failing("1.0.0");
    failing.setFeedUrl(server.url());
    failing.addListener(recorder);
    recorder->events.clear();
    // A check started with false reports its failure to the listeners as well.
    failing.checkForUpdates(false);
    ASSERT_TRUE(test::waitUntil([&] { return recorder->events.size() == 2; }));
    EXPECT_EQ(recorder->events[1].rfind("error:", 0), 0u);

    UpdateService plain("1.0.0");
    plain.setFeedUrl(QUrl("http://example.invalid/appcast.xml"));  // plain HTTP off the loopback: refused
    plain.addListener(recorder);
    recorder->events.clear();
    plain.checkForUpdates(true);
    // Read without waiting: the address is turned down before any request is made.
    EXPECT_EQ(recorder->events.back().rfind("error:The update feed address is not allowed", 0), 0u);

    // A build without a web address leaves only the feed's path: no feed, which is not the refused address above.
    UpdateService unconfigured("1.0.0");
    unconfigured.setFeedUrl(QUrl("/version/appcast.xml"));
    unconfigured.addListener(recorder);
    recorder->events.clear();
    unconfigured.checkForUpdates(false);
    // Compared in full because the log listener recognises this very text and treats it
    // differently from other errors.
    EXPECT_EQ(recorder->events.back(), std::string("error:") + UpdateService::kNoFeedError);
}

TEST(UpdateListener, LogsEventsAndFollowsAvailability) {
    UpdateService service("1.0.0");
    UpdateNotifier notifier(service);
    UpdateListener listener(notifier);
    test::VerboseLog capture("update_service");
    AppcastItem item{"Version 2", "2", "", "", ""};
    listener.onUpdaterUpdateAvailable(item);
    EXPECT_TRUE(notifier.state().updateAvailable);
    listener.onUpdaterUpdateNotAvailable();
    EXPECT_FALSE(notifier.state().updateAvailable);
    // An event without an item is still handled and logged as an unknown version.
    listener.onUpdaterUpdateAvailable(std::nullopt);
    listener.onUpdaterBeforeQuitForUpdate(item);
    // Quitting to install also takes the availability back, just as "not available" did above.
    EXPECT_FALSE(notifier.state().updateAvailable);
    listener.onUpdaterError(std::nullopt);
    // Having no feed is a property of the build, so this one error is logged as INFO, unlike the
    // SEVERE line before it.
    listener.onUpdaterError(QString::fromLatin1(UpdateService::kNoFeedError));
    listener.onUpdaterCheckingForUpdate();
    listener.onUpdaterUpdateDownloaded(std::nullopt);
    std::vector<std::string> expected{
        "INFO: Update available: Version 2",
        "INFO: No update available",
        "INFO: Update available: unknown version",
        "INFO: Updater is quitting to install update: Version 2",
        "SEVERE: Updater error: unknown error",
        "INFO: Updater: no update feed is configured in this build; there is nothing to check",
        "INFO: Updater is checking for updates...",
        "INFO: Update downloaded: unknown version",
    };
    // Compares the whole list, so a missing, extra or reordered line fails.
    EXPECT_EQ(capture.lines(), expected);
}

TEST(AutoUpdaterTimer, FirstCheckAfterAMinuteThenDailyFromStart) {
    test::LoopbackServer server("/version/appcast.xml");
    server.responseBody = feedFile();
    UpdateService service("1.0.0");
    service.setFeedUrl(server.url());
    auto recorder = std::make_shared<Recorder>();
    service.addListener(recorder);
    test::FakeScheduler scheduler;
    AutoUpdaterTimer timer(service, scheduler);
    test::VerboseLog capture("update_service");
    timer.start();
    EXPECT_EQ(capture.lines().at(0), "INFO: ⏰ Starting periodic update checks (autoUpdateIntervalHours: 24 hours)");
    EXPECT_TRUE(recorder->events.empty());
    // One millisecond short of a minute nothing has happened, and the next millisecond brings the
    // first check.
    scheduler.advance(59999);
    EXPECT_TRUE(recorder->events.empty());
    scheduler.advance(1);
    EXPECT_EQ(recorder->events, std::vector<std::string>{"checking"});
    // Brings the time since the start to exactly one interval. A daily timer counted from the
    // first check would come a minute later and fail here.
    scheduler.advance(AutoUpdaterTimer::kIntervalMs - 60000);
    // Counts "checking" alone, since the outcomes depend on HTTP answers that this test does not
    // wait for.
    EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "checking"), 2);
    EXPECT_EQ(capture.lines().back(), "FINE: ⏰ Periodic update check triggered");
    scheduler.advance(AutoUpdaterTimer::kIntervalMs);
    EXPECT_EQ(std::count(recorder->events.begin(), recorder->events.end(), "checking"), 3);
}
