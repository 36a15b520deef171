// The emoji picker on the UI thread: opening it with every section and painting it
// once, and a settled search in the open picker, against the dataset's search alone
// (its own share). The dataset is built before the first measured run, as the process
// keeps it.
#include "app/services/emoji_preferences.h"
#include "app/ui/composer/emoji_picker_screen.h"
#include "base/preference_store.h"
#include "mosswick/src/emoji/emoji_dataset.h"
#include "mosswick/src/kit_context.h"
#include "tests/support/fake_time.h"

#include "bench/offscreen_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>

#include <memory>

namespace {

// Times the picker through three benchmarks that lean on two helpers: a host with services, fake
// time and a parent window, and a picker built inside it that renders itself into an image. The
// host must exist before the picker and outlive it, as the screen is a child of the host's window.
// Searches run on fake time, so their delay costs no real waiting. One index picks both a query
// and its locale, so the two arrays must stay in step.
const QString kQueries[] = {QStringLiteral("a"), QStringLiteral("\u043A\u043E\u0442")};
const QLocale kLocales[] = {QLocale(QLocale::English), QLocale(QLocale::Russian)};

// A window with the kit on fake time and preferences of its own.
struct Host
{
    // Members are set up in the order of their declaration: dir before prefs, which needs its
    // path, and clock before timers. window is declared last and so destroyed first, while the
    // clock and timers whose addresses its kit received still exist.
    Host() : prefs(dir.filePath(QStringLiteral("prefs.json"))), timers(clock), recents(prefs), tones(prefs)
    {
        window.resize(480, 640);
        mosswick::KitContext& kit = mosswick::KitContext::of(&window);
        kit.setDisableAnimations(true);
        kit.setTimeSources(&clock, &timers);
        mosswick::EmojiDataset::instance().ensureLoaded();
    }
    QTemporaryDir dir;
    base::PreferenceStore prefs;
    qvtest::FakeClock clock;
    qvtest::FakeTimerService timers;
    app::RecentEmojisService recents;
    app::SkinToneService tones;
    QWidget window;
};

// The picker as the composer opens it, inside the host.
struct Picker
{
    Picker(Host& host, const QLocale& locale)
        : state(mosswick::EmojiDataset::instance(), host.recents, host.tones, host.timers, locale),
          screen(new app::EmojiPickerScreen({QStringLiteral("Search emoji"),
                                             QStringLiteral("Search results"),
                                             QStringLiteral("Nothing found"),
                                             QStringLiteral("Skin tone"),
                                             QStringLiteral("Close"),
                                             {}},
                                            state, &host.window))
    {
        // The window is not shown here, so the screen gets its size by hand. It matches the 480 by
        // 640 of frame, so a paint fills the whole image.
        screen->resize(host.window.size());
        state.start();
    }
    // The destructor body runs before the members are destroyed, so the screen goes before the
    // state it was built on. Deleting a child also detaches it from host.window, which then does
    // not delete it again.
    ~Picker() { delete screen; }
    void paint()
    {
        screen->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    app::EmojiPickerState state;
    app::EmojiPickerScreen* screen;
    QImage frame{480, 640, QImage::Format_ARGB32_Premultiplied};
};

void openAndPaint(benchmark::State& state)
{
    Host host;
    for (auto _ : state) {
        // Built and destroyed inside the loop, so the time covers allocating the frame and tearing
        // the picker down as well as opening it.
        Picker picker(host, kLocales[0]);
        picker.paint();
    }
}

void settledSearch(benchmark::State& state)
{
    Host host;
    const auto which = static_cast<std::size_t>(state.range(0));
    Picker picker(host, kLocales[which]);
    // This paint outside the loop keeps the cost of opening out of the search figures.
    picker.paint();
    state.SetLabel(kQueries[which].toStdString());
    for (auto _ : state) {
        picker.screen->searchField()->setText(kQueries[which]);
        host.timers.advance(app::EmojiPickerState::kSearchDelay);
        picker.paint();
        state.PauseTiming();
        if (picker.state.searchResults().isEmpty()) {
            state.SkipWithError("the search found nothing");
            break;
        }
        // Back to an empty field, untimed. QLineEdit signals no change when given the text it
        // already holds, so without this the next iteration would not start a new search.
        picker.screen->searchField()->clear();
        host.timers.advance(app::EmojiPickerState::kSearchDelay);
        state.ResumeTiming();
    }
}

void datasetSearch(benchmark::State& state)
{
    const auto which = static_cast<std::size_t>(state.range(0));
    mosswick::EmojiDataset& dataset = mosswick::EmojiDataset::instance();
    dataset.ensureLoaded();
    state.SetLabel(kQueries[which].toStdString());
    for (auto _ : state) {
        benchmark::DoNotOptimize(dataset.search(kQueries[which], kLocales[which]));
    }
}

} // namespace

BENCHMARK(openAndPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(settledSearch)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(datasetSearch)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return benchui::runOffscreen(argc, argv);
}
