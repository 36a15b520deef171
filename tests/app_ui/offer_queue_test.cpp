#include "app/ui/offer_queue.h"

#include "base/errors.h"
#include "tests/support/test_main.h"

#include <QPromise>
#include <QTest>

#include <map>
#include <memory>

namespace {

// Companion is requested ahead of update below and update is still shown first, so the order of a
// request does not decide.
enum class Offer
{
    update,
    companion,
    cloudCopy,
    backupRefresh,
    cloudLegacy,
};

// A queue whose check and sheets the test answers.
struct Rig
{
    // Read anew at each check, so a test can change it between two sheets.
    bool onTop = true;
    QList<Offer> shown;
    QStringList failures;
    std::map<Offer, std::shared_ptr<QPromise<void>>> open;
    // The callbacks capture this, so a rig must stay where it was built. The queue is declared
    // after the fields they use and is therefore destroyed before them.
    app::OfferQueue<Offer> queue{[this]() { return QtFuture::makeReadyFuture(onTop); },
                                 [this](Offer offer) {
                                     shown << offer;
                                     auto sheet = std::make_shared<QPromise<void>>();
                                     sheet->start();
                                     open[offer] = sheet;
                                     return sheet->future();
                                 },
                                 [this](const QString& failure) { failures << failure; }};

    // The offer must be open, or at() throws. Its entry goes before the future finishes, because
    // finishing can set off the next sheet, which writes to the same map.
    void close(Offer offer, bool fail = false)
    {
        auto sheet = open.at(offer);
        open.erase(offer);
        if (fail) {
            sheet->setException(std::make_exception_ptr(base::Error(QStringLiteral("sheet broke"))));
        }
        sheet->finish();
    }
};

// Listed with update last, so a queue that just kept the request order would show it last.
const QList<Offer> kAll{Offer::cloudLegacy, Offer::backupRefresh, Offer::cloudCopy, Offer::companion, Offer::update};

} // namespace

class OfferQueueTest final : public QObject
{
    Q_OBJECT

private slots:
    void theMostImportantComesFirstAndTheNextAfterItCloses()
    {
        Rig rig;
        rig.queue.request({Offer::companion, Offer::update});
        QCOMPARE(rig.shown, QList{Offer::update});
        QCOMPARE(rig.queue.pending(), QList{Offer::companion});
        rig.close(Offer::update);
        QTRY_COMPARE_WITH_TIMEOUT(rig.shown, (QList{Offer::update, Offer::companion}), 5000);
        rig.close(Offer::companion);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.queue.draining(), 5000);
        QVERIFY(!rig.queue.current());
    }

    void theShownOfferIsNotQueuedAgain()
    {
        Rig rig;
        rig.queue.request({Offer::update});
        rig.queue.request(kAll);
        QCOMPARE(rig.queue.current(), std::optional(Offer::update));
        QVERIFY(!rig.queue.pending().contains(Offer::update));
        // Five offers are requested and the one on screen is left out, which leaves four.
        QCOMPARE(rig.queue.pending().size(), 4);
        QCOMPARE(rig.shown.size(), 1);
    }

    // A page over the shell: the pending offers go, and return with the next request.
    void offersWaitingWhenThePageCoversTheShellAreDropped()
    {
        Rig rig;
        rig.queue.request({Offer::update, Offer::cloudCopy});
        // Changed before the close, since closing is what leads to the next check.
        rig.onTop = false;
        rig.close(Offer::update);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.queue.draining(), 5000);
        QVERIFY(rig.queue.pending().isEmpty());
        QCOMPARE(rig.shown, QList{Offer::update});
        rig.onTop = true;
        rig.queue.request({Offer::cloudCopy});
        QCOMPARE(rig.shown, (QList{Offer::update, Offer::cloudCopy}));
    }

    void aFailingSheetIsLoggedAndTheRestWaits()
    {
        Rig rig;
        rig.queue.request({Offer::update, Offer::companion});
        rig.close(Offer::update, true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.failures, QStringList{QStringLiteral("sheet broke")}, 5000);
        QVERIFY(!rig.queue.draining());
        QVERIFY(!rig.queue.current());
        QCOMPARE(rig.queue.pending(), QList{Offer::companion});
        // An empty request adds nothing but starts the queue again, and the offer kept after the
        // failure is shown.
        rig.queue.request({});
        QCOMPARE(rig.shown.last(), Offer::companion);
    }
};

QV_TEST_CLASS(OfferQueueTest)
#include "offer_queue_test.moc"
