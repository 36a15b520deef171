// The passkey window's main road: while the main window runs, a second engine on
// `passkeyMain` serves a creation the program parked; the user types the PIN in
// its lock screen, the window answers the program, and the main window's vault
// then lists the new passkey in its passkey section.
#include "tests/journey/journey.h"

#include "app/ui/vault/vault_nav.h"
#include "app/ui/vault/vault_screen.h"

#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/method_channel.h"
#include "tests/support/test_main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <memory>
#include <utility>

using namespace Qt::StringLiterals;
using engine::EncodableMap;

namespace {

const QByteArray kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

const QString kCreation =
    u"{\"rp\":{\"id\":\"example.com\",\"name\":\"Example\"},\"user\":{\"id\":\"dXNlcg\",\"name\":\"ada\","
    u"\"displayName\":\"Ada\"},\"challenge\":\"Y2hhbGxlbmdl\",\"pubKeyCredParams\":[{\"type\":\"public-key\","
    u"\"alg\":-7}]}"_s;

// The visible widget of `window` with this object or accessible name.
QWidget* findIn(const QWidget* window, const QString& name)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->isVisible() && widget->window() == window &&
            (widget->objectName() == name || widget->accessibleName() == name)) {
            return widget;
        }
    }
    return nullptr;
}

bool clickIn(const QWidget* window, const QString& name)
{
    if (!QTest::qWaitFor([&]() { return findIn(window, name) != nullptr; }, journey::kPatienceMs)) {
        return false;
    }
    QWidget* target = findIn(window, name);
    if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        button->click();
    } else {
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }
    return true;
}

} // namespace

class PasskeyJourneyTest final : public QObject
{
    Q_OBJECT

    std::unique_ptr<journey::Journey> _j;

private slots:
    void cleanup()
    {
        if (_j) {
            _j->reportFailure();
        }
        _j.reset();
    }

    void aPasskeyMadeInThePasskeyWindowShowsInTheVault()
    {
        _j = std::make_unique<journey::Journey>();
        journey::Journey& j = *_j;
        QVERIFY(j.signIn(kPhrase));
        QVERIFY(j.waitFor(u"VaultScreen"_s));

        // The program's side of both engines: the passkey window's "vaultChanged" is
        // what the main window's "takeVaultChanged" then finds.
        bool vaultChanged = false;
        engine::MethodChannel mainProgram(j.engine().messenger(), u"quillvane/passkey"_s);
        mainProgram.setMethodCallHandler([&vaultChanged](const engine::MethodCall& call, engine::MethodResult result) {
            if (call.method == "takeVaultChanged"_L1) {
                result.success(std::exchange(vaultChanged, false));
            } else if (call.method == "setIndex"_L1) {
                result.success(std::int64_t{0});
            } else {
                result.success();
            }
        });

        // The program parks a creation without a session: the window asks for the PIN.
        engine::Engine passkey(QStringLiteral(QV_APP_LIBRARY), QByteArrayLiteral("passkeyMain"), {}, QSize(430, 640));
        QList<engine::MethodCall> calls;
        engine::MethodChannel program(passkey.messenger(), u"quillvane/passkey"_s);
        program.setMethodCallHandler([&calls, &vaultChanged](const engine::MethodCall& call,
                                                             engine::MethodResult result) {
            calls << call;
            if (call.method == "vaultChanged"_L1) {
                vaultChanged = true;
                result.success();
            } else if (call.method == "getRequest"_L1) {
                result.success(EncodableMap{{u"mode"_s, u"create"_s},
                                            {u"fresh"_s, false},
                                            {u"requestJson"_s, kCreation},
                                            {u"origin"_s, u"https://example.com"_s}});
            } else if (call.method == "setIndex"_L1) {
                result.success(std::int64_t{0});
            } else {
                result.success();
            }
        });
        QVERIFY2(passkey.start(), qPrintable(passkey.errorText()));
        passkey.view()->show();
        const QWidget* window = passkey.view()->window();
        QVERIFY(QTest::qWaitFor([&]() { return findIn(window, u"LockScreen"_s) != nullptr; }, journey::kPatienceMs));
        for (const char* key : {"pinKey1", "pinKey2", "pinKey3", "pinKey4"}) {
            QVERIFY(clickIn(window, QString::fromLatin1(key)));
        }
        const auto answered = [&calls]() {
            for (const engine::MethodCall& call : calls) {
                if (call.method == "complete"_L1 || call.method == "fail"_L1) {
                    return call.method;
                }
            }
            return QString();
        };
        QVERIFY(QTest::qWaitFor([&]() { return !answered().isEmpty(); }, journey::kPatienceMs));
        QCOMPARE(answered(), u"complete"_s);

        // Back in the main window, which relocks when the user stayed away longer
        // than its relock delay ("at once" here); then the PIN opens it again.
        QWidget* mainWindow = j.view()->window();
        mainWindow->activateWindow();
        QVERIFY(QTest::qWaitFor([&]() { return mainWindow->isActiveWindow(); }, journey::kPatienceMs));
        bool unlocked = false;
        app::VaultScreen* vault = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&]() {
                if (j.find(u"LockScreen"_s) != nullptr) {
                    if (!unlocked) {
                        unlocked = true;
                        (void)j.typePin();
                    }
                    return false;
                }
                vault = qobject_cast<app::VaultScreen*>(j.find(u"VaultScreen"_s));
                return vault != nullptr;
            },
            journey::kPatienceMs));

        // The main window took the new record in.
        vault->nav().setSection(app::VaultSection::passkey);
        QVERIFY(j.waitFor(u"Example"_s));
    }
};

QV_TEST_CLASS(PasskeyJourneyTest)
#include "passkey_journey_test.moc"
