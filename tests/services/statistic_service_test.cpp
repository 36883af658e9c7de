/*
 * Tests how usage statistics are encrypted, stored and reported. An owner's write reaches the
 * encrypted JSON file after a delay and a direct save without one, both under a lock file. A due
 * report goes as a POST to a loopback server, and a 200 answer puts the sending time into the same
 * record. Two kinds of time are in play: delayed saves, lock waits and the daily check run when a
 * test moves the fake scheduler, while HTTP answers arrive in real time and are waited for without
 * advancing it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/utils/error.h"
#include "services/fakes.h"
#include "services/loopback_server.h"
#include "services/statistic_crypto.h"
#include "services/statistic_service.h"
#include "support/test_support.h"

using namespace mivra;
using json = nlohmann::ordered_json;
using mivra::test::drive;

namespace {

// Serves both as the source of the encryption key and as the reported id. The log test searches
// for the same text as a literal, so the two must change together.
const QString kDevice = "test-device";

// A file that cannot be opened reads as empty, and json::parse then throws in the calling test
// instead of letting it pass quietly.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The services keep a pointer to the scheduler and a callback into this fixture, so they must not
// outlive it. The tests hold them in locals, which are destroyed first.
struct Stats : ::testing::Test {
    QTemporaryDir dir;
    test::FakeScheduler scheduler;
    QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(9, 5, 7, 123));
    test::LoopbackServer server{"/updateActiveUserStats"};

    // Without the server the report address is an empty QUrl, for tests that deal with the file
    // alone. The config folder is not created here: a test that puts something into it beforehand
    // calls mkpath itself.
    std::unique_ptr<StatisticService> service(bool withServer = true) {
        StatisticService::Deps deps;
        deps.folder = dir.path() + "/config";
        deps.reportUrl = withServer ? server.url() : QUrl();
        deps.scheduler = &scheduler;
        deps.deviceId = [] { return kDevice; };
        // Reads the member at call time, so a test can move the clock after the service has been
        // made.
        deps.now = [this] { return now; };
        return std::make_unique<StatisticService>(deps);
    }
    QString file() const { return dir.path() + "/config/statistics.dat"; }
    // Advances fake time until the answer comes, including any wait for the lock. An empty result
    // stands for a record that is absent or cannot be read.
    std::optional<StatisticServiceDto> load(StatisticStorage& storage) {
        std::optional<Outcome<std::optional<StatisticServiceDto>>> result;
        storage.loadStats([&](auto o) { result = o; });
        EXPECT_TRUE(drive(scheduler, [&] { return result.has_value(); }));
        return result->value();
    }
    // Returns once the start has completed, whatever its outcome: a report answered with 500 gets
    // here too. A failed ASSERT leaves this helper, not the calling test.
    void start(StatisticService& s) {
        bool done = false;
        s.start([&](Outcome<>) { done = true; });
        // Real time only: the fake clock must not run the daily timer meanwhile.
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
    }
};

}  // namespace

TEST(StatisticCrypto, MatchesVectorsFromTheOpensslCommandLine) {
    const QByteArray key = StatisticCrypto::keyFromDeviceId(kDevice);
    // The id is filled up with spaces on the right to the 32 bytes of an AES-256 key: 11
    // characters and 21 spaces.
    EXPECT_EQ(key, QByteArray("test-device                     "));
    const QByteArray plain =
        R"({"extData":{"tokenizer":{"pasteStats":{"copyOnlyCount":8}}},"lastActiveUserStatsSentAt":"2025-03-14T09:05:07.123"})";
    struct Case {
        const char* iv;
        QByteArray plain;
        const char* cipher;
    } cases[] = {
        // printf '{"extData":{}}\x02\x02' | openssl enc -aes-256-ctr -K <key hex> -iv 0001..0f -nopad | base64
        {"000102030405060708090a0b0c0d0e0f", R"({"extData":{}})", "Frn7FjCTJmCHokPi1aa6VQ=="},
        {"000102030405060708090a0b0c0d0e0f", plain,
         "Frn7FjCTJmCHokPiiq/XPPq29Coo5RyfFCqK1NYk0xTadS0Ts/EQHLvlFmx4KibsTcy8QtrhcAdeG5P4hEftMiiQ0wl/"
         "pt9bFt9bDgwIyolLXwOseygK0hLPQ0gl8t8MzytfIhGLO+a9XWWBvrqCJV8xxoH7nxPJHrTgjWLiMnM="},
        // The counter carries across the low 64 bits.
        {"00000000000000fffffffffffffffffe", plain,
         "zuNJr8aHdDCQN4oruIAHL1j2Xevg34oSHFFp7TmuiaSRK1eY+za+qNN7IBKAu7abzRn0w8FcEoTgzuYhx0sLrcErPxh40xW9Kq6rmAy+"
         "8hdBOISgS+AhOxNIfo4nmkl1TVPp0rW19w8ywccbbx5CJt0Ux9HFdL/WAJm991YNkV4="},
    };
    // With the same key and IV the keystream is the same, so the first two vectors, which share
    // the 12 bytes {"extData":{, also share their first 16 base64 characters. In the third, block
    // 0 uses a counter ending in fffe, block 1 one ending in ffff, and block 2 must carry into the
    // upper half.
    for (const auto& c : cases) {
        const QByteArray iv = QByteArray::fromHex(c.iv);
        const QByteArray cipher = StatisticCrypto::encrypt(c.plain, key, iv);
        EXPECT_EQ(cipher.toBase64(), QByteArray(c.cipher));
        EXPECT_EQ(StatisticCrypto::decrypt(cipher, key, iv), c.plain);
    }
    // Exactly one block of plaintext gains a whole block of padding.
    EXPECT_EQ(StatisticCrypto::encrypt(QByteArray(16, 'x'), key, QByteArray(16, 0)).size(), 32);
    // Counter mode turns any bytes into some plaintext, so the error for a wrong key has to come
    // from a check on the result. Key, IV and text are fixed here, which makes the outcome the
    // same on each run.
    const QByteArray cipher = StatisticCrypto::encrypt(plain, key, QByteArray(16, 0));
    EXPECT_THROW(StatisticCrypto::decrypt(cipher, StatisticCrypto::keyFromDeviceId("other"), QByteArray(16, 0)), Error);
    // Padding makes a ciphertext a multiple of 16 bytes long, so 20 bytes cannot be a whole one.
    EXPECT_THROW(StatisticCrypto::decrypt(cipher.left(20), key, QByteArray(16, 0)), Error);
    // A longer id is cut to the key size: 40 characters give 32 bytes.
    EXPECT_EQ(StatisticCrypto::keyFromDeviceId(QString(40, 'a')).size(), 32);
    EXPECT_NE(StatisticCrypto::randomIv(), StatisticCrypto::randomIv());
}

TEST_F(Stats, FileRoundTripsWithAFreshIvEachSave) {
    auto s = service();
    StatisticServiceDto record;
    record.lastActiveUserStatsSentAt = now;
    record.extData["tokenizer"] = json::parse(R"({"pasteStats": {"copyOnlyCount": 3}})");
    std::vector<json> files;
    // Saves the same record twice and keeps both files, so any difference between them comes from
    // the IV.
    for (int i = 0; i < 2; ++i) {
        bool saved = false;
        s->storage().saveNow(record, [&](Outcome<> o) { saved = o.ok(); });
        ASSERT_TRUE(drive(scheduler, [&] { return saved; }));
        files.push_back(json::parse(readAll(file()).toStdString()));
    }
    // ordered_json keeps the order of the file, so this pins "stats" before "iv".
    EXPECT_EQ(files[0].begin().key(), "stats");
    EXPECT_EQ(std::next(files[0].begin()).key(), "iv");
    EXPECT_NE(files[0]["iv"], files[1]["iv"]);
    EXPECT_NE(files[0]["stats"], files[1]["stats"]);
    EXPECT_FALSE(QFile::exists(s->storage().lockPath()));

    auto loaded = load(s->storage());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(
        loaded->toJson().dump(),
        R"({"extData":{"tokenizer":{"pasteStats":{"copyOnlyCount":3}}},"lastActiveUserStatsSentAt":"2025-03-14T09:05:07.123"})");

    // Another device cannot read it; a damaged file neither.
    StatisticStorage foreign(dir.path() + "/config", scheduler, [] { return QString("another-machine"); });
    EXPECT_FALSE(load(foreign));
    // Ten bytes cannot hold the complete JSON. The load must still answer, with no record.
    QFile::resize(file(), 10);
    EXPECT_FALSE(load(s->storage()));
    // QDateTime holds milliseconds, so .123456 is read as .123 and equals the fixture's clock.
    EXPECT_EQ(
        StatisticServiceDto::fromJson(json::parse(R"({"lastActiveUserStatsSentAt": "2025-03-14T09:05:07.123456"})"))
            .lastActiveUserStatsSentAt,
        now);
}

TEST_F(Stats, AbandonedLockIsWaitedForThenRemoved) {
    auto s = service();
    QDir().mkpath(dir.path() + "/config");
    // The lock is the mere existence of this file. Opening and closing it leaves an empty one
    // behind with no owner to remove it.
    QFile lock(s->storage().lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    EXPECT_FALSE(load(s->storage()));
    // The wait takes 5000 ms of fake time, and the stale lock must be noticed within 100 ms after
    // that.
    EXPECT_GE(scheduler.now(), 5000);
    EXPECT_LT(scheduler.now(), 5100);
    EXPECT_FALSE(QFile::exists(s->storage().lockPath()));

    // A save says so before it waits for the lock.
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    {
        test::VerboseLog log("statistic_service");
        const int64_t saveStarted = scheduler.now();
        bool saved = false;
        s->storage().saveNow(StatisticServiceDto{}, [&](Outcome<> o) { saved = o.ok(); });
        // Checked before fake time moves, so the line has to be written inside the saveNow call
        // itself.
        EXPECT_EQ(log.lines().at(0), "FINE: saveStats() saving stats");
        ASSERT_TRUE(drive(scheduler, [&] { return saved; }));
        EXPECT_GE(scheduler.now() - saveStarted, 5000);
    }

    // A lock that goes away early ends the wait early.
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    const int64_t started = scheduler.now();
    // The lock goes at 200 ms and the load must end by 250, so the waiting side has to look again
    // within 50 ms.
    scheduler.schedule(200, [&] { QFile::remove(lock.fileName()); });
    load(s->storage());
    EXPECT_LE(scheduler.now() - started, 250);
}

TEST_F(Stats, FailedWriteReleasesTheLockAndLaterChangesAreSavedAgain) {
    auto s = service(false);
    QDir().mkpath(file());  // a folder where the file should be: the write fails
    s->writeOwnerData("tokenizer", json::parse(R"({"n": 1})"), nullptr);
    // The failure goes on to the error handler (here straight out of the fake timer).
    EXPECT_ANY_THROW(scheduler.advance(StatisticStorage::kSaveDelayMs));
    // A lock left behind would hold up the next save for 5000 ms, and the file expected after
    // exactly one save delay below would not be there yet.
    EXPECT_FALSE(QFile::exists(s->storage().lockPath()));

    QDir(file()).removeRecursively();
    s->writeOwnerData("tokenizer", json::parse(R"({"n": 2})"), nullptr);
    scheduler.advance(StatisticStorage::kSaveDelayMs);
    ASSERT_TRUE(QFile::exists(file()));
    EXPECT_EQ(load(s->storage())->extData.dump(), R"({"tokenizer":{"n":2}})");
}

TEST_F(Stats, OwnerWritesWithinTheDelayMakeOneWriteHoldingBoth) {
    auto s = service(false);
    bool a = false, b = false;
    s->writeOwnerData("tokenizer", json::parse(R"({"n": 1})"), [&](Outcome<>) { a = true; });
    s->writeOwnerData("other", json::parse(R"({"n": 2})"), [&](Outcome<>) { b = true; });
    ASSERT_TRUE(drive(
        scheduler, [&] { return a && b; }, 3));
    EXPECT_FALSE(QFile::exists(file()));
    // Both owners have had their answer while the change is still in memory. The file is absent
    // after 29000 ms and present 1000 ms later, already holding both values.
    scheduler.advance(29000);
    EXPECT_FALSE(QFile::exists(file()));
    scheduler.advance(1000);
    ASSERT_TRUE(QFile::exists(file()));
    auto loaded = load(s->storage());
    EXPECT_EQ(loaded->extData.dump(), R"({"tokenizer":{"n":1},"other":{"n":2}})");

    // The record is in memory by now, so the callback runs within the call and the result can be
    // read without driving the scheduler.
    std::optional<json> read;
    s->readOwnerData("other", [&](auto o) { read = o.value(); });
    EXPECT_EQ(read->dump(), R"({"n":2})");
    // The variable still holds the previous answer, so finding it empty proves that the callback
    // ran and gave nothing.
    s->readOwnerData("missing", [&](auto o) { read = o.value(); });
    EXPECT_FALSE(read);
}

TEST_F(Stats, WeeklyReportIsSentWhenDueAndRecordedOnlyOn200) {
    auto s = service();
    // There is no file yet, hence no earlier sending time, and the first report is due at once.
    start(*s);
    ASSERT_FALSE(server.requests.empty());
    const auto& request = server.requests[0];
    EXPECT_TRUE(request.head.startsWith("POST /updateActiveUserStats"));
    EXPECT_TRUE(request.head.toLower().contains("content-type: application/json"));
    const json body = json::parse(request.body.toStdString());
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    // Guards the range of four taken below. Further keys may follow, but these four must come
    // first and in this order.
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"deviceId", "platform", "osVersion", "appVersion"}));
    EXPECT_EQ(body["deviceId"], kDevice.toStdString());
    EXPECT_EQ(body["platform"], "linux");
    // No owner has stored data, so the key is left out rather than sent empty.
    EXPECT_FALSE(body.contains("ext"));

    // The 200 answer schedules a save of the sending time.
    scheduler.advance(StatisticStorage::kSaveDelayMs);
    ASSERT_TRUE(QFile::exists(file()));
    auto saved = load(s->storage());
    EXPECT_EQ(saved->lastActiveUserStatsSentAt, now);

    struct Case {
        qint64 secondsLater;
        bool sends;
    } cases[] = {{604800 - 3600, false}, {604800, true}};
    // The limit is a week, 7 * 24 * 3600 = 604800 seconds, and it is inclusive: an hour less sends
    // nothing, exactly a week sends. A new service for each case has to take the last sending time
    // from the file.
    for (const auto& c : cases) {
        auto again = service();
        now = saved->lastActiveUserStatsSentAt->addSecs(c.secondsLater);
        const size_t before = server.requests.size();
        start(*again);
        EXPECT_EQ(server.requests.size() > before, c.sends) << c.secondsLater;
        again->stop();
    }
    s->stop();
}

TEST_F(Stats, RejectedReportChangesNothingAndTheDailyTimerTriesAgain) {
    server.status = 500;
    auto s = service();
    start(*s);
    start(*s);  // a second start makes no second timer
    EXPECT_EQ(server.requests.size(), 2u);
    // A recorded sending time would have added a save timer, so a count of one also shows that the
    // record was left alone.
    EXPECT_EQ(scheduler.pending(), 1u);  // the daily timer only, no save
    scheduler.advance(StatisticService::kCheckIntervalMs);
    ASSERT_TRUE(test::waitUntil([&] { return server.requests.size() == 3; }));
    s->stop();
    EXPECT_EQ(scheduler.pending(), 0u);
}

TEST_F(Stats, DeviceIdAndRecordStayOutOfTheLog) {
    test::VerboseLog log;
    auto s = service();
    // The number is distinctive, so finding it in a log line can only mean that the record leaked
    // there.
    s->writeOwnerData("tokenizer", json::parse(R"({"pasteStats": {"copyOnlyCount": 424242}})"), nullptr);
    start(*s);
    ASSERT_FALSE(server.requests.empty());
    scheduler.advance(StatisticStorage::kSaveDelayMs);
    ASSERT_TRUE(QFile::exists(file()));
    bool sawBody = false;
    for (const auto& record : log.records()) {
        const std::string line = record.message + record.error.value_or("");
        EXPECT_EQ(line.find("test-device"), std::string::npos) << line;
        EXPECT_EQ(line.find("424242"), std::string::npos) << line;
        if (record.message.rfind("updateActiveUserStats() body: ", 0) == 0) sawBody = true;
    }
    // Without this the checks in the loop would also hold for a log that had no line about the
    // body at all.
    EXPECT_TRUE(sawBody);
    EXPECT_TRUE(json::parse(server.requests[0].body.toStdString()).contains("ext"));
    s->stop();
}
