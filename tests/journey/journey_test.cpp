/*
 * Walks the real application through its startup, lock, theme, pairing, closing and teardown, with
 * a fresh home for each test function. A test makes its Journey with fresh(), waits for the
 * welcome, seeds what it needs through the running services and restarts so that the application
 * finds it at startup. Results are read from the widgets, the services, the recorded channel calls
 * and, for pairing, a companion's socket. cleanup() pictures a failure and then removes the
 * Journey.
 */
#include "tests/journey/journey.h"

#include "app/crypto/envelope.h"
#include "app/services/app_flags.h"
#include "app/services/archive_store.h"
#include "app/services/chat_store.h"
#include "app/services/local_api_service.h"
#include "app/services/pin_guard.h"
#include "app/services/profile_scope.h"
#include "app/services/scoped_secure_storage.h"
#include "app/services/secure_store.h"
#include "app/ui/lock_state.h"
#include "app/ui/quillvane_app_state.h"

#include "base/isolate_task.h"
#include "base/secret_bytes.h"
#include "mosswick/src/kit_context.h"
#include "mosswick/src/pin_pad.h"
#include "mosswick/src/text_view.h"
#include "qv_ipc/src/qv_ipc_endpoint.h"
#include "tests/app/sealing_test_support.h"
#include "tests/support/await_future.h"
#include "tests/support/line_client.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThreadPool>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A well-known BIP-39 test phrase: eleven times the same word, and a last one that makes the
// checksum fit.
const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

} // namespace

class JourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

    // Call it once in a test function, while _j is empty. The new Journey is built before an old
    // one would be destroyed, and the old destructor would then clear the hooks and storages the
    // new one had just installed.
    journey::Journey& fresh(bool fakeTime = false)
    {
        _j = std::make_unique<journey::Journey>(fakeTime);
        return *_j;
    }

    // A fresh start with an identity seeded: the application asks for a PIN.
    bool startWithIdentity() const
    {
        // Needs fresh() first. The identity is stored without a PIN, and the restart lets the
        // application discover that at startup.
        journey::Journey& j = *_j;
        if (!j.start() || !j.waitFor(u"WelcomeScreen"_s)) {
            return false;
        }
        j.seedIdentity(kPhrase);
        return j.restart() && j.waitFor(u"PinSetupScreen"_s);
    }

    // The companion connects to the local socket and asks to pair with its code;
    // the user sees "1 2 3 4" and says yes. True once the companion is paired.
    bool pairCompanion(qvtest::LineClient& companion, const QString& pipe) const
    {
        const journey::Journey& j = *_j;
        // The connection is tried again on each poll, because the application may not be listening
        // on its socket yet.
        if (!companion.waitFor([&]() {
                if (!companion.isConnected()) {
                    companion.socket().connectToServer(pipe);
                }
                return companion.isConnected();
            })) {
            return false;
        }
        // One JSON object on a line. The name carries markup on purpose of the input, and the code
        // "1234" must appear to the user as "1 2 3 4".
        companion.sendLine(
            uR"({"id":1,"method":"hello","params":{"app":"parlune","name":"<b>Parlune</b>","pairCode":"1234"}})"_s);
        if (!j.waitFor(u"pairingCode"_s) ||
            qobject_cast<mosswick::TextView*>(j.find(u"pairingCode"_s))->text() != u"1 2 3 4"_s || !j.click(u"Yes"_s)) {
            return false;
        }
        // Other lines may arrive around the answer, so every line received so far is searched for
        // the one with id 1 that says paired.
        return companion.waitFor([&]() {
            return std::any_of(companion.lines().cbegin(), companion.lines().cend(), [](const QString& line) {
                return line.contains(u"\"id\":1"_s) && line.contains(u"\"paired\":true"_s);
            });
        });
    }

