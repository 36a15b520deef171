// The audio chip over a fake player: when it may be tapped, what Play and Stop ask
// of the player, the played sector, and giving the file back.
#include "app/ui/chat/audio_play_chip.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_media_player.h"
#include "tests/support/test_main.h"
#include "tests/support/wait_until.h"

#include "mosswick/src/buttons.h"

#include <QPointer>
#include <QPromise>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A source whose file the test hands over, and that counts what it got back.
struct Source
{
    // The file stays unanswered until yield() is called, so a test can look at a chip that still
    // waits for it, or delete the chip first.
    std::shared_ptr<QPromise<std::optional<QString>>> pending = std::make_shared<QPromise<std::optional<QString>>>();
    QStringList released;

    Source() { pending->start(); }
    // Both callbacks capture this, so the Source must stay where it is and outlive the chip that
    // holds them.
    [[nodiscard]] app::AudioSource source()
    {
        return {[this](QWidget*) { return pending->future(); },
                [this](const QString& file) {
                    released << file;
                    return QtFuture::makeReadyFuture();
                }};
    }
    void yield(std::optional<QString> file)
    {
        // Good for one call: a finished future takes no further results.
        pending->addResult(std::move(file));
        pending->finish();
    }
};

struct Chip
{
    Chip()
    {
        chip = new app::AudioPlayChip(source.source(), players.factory(), w.widget.get());
        chip->show();
    }
    // The chip gives its file back to the source as it goes: before the source goes.
    ~Chip() { delete chip.data(); }
    // Needs a living player. Once the chip is deleted the entry in players is null, and this must
    // not be called.
    [[nodiscard]] qvtest::FakeMediaPlayer& player() const { return *players.last(); }
    // Brings the chip to the point where it can be tapped: hands over the file, waits until the
    // player was given its path, then reports the duration. Loading can't be finished before the
    // path has arrived, hence the wait; a timeout returns false for the caller's QVERIFY.
    [[nodiscard]] bool readyToPlay(std::int64_t durationMs = 10'000)
    {
        source.yield(u"/private/preview/voice.m4a"_s);
        if (!qvtest::waitUntil([&] { return !player().loadedPath.isEmpty(); })) {
            return false;
        }
        player().finishLoading(durationMs);
        return chip->ready();
    }
    void tap() const { chip->chip()->click(); }

    qvtest::ScreenWindow w;
    qvtest::FakeMediaPlayers players;
    Source source;
    // Turns null when a test deletes the chip itself, so the delete in the destructor then does
    // nothing.
    QPointer<app::AudioPlayChip> chip;
};

} // namespace

