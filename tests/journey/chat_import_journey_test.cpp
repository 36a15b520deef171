// A sealed file handed to the program on its command line: once the shell is in,
// its import sheet tells what arrived.
#include "tests/journey/journey.h"

#include "app/crypto/qvf.h"
#include "app/services/app_flags.h"
#include "app/services/secure_store.h"
#include "mosswick/src/text_view.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/await_future.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A well-known BIP39 test phrase.
const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

} // namespace

class ChatImportJourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

private slots:
    // Runs after a failed check too, since QVERIFY only returns from the test function. The report
    // comes before the reset because it needs the journey alive.
    void cleanup()
    {
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    void aSealedFileOnTheCommandLineShowsItsImportSheet()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        j.seedIdentity(kPhrase);
        j.seedPin("1234");
        j.services().flags().setOnboarded();
        // The sealed file must be addressed to this home's own identity, so the keys are read back
        // once the phrase is seeded.
        const app::IdentityKeys own = qvtest::await(j.services().secureStore().loadKeyPair());

        const QString plain = QDir(j.home()).filePath(u"plan.txt"_s);
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the plan");
        // Closing flushes the text to disk before encryptQvf reads the file by its path.
        file.close();
        const QString sealed = QDir(j.home()).filePath(u"plan.qvf"_s);
        app::encryptQvf(plain, u"plan.txt"_s, sealed, {own.address()}, qvtest::bob());

        // The first run only prepares the home. The second finds an onboarded user with a PIN and
        // gets the sealed file as its argument.
        j.stop();
        QVERIFY(j.start({sealed.toUtf8()}));
        // The order matters: the lock screen comes first, and the import sheet is expected only
        // after the PIN has opened the shell.
        QVERIFY(j.waitFor(u"LockScreen"_s));
        QVERIFY(j.typePin());
        QVERIFY(j.waitFor(u"MainShell"_s));
        QVERIFY(j.waitFor(u"IntakeSheet"_s));
        auto* title = qobject_cast<mosswick::TextView*>(j.find(u"IntakeSheetTitle"_s));
        QVERIFY(title);
        QCOMPARE(title->text(), u"Encrypted file"_s);
    }
};

QV_TEST_CLASS(ChatImportJourneyTest)
#include "chat_import_journey_test.moc"