private slots:
    void cleanup()
    {
        // Qt Test runs this after each test function, failed ones included. The report comes
        // before the reset because it grabs the window, and _j is null if a test ended before
        // fresh().
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    void aFreshHomeOpensOnTheWelcome()
    {
        journey::Journey& j = fresh();
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        // A property that is not set reads as false, so this fails only for a screen that marks
        // itself as a placeholder.
        QVERIFY(!j.find(u"WelcomeScreen"_s)->property("placeholder").toBool());
        // The title bar heard the light theme once.
        QCOMPARE(j.calls(u"quillvane/window_theme"_s).size(), 1);
        // False stands for light here; the dark theme test expects true on the same channel.
        QCOMPARE(j.calls(u"quillvane/window_theme"_s).first().arguments, engine::EncodableValue(false));
    }

    void aSeededPinOpensOnTheLock()
    {
        journey::Journey& j = fresh();
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        j.seedPin("1234");
        QVERIFY(j.restart());
        QVERIFY(j.waitFor(u"LockScreen"_s));
        // A lock met at startup is no resume; the lock that comes over an open shell has this
        // property true.
        QCOMPARE(j.find(u"LockScreen"_s)->property("resume").toBool(), false);
        QCOMPARE(j.services().lockState().visibleCount(), 1);
    }

    // A seeded profile with PIN 1234 and a decoy with 5678, tried on the keys as a
    // user would: a wrong PIN shakes, the right one opens the shell, leaving the
    // window locks it over the same screen, the decoy's PIN opens the decoy, and
    // three wrong PINs at threshold 3 leave nothing of either profile.
    void theLockScreenGuardsBothProfiles()
    {
        journey::Journey& j = fresh();
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        j.seedPin("1234");
        // seedPin() serves the main profile, so the decoy's PIN is saved directly in its own slot.
        qvtest::await(j.services().pinVerifier().savePin(base::SecretBytes(QByteArrayView("5678")),
                                                          app::ProfileSlot::decoy));
        QVERIFY(j.restart());
        QVERIFY(j.waitFor(u"LockScreen"_s));
        // Digits are typed only once the pad is empty, idle and done showing an error. The pad is
        // looked up anew each time, since the lock screen comes and goes during the test.
        const auto padReady = [&j]() {
            auto* pad = qobject_cast<mosswick::PinPadPanel*>(j.find(u"pinPad"_s));
            return pad && pad->entry().enteredCount() == 0 && !pad->entry().isBusy() && !pad->entry().showsError();
        };

        QVERIFY(j.typePin("1111"));
        QTRY_VERIFY_WITH_TIMEOUT(padReady(), journey::kPatienceMs);
        QVERIFY(j.find(u"LockScreen"_s));
        QCOMPARE(j.services().flags().pinFailedCount(), 1);

        QVERIFY(j.typePin("1234"));
        QVERIFY(j.waitFor(u"MainShell"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!j.find(u"LockScreen"_s), journey::kPatienceMs);
        QCOMPARE(j.services().lockState().visibleCount(), 0);
        // Kept to compare after the unlock: the same widget must reappear, which shows that
        // locking covers the shell and does not rebuild it.
        QWidget* shell = j.find(u"MainShell"_s);
        // The main profile's threshold decides the wipe.
        j.services().flags().setPinWipeThreshold(3);

        j.leaveWindow();
        QVERIFY(j.waitFor(u"LockScreen"_s, 3000));
        QCOMPARE(j.find(u"LockScreen"_s)->property("resume").toBool(), true);
        j.comeBack();
        QTRY_VERIFY_WITH_TIMEOUT(padReady(), journey::kPatienceMs);
        QVERIFY(j.typePin("1234"));
        QTRY_VERIFY_WITH_TIMEOUT(!j.find(u"LockScreen"_s), journey::kPatienceMs);
        QCOMPARE(j.find(u"MainShell"_s), shell);

        j.leaveWindow();
        QVERIFY(j.waitFor(u"LockScreen"_s, 3000));
        j.comeBack();
        QTRY_VERIFY_WITH_TIMEOUT(padReady(), journey::kPatienceMs);
        // The decoy's PIN is typed on the lock that covers the main profile's shell, so this
        // unlock also has to switch the profile.
        QVERIFY(j.typePin("5678"));
        QTRY_VERIFY_WITH_TIMEOUT(!j.find(u"LockScreen"_s), journey::kPatienceMs);
        QVERIFY(j.waitFor(u"MainShell"_s));
        QCOMPARE(j.services().profileScope().current(), app::ProfileSlot::decoy);

        // Something of each profile on the disk: the archives and the decoy's preference.
        QStringList archives;
        // Each archive folder gets a file of one byte, so that the check after the wipe has
        // something to find missing.
        for (app::ProfileSlot slot : {app::ProfileSlot::main, app::ProfileSlot::decoy}) {
            archives << app::ArchiveStore::rootFor(j.services().appSupportDir(), slot);
            QVERIFY(QDir().mkpath(archives.last()));
            QFile kept(archives.last() + u"/kept.bin"_s);
            QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("x") == 1);
        }
        // The decoy is the current profile here, so the theme is stored under the decoy's prefix,
        // where the last check of this test looks for it.
        j.services().flags().setThemeModeKey(u"dark"_s);
        // There must be names before the wipe, or the empty list expected afterwards would prove
        // nothing.
        QVERIFY(!qvtest::await(j.services().secureStorage().names()).isEmpty());

        j.leaveWindow();
        QVERIFY(j.waitFor(u"LockScreen"_s, 3000));
        j.comeBack();
        // The threshold is 3, so the third wrong PIN wipes. The pad must be ready again after the
        // first two, which also shows that the one wrong PIN from the beginning does not count
        // towards these three. After the third the welcome is awaited instead of the pad.
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(padReady(), journey::kPatienceMs);
            QVERIFY(j.typePin("1111"));
        }
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        QVERIFY(!qvtest::await(j.services().pinVerifier().hasPin(app::ProfileSlot::main)));
        QVERIFY(!qvtest::await(j.services().pinVerifier().hasPin(app::ProfileSlot::decoy)));
        QVERIFY(!j.services().flags().onboarded(app::ProfileSlot::main));
        QCOMPARE(qvtest::await(j.services().secureStorage().names()), QStringList());
        for (const QString& archive : archives) {
            QVERIFY2(!QFileInfo::exists(archive), qPrintable(archive));
        }
        // The wipe was set off with the decoy current, yet the application must end up on the main
        // slot.
        QCOMPARE(j.services().profileScope().current(), app::ProfileSlot::main);
        QVERIFY(!j.services().preferences().getString(app::profileSlotPrefix(app::ProfileSlot::decoy) + u"theme_mode"_s));
    }

    void aFailingKeyringShowsTheErrorAndRetries()
    {
        journey::Journey& j = fresh();
        // Set before the start, because the application meets the storage's key while it starts
        // up.
        j.keys().failure = u"The keyring is locked"_s;
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"storageAccessError"_s));
        const auto* error = qobject_cast<mosswick::TextView*>(j.find(u"storageAccessError"_s));
        QVERIFY(error);
        QVERIFY2(error->text().startsWith(u"Storage access error: "_s), qPrintable(error->text()));
        QVERIFY(error->text().contains(u"The keyring is locked"_s));
        // The failure is lifted before the click, so Retry has to recover within the same engine,
        // without a restart.
        j.keys().failure.reset();
        QVERIFY(j.click(u"Retry"_s));
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
    }

    void darkSurvivesARestart()
    {
        journey::Journey& j = fresh();
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        QTest::keyClick(j.find(u"WelcomeScreen"_s), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        // Compared without waiting: the key click is delivered synchronously, so the shortcut must
        // have switched the theme by the time it returns.
        QCOMPARE(j.services().rootState().themeMode(), app::ThemeMode::dark);
        QVERIFY(j.restart());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        QCOMPARE(j.services().rootState().themeMode(), app::ThemeMode::dark);
        // The stored mode alone is not enough; the theme the widgets draw with and the value sent
        // to the window's title bar are checked as well.
        QCOMPARE(mosswick::KitContext::of(j.view()).theme().brightness(), mosswick::Brightness::dark);
        QCOMPARE(j.calls(u"quillvane/window_theme"_s).size(), 1); // this engine's own
        QCOMPARE(j.calls(u"quillvane/window_theme"_s).first().arguments, engine::EncodableValue(true));
    }

    // The companion connects to the local socket, asks to pair with its code, the
    // user sees "1 2 3 4" and says yes: the companion is paired.
    void aCompanionPairsOnceTheUserSaysYes()
    {
        journey::Journey& j = fresh();
        // The application now stands on the PIN set-up, so the pairing question must be answerable
        // there, before any shell is open.
        QVERIFY(startWithIdentity());
        const QString pipe = qv_ipc::QvIpcEndpoint::pipePath(qv_ipc::QvIpcEndpoint::ipcRoot());
        qvtest::LineClient companion(pipe, journey::kPatienceMs);
        QVERIFY(pairCompanion(companion, pipe));
        // Once the question is answered, nothing may be left holding the biometrics back.
        QCOMPARE(j.services().lockState().holdBiometrics(), 0);
    }

    // A message that waited in a conversation goes to the companion half a second
    // after it pairs, and the conversation then has it handed off.
    void aPairedCompanionGetsTheMessageThatWaited()
    {
        journey::Journey& j = fresh();
        QVERIFY(startWithIdentity());
        // Taken after startWithIdentity(), because its restart replaces the engine and a reference
        // from before would point into the old one.
        app::ApplicationServices& services = j.services();
        const QString bob = qvtest::bob().address();
        const QString text = u"waiting for you"_s;
        const QString armored = app::encryptEnvelope(text, bob, qvtest::await(services.secureStore().loadKeyPair()));
        (void)qvtest::await(services.chats().addOutgoing(armored, bob, text));
        // Checked before the pairing, so that the hand-off seen later is due to the companion.
        QVERIFY(!qvtest::await(services.chats().messages(bob)).first().handedOff());

        const QString pipe = qv_ipc::QvIpcEndpoint::pipePath(qv_ipc::QvIpcEndpoint::ipcRoot());
        qvtest::LineClient companion(pipe, journey::kPatienceMs);
        QVERIFY(pairCompanion(companion, pipe));
        // The armored text is searched for in its JSON form, quoted and escaped, because that is
        // how it stands inside the received line.
        QVERIFY(companion.waitFor([&]() {
            return std::any_of(companion.lines().cbegin(), companion.lines().cend(), [&](const QString& line) {
                return line.startsWith(u"{\"event\":\"outgoing_message\""_s) &&
                       line.contains(base::dumpJsonString(base::toJson(armored)));
            });
        }));
        // The message is read again on each try, since the store may note the hand-off a little
        // after the line has reached the companion.
        QTRY_VERIFY_WITH_TIMEOUT(qvtest::await(services.chats().messages(bob)).first().handedOff(),
                                 journey::kPatienceMs);
    }

    // Closing twice runs one close, which ends the process with 0.
    void closingEndsWithZeroOnce()
    {
        journey::Journey& j = fresh();
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
        j.closeWindow();
        j.closeWindow();
        // The exit hook records the code instead of ending the process, so the test outlives the
        // close. Two closes must give the list {0}, not {0, 0}.
        QTRY_COMPARE_WITH_TIMEOUT(j.exits(), QList<int>{0}, journey::kPatienceMs);
        QVERIFY(!j.view()->window()->isVisible());
    }

    // An engine that goes while a PIN is hashed, storage jobs wait for their key
    // and the local API binds leaves nothing behind that runs into it.
    void anEngineGoesInTheMiddleOfItsWork()
    {
        journey::Journey& j = fresh();
        j.keys().holdReads = true; // every storage job waits for the key
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"startupWaiting"_s));
        // The four calls below are started and their futures dropped, so that each is still under
        // way when the engine stops.
        app::ApplicationServices& services = j.services();
        (void)services.pinVerifier().savePin(base::SecretBytes(QByteArrayView("1234")));
        (void)services.pinVerifier().verifyPin(base::SecretBytes(QByteArrayView("1234")));
        (void)services.secureStore().loadContacts();
        (void)services.localApi()->resetForProfileSwitch();
        j.stop();
        // The hash ends in its worker, the key arrives, the held jobs run.
        base::detail::taskPool().waitForDone();
        j.keys().release();
        // Finished work posts events that may post more, so several rounds are run to let late
        // callbacks arrive while the engine is gone.
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        // The same home must still start normally after the interrupted work.
        QVERIFY(j.start());
        QVERIFY(j.waitFor(u"WelcomeScreen"_s));
    }
};

QV_TEST_CLASS(JourneyTest)
#include "journey_test.moc"
