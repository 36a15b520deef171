#include "tests/journey/journey.h"

#include "app/crypto/identity_keys.h"
#include "app/generated/app_localizations.h"
#include "app/generated/catalogue_locale.h"
#include "app/services/app_flags.h"
#include "app/services/identity_service.h"
#include "app/services/secure_store.h"
#include "app/ui/file_dialogs.h"

#include "base/secret_bytes.h"
#include "mosswick/src/text_view.h"
#include "quenby/src/qr_encoder.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kPhrase = u"legal winner thank year wave sausage worth useful legal winner thank yellow"_s;

std::unique_ptr<app::AppLocalizations> english()
{
    return app::lookupAppLocalizations(app::CatalogueLocale::fromTag(u"en"_s));
}

} // namespace

class OnboardingJourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

    journey::Journey& fresh()
    {
        _j = std::make_unique<journey::Journey>();
        return *_j;
    }

private slots:
    void cleanup()
    {
        if (_j && QTest::currentTestFailed()) {
            qWarning().noquote() << "journey: the window at the failure:"
                                 << _j->grab(QString::fromLatin1(QTest::currentTestFunction()));
        }
        _j.reset();
    }

    // A new user: a new phrase, two of its words typed back, the PIN, the security
    // screen, the shell; a restart after the derivation comes back to the PIN set-up,
    // and one after the PIN opens on the lock.
    void aNewUserCreatesAPhraseAndReachesTheShell()
    {
        journey::Journey& j = fresh();
        QVERIFY(j.start());
        QVERIFY(j.click(u"createNewKey"_s));
        QVERIFY(j.waitFor(u"SeedCreateScreen"_s));
        QStringList words;
        for (auto* word : j.find(u"SeedCreateScreen"_s)->findChildren<mosswick::TextView*>(u"mnemonicWord"_s)) {
            words << word->text();
        }
        QCOMPARE(words.size(), 12);
        QVERIFY(j.click(u"copySeed"_s));
        QVERIFY(j.click(u"seedAcknowledge"_s));
        QVERIFY(j.click(u"seedCreateNext"_s));
        QVERIFY(j.waitFor(u"SeedVerifyScreen"_s));
        QCOMPARE(QApplication::clipboard()->text(), QString());

        // The asked words by their fields' names ("Word 3").
        const QRegularExpression number(u"(\\d+)"_s);
        const auto fields = j.find(u"SeedVerifyScreen"_s)->findChildren<QLineEdit*>();
        QCOMPARE(fields.size(), 2);
        for (QLineEdit* field : fields) {
            const int n = number.match(field->accessibleName()).captured(1).toInt();
            QVERIFY2(n >= 1 && n <= 12, qPrintable(field->accessibleName()));
            QVERIFY(j.type(field->objectName(), words.at(n - 1)));
        }
        QVERIFY(j.click(u"seedVerifyAction"_s));
        QVERIFY(j.waitFor(u"PinSetupScreen"_s));
        QVERIFY(j.services().flags().onboarded());

        QVERIFY(j.restart());
        QVERIFY(j.waitFor(u"PinSetupScreen"_s));
        QVERIFY(j.chooseNewPin());
        QVERIFY(j.waitFor(u"SecuritySetupScreen"_s));
        QVERIFY(j.click(u"securitySetupNext"_s));
        QVERIFY(j.waitFor(u"MainShell"_s));

        QVERIFY(j.restart());
        QVERIFY(j.waitFor(u"LockScreen"_s));
        QCOMPARE(app::IdentityService::deriveIdentity(base::SecretBytes::fromUtf8(words.join(u' '))).address(),
                 qvtest::await(j.services().secureStore().loadKeyPair()).address());
    }

    // A user with a phrase pastes it, finds no cloud copy, goes on without a restore
    // to the PIN; the phrase's address is stored, and a restart after the PIN opens on
    // the lock, not the security screen.
    void aUserWithAPhraseImportsItAndReachesTheShell()
    {
        journey::Journey& j = fresh();
        QVERIFY(j.start());
        QVERIFY(j.click(u"haveSeedPhrase"_s));
        QVERIFY(j.waitFor(u"SeedImportScreen"_s));
        QApplication::clipboard()->setText(kPhrase);
        QVERIFY(j.click(english()->pasteFromClipboard()));
        QCOMPARE(QApplication::clipboard()->text(), QString());
        QVERIFY(j.click(u"seedImportNext"_s));
        QVERIFY(j.click(u"restoreNotNow"_s));
        QVERIFY(j.click(english()->continueAction()));
        QVERIFY(j.waitFor(u"PinSetupScreen"_s));
        QVERIFY(j.chooseNewPin());
        QVERIFY(j.waitFor(u"SecuritySetupScreen"_s));
        QCOMPARE(qvtest::await(j.services().secureStore().loadKeyPair()).address(),
                 app::IdentityService::deriveIdentity(base::SecretBytes::fromUtf8(kPhrase)).address());
        QCOMPARE(j.services().flags().biometricsEnabled(), false);

        QVERIFY(j.restart());
        QVERIFY(j.waitFor(u"LockScreen"_s));
        QVERIFY(!j.find(u"SecuritySetupScreen"_s));
    }

    // No camera answers here: the scan screen says so, and the phrase comes from an
    // image file the open dialog picks.
    void aUserScansThePhraseFromAnImage()
    {
        journey::Journey& j = fresh();
        QVERIFY(j.start());
        QVERIFY(j.click(u"haveSeedPhrase"_s));
        QVERIFY(j.waitFor(u"SeedImportScreen"_s));
        const QString image = j.home() + u"/phrase.png"_s;
        QVERIFY(quenby::renderQrImage(quenby::encodeQr(kPhrase.toUtf8()), 6).save(image));
        app::FileDialogs::of(j.view()).setBackend(std::make_shared<journey::PickedFile>(image));
        QVERIFY(j.click(english()->scanQrAction()));
        QVERIFY(j.waitFor(u"cameraNoStreamNotice"_s));
        QVERIFY(j.find(english()->cameraNoStreamSystem()));
        QVERIFY(j.click(u"qrScanImageButton"_s));
        QVERIFY(j.waitFor(u"seedImportNext"_s));
        auto* field = qobject_cast<QPlainTextEdit*>(j.find(u"seedPhraseField"_s));
        QVERIFY(field);
        QTRY_COMPARE_WITH_TIMEOUT(field->toPlainText(), kPhrase, journey::kPatienceMs);
        QVERIFY(!j.find(u"scanQrScreen"_s));
    }
};

QV_TEST_CLASS(OnboardingJourneyTest)
#include "onboarding_journey_test.moc"
