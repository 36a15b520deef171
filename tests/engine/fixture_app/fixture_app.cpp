// A stand-in application for the engine's and the program's tests. Each entry
// shows a named root; "fixture/echo" answers from the application's side;
// "quillvane/openfile" prints what it is given, for the tests that watch a
// program from outside. With QV_FIXTURE_WRITES set it first writes a folder and
// a file there with the default modes, as the application's stores do.
#include "engine/app_context.h"
#include "engine/method_channel.h"

#include <QDir>
#include <QFile>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

// Holds the state and channels of one entry run. The context owns it after setServices(), while
// the handlers reach it through a plain pointer.
class FixtureServices final : public engine::AppServices
{
public:
    explicit FixtureServices(engine::AppContext& context)
        : echo(context.messenger(), QStringLiteral("fixture/echo")),
          openFile(context.messenger(), QStringLiteral("quillvane/openfile"))
    {
    }

    std::int64_t count = 0;
    engine::EncodableList opened;
    engine::MethodChannel echo;
    engine::MethodChannel openFile;
};

void writeWhereAsked()
{
    // An unset variable and an empty one both read as empty here, and both skip the writing.
    const QString folder = qEnvironmentVariable("QV_FIXTURE_WRITES");
    if (folder.isEmpty()) {
        return;
    }
    const QString inner = folder + QStringLiteral("/contact@example.org");
    QDir().mkpath(inner);
    QFile ledger(inner + QStringLiteral("/ledger"));
    // Opening truncates, so repeated runs leave the same three bytes. If the folder or file cannot
    // be made, the entry carries on without them.
    if (ledger.open(QIODevice::WriteOnly)) {
        ledger.write("{}\n");
    }
}

// Sets the root, then the handlers, then the services, and prints READY last, so whoever watches
// the output sees that line only once the channels can answer.
int startFixture(engine::AppContext* context, const QString& rootName)
{
    writeWhereAsked();
    auto* root = new QWidget;
    root->setObjectName(rootName);
    context->setRootWidget(root);

    auto services = std::make_unique<FixtureServices>(*context);
    // Taken before ownership moves to the context below. The move hands over the pointer, not the
    // object, so this address stays valid.
    FixtureServices* state = services.get();
    // Every branch answers the result exactly once, unknown methods included; a branch without an
    // answer would leave the caller waiting.
    state->echo.setMethodCallHandler([state, context](const engine::MethodCall& call, engine::MethodResult result) {
        if (call.method == QLatin1String("echo")) {
            result.success(call.arguments);
        } else if (call.method == QLatin1String("count")) {
            // Incremented before it is sent, so the first answer is 1.
            result.success(std::int64_t{++state->count});
        } else if (call.method == QLatin1String("fail")) {
            result.error(QStringLiteral("E1"), QStringLiteral("boom"), call.arguments);
        } else if (call.method == QLatin1String("args")) {
            engine::EncodableList args;
            for (const QByteArray& argument : context->arguments()) {
                args.emplace_back(QString::fromUtf8(argument));
            }
            result.success(args);
        } else if (call.method == QLatin1String("opened")) {
            result.success(state->opened);
        } else if (call.method == QLatin1String("entry")) {
            result.success(QString::fromLatin1(context->entryName()));
        } else {
            result.notImplemented();
        }
    });
    state->openFile.setMethodCallHandler([state](const engine::MethodCall& call, engine::MethodResult result) {
        // Arguments that are not a list are ignored, and the call still succeeds.
        if (const auto* paths = call.arguments.getIf<engine::EncodableList>()) {
            for (const auto& path : *paths) {
                state->opened.push_back(path);
                std::printf("OPENED:%s\n", path.stringOr().toUtf8().constData());
            }
            // Piped output is usually held in a buffer, so without the flush a watching test might
            // not see the line until exit.
            std::fflush(stdout);
        }
        result.success();
    });
    context->setServices(std::move(services));
    std::printf("READY:%s\n", context->entryName().constData());
    std::fflush(stdout);
    return 0;
}

} // namespace

QV_APP_ENTRY(main)
{
    return startFixture(context, QStringLiteral("FixtureRoot"));
}

QV_APP_ENTRY(passkeyMain)
{
    return startFixture(context, QStringLiteral("FixturePasskeyRoot"));
}

QV_APP_ENTRY(failing)
{
    (void)context;
    // Fails before setting a root or services, so the engine has only the result to report.
    return 3;
}