class AudioPlayChipTest final : public QObject
{
    Q_OBJECT

private slots:
    void fraction_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<double>("fraction");
        QTest::newRow("a quarter") << qint64(2500) << qint64(10'000) << 0.25;
        // 12000 / 10000 would be 1.2; the fraction is held at 1.
        QTest::newRow("past the end") << qint64(12'000) << qint64(10'000) << 1.0;
        // A duration of 0 can't be divided by, so it counts as nothing played.
        QTest::newRow("no duration") << qint64(500) << qint64(0) << 0.0;
        QTest::newRow("before the start") << qint64(-40) << qint64(1000) << 0.0;
    }
    void fraction()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, duration);
        QFETCH(double, fraction);
        QCOMPARE(app::playSectorFraction(position, duration), fraction);
    }

    void aQuarterCoversTheTopRightQuarter()
    {
        // The centre is (24, 24), so the quarter clockwise from twelve o'clock holds points with x
        // above 24 and y below 24. The three points that must be outside lie one in each other
        // quarter.
        const QRectF chip(0, 0, 48, 48);
        const QPainterPath quarter = app::playSectorPath(chip, 0.25);
        QVERIFY(quarter.contains(QPointF(36, 4)));  // the top right, beside the top
        QVERIFY(quarter.contains(QPointF(44, 22))); // and beside three o'clock
        QVERIFY(!quarter.contains(QPointF(12, 12)));
        QVERIFY(!quarter.contains(QPointF(36, 36)));
        QVERIFY(!quarter.contains(QPointF(12, 36)));
        QVERIFY(app::playSectorPath(chip, 0).isEmpty());
        // (2, 2) is about 31 from the centre while the inscribed circle has radius 24, so the
        // sector has to reach beyond that circle.
        QVERIFY(app::playSectorPath(chip, 1).contains(QPointF(2, 2))); // a whole turn covers the corners
    }

    void aSourceWithoutAFileNeverPlays()
    {
        Chip c;
        QVERIFY(!c.chip->chip()->isEnabled());
        c.source.yield(std::nullopt);
        QVERIFY(qvtest::waitUntil([&] { return c.chip->failed(); }));
        QVERIFY(!c.chip->chip()->isEnabled());
        QVERIFY(c.player().calls.isEmpty());
        // Deleted here and not in the destructor, so that a file wrongly given back would show in
        // the list.
        delete c.chip;
        QVERIFY(c.source.released.isEmpty());
    }

    void aFileThePlayerCannotLoadIsLogged()
    {
        // Set up before the chip, so it is already listening when the load fails and outlives the
        // chip.
        qvtest::CapturedLog log;
        Chip c;
        c.source.yield(u"/private/preview/broken.m4a"_s);
        QVERIFY(qvtest::waitUntil([&] { return !c.player().loadedPath.isEmpty(); }));
        c.player().fail(u"format not supported"_s);
        QVERIFY(c.chip->failed());
        QVERIFY(!c.chip->chip()->isEnabled());
        QCOMPARE(log.linesStartingWith(app::kAudioChipLoadFailedLine),
                 QStringList{u"[audio_play_chip] load failed: format not supported"_s});
    }

    void stopAtHalfThenPlayStartsOver()
    {
        Chip c;
        QVERIFY(c.readyToPlay());
        QVERIFY(c.chip->chip()->isEnabled());
        QCOMPARE(c.chip->chip()->accessibleName(), c.w.texts()->mediaPlayAction());
        c.tap();
        QVERIFY(c.chip->playing());
        QCOMPARE(c.chip->chip()->accessibleName(), c.w.texts()->mediaStopAction());
        // 5000 of the default 10000 ms is 0.5.
        c.player().moveTo(5000);
        QCOMPARE(c.chip->fraction(), 0.5);
        c.tap();
        QVERIFY(!c.chip->playing());
        QCOMPARE(c.chip->fraction(), 0.0);
        c.tap();
        // mid(1) leaves out the entry recorded before the first tap. Play asks for "seek 0" and
        // "play", Stop for "stop" and "seek 0", so Stop followed by Play seeks to 0 twice in a
        // row.
        QCOMPARE(c.player().calls.mid(1), (QStringList{u"seek 0"_s, u"play"_s, u"stop"_s, u"seek 0"_s, u"seek 0"_s,
                                                      u"play"_s}));
        QCOMPARE(c.player().positionMs(), 0);
    }

    void aFinishedPlaybackStartsOverOnTheNextTap()
    {
        Chip c;
        QVERIFY(c.readyToPlay(3000));
        c.tap();
        c.player().reachEnd();
        QVERIFY(!c.chip->playing());
        QCOMPARE(c.chip->chip()->accessibleName(), c.w.texts()->mediaPlayAction());
        c.tap();
        QVERIFY(c.chip->playing());
        // The player stood at its end, so position 0 shows that the second tap went back to the
        // start before playing.
        QCOMPARE(c.player().positionMs(), 0);
    }

    void removedWhilePlayingStopsAndGivesTheFileBackOnce()
    {
        Chip c;
        QVERIFY(c.readyToPlay());
        c.tap();
        QList<app::MediaPlaybackState> states;
        // The player is both sender and context, so the connection ends with it and can't reach
        // the local list later.
        QObject::connect(&c.player(), &app::MediaPlayer::changed, &c.player(),
                         [&states, p = &c.player()] { states << p->state(); });
        delete c.chip;
        // value() gives a default for an index out of range, where last() must not be called on an
        // empty list.
        QCOMPARE(states.value(states.size() - 1), app::MediaPlaybackState::stopped);
        QVERIFY(!c.players.last()); // the player went with the chip
        QCOMPARE(c.source.released, QStringList{u"/private/preview/voice.m4a"_s});
    }

    void aFileResolvedAfterTheChipWentIsGivenBack()
    {
        Chip c;
        // The chip goes while its request for the file is still open; the promise lives on in the
        // source and is answered afterwards.
        delete c.chip;
        c.source.yield(u"/private/preview/late.m4a"_s);
        QVERIFY(qvtest::waitUntil([&] { return !c.source.released.isEmpty(); }));
        QCOMPARE(c.source.released, QStringList{u"/private/preview/late.m4a"_s});
    }
};

QV_TEST_CLASS(AudioPlayChipTest)
#include "audio_play_chip_test.moc"
