// Renders the registered screen states: light and dark at 400 × 800 and 1200 × 800,
// and Arabic (right to left) at both sizes; with --one-size only light 400 × 800.
//   usage: app_screenshots [--one-size] [--only <name prefix>] [output-folder]
#include "tests/app_screenshots/screen_states.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include <cstdio>
#include <exception>

namespace {

// Takes one picture per registered state and variant. main reads the arguments, makes the output
// folder and calls render for the states whose names pass the prefix filter; render opens a fresh
// stage, lets the state build into it and saves the grabbed window. A failure that render reports
// is printed and turns the exit code to 1, but the remaining pictures are still attempted.
std::vector<qvshots::Variant> variants(bool oneSize)
{
    using mosswick::Brightness;
    const QSize narrow(400, 800);
    const QSize wide(1200, 800);
    if (oneSize) {
        return {{Brightness::light, narrow, QStringLiteral("en")}};
    }
    return {{Brightness::light, narrow, QStringLiteral("en")}, {Brightness::light, wide, QStringLiteral("en")},
            {Brightness::dark, narrow, QStringLiteral("en")},  {Brightness::dark, wide, QStringLiteral("en")},
            {Brightness::light, narrow, QStringLiteral("ar")}, {Brightness::light, wide, QStringLiteral("ar")}};
}

bool render(const qvshots::ScreenState& state, const qvshots::Variant& variant, const QString& out)
{
    // For example, state "scan-qr-failed" in dark at 400 × 800 gives
    // "app-screenshots/scan-qr-failed-dark-400x800-en.png".
    const QString path = out + QLatin1Char('/') + state.name + QLatin1Char('-') + variant.suffix() +
                         QStringLiteral(".png");
    try {
        qvshots::Stage stage(variant);
        stage.window()->show();
        // The state builds only after the window is exposed, so its widgets join a window that
        // already has its real size.
        if (!QTest::qWaitForWindowExposed(stage.window())) {
            std::printf("FAILED %s: the window was never shown\n", qPrintable(path));
            return false;
        }
        state.build(stage);
        // Sheets and pages settle at once without animations; the posted layout
        // requests and deferred builds run before the picture.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        const QImage shot = stage.window()->grab().toImage();
        // The size test catches a window whose content forced it wider than the variant, and a
        // display scale other than 1, since the grab counts device pixels. When a test fails,
        // nothing is saved.
        const bool ok = !shot.isNull() && shot.size() == variant.size && shot.save(path);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
        return ok;
    } catch (const std::exception& e) {
        std::printf("FAILED %s: %s\n", qPrintable(path), e.what());
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    bool oneSize = false;
    QString only;
    QString out = QStringLiteral("app-screenshots");
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--one-size")) {
            oneSize = true;
        } else if (arg == QLatin1String("--only") && i + 1 < argc) {
            // Advancing i consumes the prefix, so the next round does not take it for the output
            // folder.
            only = QString::fromLocal8Bit(argv[++i]);
        } else {
            out = arg;
        }
    }
    QDir().mkpath(out);
    bool ok = !qvshots::screenStates().empty();
    for (const auto& variant : variants(oneSize)) {
        for (const auto& state : qvshots::screenStates()) {
            // Without --only the prefix is empty, and every name starts with it.
            if (!state.name.startsWith(only)) {
                continue;
            }
            // render stands on the left so that it still runs after an earlier failure; the other
            // order would short-circuit.
            ok = render(state, variant, out) && ok;
        }
    }
    std::printf("%zu states, %s\n", qvshots::screenStates().size(), ok ? "all rendered" : "some FAILED");
    return ok ? 0 : 1;
}
