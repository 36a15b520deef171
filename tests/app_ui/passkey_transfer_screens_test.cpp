/*
 * Checks how a profile takes in a passkey transfer link. Profile starts an application of its own
 * and saves an identity from a phrase, so two profiles of one phrase act like two devices of the
 * same user. A link is made in one profile and handed, as plain text, to the passkey service of
 * another. The answer of addPasskeyFromTransfer tells whether the text was a passkey link at all;
 * whether something was stored shows in the records and in the calls to the open callback.
 */
#include "app/ui/passkey_transfer.h"

#include "app/services/passkey_service.h"
#include "app/services/passkey_transfer.h"
#include "app/services/secure_store.h"
#include "app/services/vault_store.h"

#include "hollin/src/webauthn_request.h"
#include "tests/app/sealing_test_support.h"
#include "tests/app_ui/screen_fixture.h"
#include "tests/support/application_fixture.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 10'000;

const QByteArray kPhrase = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
const QByteArray kOtherPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// One profile of the phrase, in an engine of its own.
struct Profile
{
    qvtest::ApplicationFixture f;

    explicit Profile(const QByteArray& phrase)
    {
        // The identity has to be saved before a passkey can be made or taken in, so the
        // constructor waits for it.
        qvtest::await(f.s().secureStore().saveIdentity(qvtest::alice(), base::SecretBytes(phrase)));
    }

    // The link of a passkey this profile made for the site.
    [[nodiscard]] QString linkOfNewPasskey()
    {
        hollin::PasskeyCreationRequest request;
        request.rpId = u"example.com"_s;
        request.userId = u"dXNlcg"_s;
        request.userName = u"alice"_s;
        request.challenge = u"Y2hhbGxlbmdl"_s;
        const app::PasskeyRegistration made = qvtest::await(f.s().passkeys().registerPasskey(request));
        return app::PasskeyService::transferOf(made.record).toUri();
    }
    [[nodiscard]] QList<app::VaultRecord> records() { return qvtest::await(f.s().vault().records()); }
};

} // namespace

class PasskeyTransferScreensTest final : public QObject
{
    Q_OBJECT

private slots:
    void aLinkOfThisPhraseIsStoredAndItsCardOpens()
    {
        qvtest::ScreenWindow w;
        Profile here(kPhrase);
        // The sending profile lives for this statement alone. Nothing but the link's text passes
        // to the receiving one.
        const QString link = Profile(kPhrase).linkOfNewPasskey();
        QStringList opened;
        // Notes the record id instead of opening a card, so the test can tell which record was
        // opened and how often.
        const auto open = [&opened](QWidget*, const QString& id) { opened << id; };

        QVERIFY(qvtest::await(app::addPasskeyFromTransfer(w.widget.get(), here.f.s().passkeys(), link, open)));
        const QList<app::VaultRecord> stored = here.records();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.front().fields().value(u"userName"_s), u"alice"_s);
        QCOMPARE(opened, QStringList{stored.front().id()});

        // Taken in again: the same record, nothing new.
        QVERIFY(qvtest::await(app::addPasskeyFromTransfer(w.widget.get(), here.f.s().passkeys(), link, open)));
        QCOMPARE(here.records().size(), 1);
        // The second pass opens the card of the record already there, so the same id is noted
        // twice.
        QCOMPARE(opened, (QStringList{stored.front().id(), stored.front().id()}));
    }

    void aLinkOfAnotherPhraseStoresNothing_data()
    {
        QTest::addColumn<bool>("malformed");
        QTest::newRow("another phrase") << false;
        QTest::newRow("malformed") << true;
    }

    void aLinkOfAnotherPhraseStoresNothing()
    {
        QFETCH(bool, malformed);
        qvtest::ScreenWindow w;
        Profile here(kPhrase);
        // Text with the passkey link's form but unusable content: it is still recognised as a
        // passkey link and gets a message of its own.
        const QString link = malformed ? u"qv://passkey?rp=example.com&n=-1&cid=AQ"_s
                                       : Profile(kOtherPhrase).linkOfNewPasskey();
        QStringList opened;
        const auto open = [&opened](QWidget*, const QString& id) { opened << id; };
        // True although nothing gets stored, since the link was recognised and the user is told
        // why it was refused.
        QVERIFY(qvtest::await(app::addPasskeyFromTransfer(w.widget.get(), here.f.s().passkeys(), link, open)));
        const auto texts = w.texts();
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::showsText(w.widget.get(), malformed
                                                                       ? texts->vaultPasskeyTransferMalformed()
                                                                       : texts->vaultPasskeyTransferOtherProfile()),
                                 kWaitMs);
        QVERIFY(here.records().isEmpty());
        QVERIFY(opened.isEmpty());
    }

    void otherTextIsNoPasskeyLink()
    {
        qvtest::ScreenWindow w;
        Profile here(kPhrase);
        // Here false leaves the text to the caller, as it belongs to another kind of link.
        QVERIFY(!qvtest::await(
            app::addPasskeyFromTransfer(w.widget.get(), here.f.s().passkeys(), u"otpauth://totp/x?secret=AB"_s, {})));
        QCOMPARE(qvtest::await(app::importPasskeyTransfer(w.widget.get(), here.f.s().passkeys(), u"hello"_s)),
                 std::nullopt);
    }
};

QV_TEST_CLASS(PasskeyTransferScreensTest)
#include "passkey_transfer_screens_test.moc"
