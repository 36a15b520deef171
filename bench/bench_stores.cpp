// The chat store and the vault store over 10^3, 10^4 and 10^5 items: adding,
// changing and deleting one item, and loading the store cold (a new store over the
// same storage), against the physical reference measured in the same run: one
// write of a value of the same size through the secure storage, which every change
// must pay as long as a conversation and the vault are one stored value each. The
// growth from one size to the next is the figure to read.
// The vault tab's view over a level of 10^4 records (400 × 800, offscreen): opening
// the level, laying it out again after a change and scrolling it end to end, against
// making every row of the level as a widget, which the view no longer does.
#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/models/list_selection_controller.h"
#include "app/services/app_flags.h"
#include "app/services/chat_store.h"
#include "app/services/profile_scope.h"
#include "app/services/scoped_secure_storage.h"
#include "app/services/vault_clipboard.h"
#include "app/services/vault_notes.h"
#include "app/services/vault_store.h"
#include "app/ui/vault/vault_level_list.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_screen.h"
#include "app/ui/vault/vault_screen_state.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/preference_store.h"
#include "base/secure_storage.h"
#include "bench/store_profile.h"

#include "mosswick/src/pull_to_title_controller.h"
#include "mosswick/src/record_rows.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <map>
#include <memory>

namespace {

using benchstores::armorOf;
using benchstores::await;
using benchstores::kPeer;
using benchstores::Profile;
using benchstores::profileOf;


// The id takes the next value of p.next, so each upsert adds a record instead of replacing one.
// The vault therefore grows by one record an iteration, which is small against the sizes measured.
void BM_VaultAdd(benchmark::State& state)
{
    Profile& p = profileOf(state.range(0));
    for (auto _ : state) {
        await(p.vault->upsert(p.record(QStringLiteral("new") + QString::number(p.next++))));
    }
}

// The id is the same in every iteration, so from the second one on at the latest the upsert
// replaces a record and the vault keeps its size.
void BM_VaultChange(benchmark::State& state)
{
    Profile& p = profileOf(state.range(0));
    for (auto _ : state) {
        await(p.vault->upsert(p.record(QStringLiteral("r7"))));
    }
}

// Each iteration adds the record it is going to delete, so the vault has the same size before and
// after it and the loop can run any number of times.
void BM_VaultDelete(benchmark::State& state)
{
    Profile& p = profileOf(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const QString id = QStringLiteral("doomed") + QString::number(p.next++);
        // The add is awaited before the timing resumes; otherwise its work could run on into the
        // timed deletion.
        await(p.vault->upsert(p.record(id)));
        state.ResumeTiming();
        await(p.vault->deleteRecord(id));
    }
}

// reopen() is inside the timing, so making the new store is part of the figure. Without it the
// later iterations would ask a store that has already answered once.
void BM_VaultColdLoad(benchmark::State& state)
{
    Profile& p = profileOf(state.range(0));
    for (auto _ : state) {
        p.reopen();
        benchmark::DoNotOptimize(await(p.vault->records()).size());
    }
}

void BM_ChatAdd(benchmark::State& state)
{
    Profile& p = profileOf(state.range(0));
    for (auto _ : state) {
        (void)await(p.chats->addOutgoing(armorOf(p.next++), kPeer, QStringLiteral("hello")));
    }
}

// The edit goes to the same message each time under a new armor value, so no message is added and
// the conversation keeps its length while the loop runs.
void BM_ChatChange(benchmark::State& state)
{
    Profile& p = profileOf(state.range(0));
    for (auto _ : state) {
        await(p.chats->editOutgoing(armorOf(p.next++), QStringLiteral("m10"), kPeer, QStringLiteral("edited")));
    }
}

// The message to delete is added untimed, and its id is taken from what addOutgoing returns, since
// the store and not the caller supplies it.
void BM_ChatDelete(benchmark::State& state)
{
    Profile& p = profileOf(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const app::ChatMessage m = await(p.chats->addOutgoing(armorOf(p.next++), kPeer, QStringLiteral("x")));
        state.ResumeTiming();
        await(p.chats->deleteMessage(kPeer, m.id()));
    }
}

void BM_ChatColdLoad(benchmark::State& state)
{
    Profile& p = profileOf(state.range(0));
    for (auto _ : state) {
        p.reopen();
        benchmark::DoNotOptimize(await(p.chats->messages(kPeer)).size());
    }
}

// The reference: one write of a value of the conversation's size, as every change of the format pays.
void BM_ReferenceRewrite(benchmark::State& state)
{
    Profile& p = profileOf(state.range(0));
    const app::ScopedSecureStorage scoped(app::ProfileSlot::main, p.storage, [](const QString&) {});
    // The value is prepared once, before the loop, so that only the write is timed.
    const base::SecretBytes value(p.chatValue);
    for (auto _ : state) {
        // The key never changes: each write replaces the one before, and the storage does not fill
        // up with reference values.
        await(scoped.write(QStringLiteral("reference"), value));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * p.chatValue.size());
}

// Each Arg is a run of its own and reaches the benchmark as state.range(0), the item count given
// to profileOf. MinTime leaves the number of iterations to the library, so the fast sizes run more
// often than the slow ones.
void sizes(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Arg(1'000)->Arg(10'000)->Arg(100'000)->MinTime(0.3);
}

// The vault tab over 10^4 records in 10^3 folders: a load with its scoping, and the
// scope of one level and the search filter over what was loaded.
struct VaultTab final : app::VaultScreenPort
{
    // Declared first because the clipboard, the navigation and the state below take references
    // into it: members are made in this order and destroyed in the reverse one.
    Profile profile{10'000, 1'000};
    app::VaultClipboard clipboard{
        *profile.vault, [](const QString&, const QString&) { return QtFuture::makeReadyFuture(); }, profile.clock};
    app::ListSelectionRegistry registry;
    app::ListSelectionController selection{registry};
    app::VaultNav nav{profile.flags};
    // The state gets this object as its port while the object is still being made, so the port
    // must not be used before construction ends. The answers below are stubs that return at once.
    app::VaultScreenState state{{*profile.vault, clipboard, nav, selection, profile.clock, base::QtTimerService::instance()},
                                *this};

    std::shared_ptr<const app::AppLocalizations> texts() override { return nullptr; }
    // Both questions are answered immediately with an empty optional, that is, with no choice
    // made, so nothing can wait for a user.
    QFuture<std::optional<bool>> askDelete(const QString&, const QString&) override
    {
        return QtFuture::makeReadyFuture(std::optional<bool>());
    }
    QFuture<std::optional<QString>> askName(const QString&, const QString&, const QString&,
                                            const std::optional<QString>&) override
    {
        return QtFuture::makeReadyFuture(std::optional<QString>());
    }
    void showNotice(const QString&) override {}
    void showError(const QString&) override {}
    void openRecordCard(const app::VaultRecord&) override {}
    void shareRecords(const QList<app::VaultRecord>&, int) override {}
    void addEntry() override {}
    void pasteFromSystem() override {}
    bool revealRecord(const QString&) override { return true; }
    void scrollListsToTop() override {}
};

// Made on first use, so a run filtered to other benchmarks does not pay for its 10^4 records. The
// benchmarks that use it share one instance, and what one of them loads or opens is still there
// for the next.
VaultTab& vaultTab()
{
    static VaultTab tab;
    return tab;
}

// The store is kept between iterations, unlike in the cold loads. The two sizes are added up only
// to give DoNotOptimize a result that depends on both scopes.
void BM_VaultLevelLoad(benchmark::State& state)
{
    VaultTab& tab = vaultTab();
    for (auto _ : state) {
        await(tab.state.load());
        benchmark::DoNotOptimize(tab.state.scopedRecords().size() + tab.state.scopedFolders().size());
    }
}

void BM_VaultLevelScope(benchmark::State& state)
{
    VaultTab& tab = vaultTab();
    // Loads only when no earlier benchmark has, so that this one also works when it is run alone.
    if (!tab.state.loaded()) {
        await(tab.state.load());
    }
    // The folder is looked up in the list the state has loaded, so the load has to come first.
    tab.nav.openFolderById(QStringLiteral("f3"), tab.state.folders());
    for (auto _ : state) {
        benchmark::DoNotOptimize(tab.state.scopedRecords().size() + tab.state.scopedFolders().size());
    }
    // The navigation is shared through vaultTab(), so it goes back to the root for whichever
    // benchmark runs next.
    tab.nav.goRoot();
}

void BM_FilterVaultRecords(benchmark::State& state)
{
    VaultTab& tab = vaultTab();
    if (!tab.state.loaded()) {
        await(tab.state.load());
    }
    // The argument is the length of the query: 1 gives "S", 3 gives "Sit" and 8 gives "Site 123",
    // so the runs go from a loose filter to a narrow one.
    const QString query = QStringLiteral("Site 1234").left(static_cast<qsizetype>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::filterVaultRecords(tab.state.records(), query).size());
    }
}

// The tab's view in a window, over one folder that holds all 10^4 records.
struct VaultView
{
    Profile profile{10'000, 1};
    app::VaultClipboard clipboard{
        *profile.vault, [](const QString&, const QString&) { return QtFuture::makeReadyFuture(); }, profile.clock};
    app::VaultIncoming incoming;
    app::ListSelectionRegistry registry;
    app::ListSelectionController selection{registry};
    std::shared_ptr<app::VaultNav> nav = std::make_shared<app::VaultNav>(profile.flags);
    mosswick::PullToTitleController pull{base::QtTimerService::instance()};
    // Declared after all that the screen refers to, so it is destroyed before them and takes the
    // screen, its child through the layout, with it.
    QWidget window;
    app::VaultScreen* screen = nullptr;

    VaultView()
    {
        new app::LocalizationsScope(app::CatalogueLocale::fromTag(QStringLiteral("en")), &window);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        screen = new app::VaultScreen(
            {*profile.vault, clipboard, incoming, profile.flags, profile.clock, base::QtTimerService::instance()}, nav,
            selection, pull);
        column->addWidget(screen);
        window.resize(400, 800);
        window.show();
        // The records arrive through the event loop, so the constructor runs it until they are
        // there. No benchmark then times this first load, and open() can rely on the folder list.
        while (!screen->state().loaded()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    // The rebuild is called directly after the navigation, so the layout work falls inside the
    // caller's timing and not in a later event.
    void open()
    {
        nav->openFolderById(QStringLiteral("f0"), screen->state().folders());
        screen->rebuildNow();
    }
    [[nodiscard]] int rowsMade() const
    {
        // The search goes through all descendants of the screen. A row waiting for its deferred
        // deletion still counts as long as it has its parent, so this is the number of row widgets
        // in existence, not of visible ones.
        return static_cast<int>(screen->findChildren<mosswick::RecordListItem*>().size());
    }
};

VaultView& vaultView()
{
    static VaultView view;
    return view;
}

void BM_VaultViewOpenLevel(benchmark::State& state)
{
    VaultView& view = vaultView();
    for (auto _ : state) {
        state.PauseTiming();
        // Untimed: back to the root, so that the next open() has a level to build and does not
        // find it already open.
        view.nav->goRoot();
        view.screen->rebuildNow();
        // No event loop runs inside the benchmark, so widgets released with deleteLater() would
        // pile up from one iteration to the next. They are deleted here, outside the timing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
        view.open();
    }
    state.counters["rows"] = view.rowsMade();
}

void BM_VaultViewRelayoutLevel(benchmark::State& state)
{
    VaultView& view = vaultView();
    // The level is opened once before the loop; each iteration then lays out the same unchanged
    // records again.
    view.open();
    for (auto _ : state) {
        view.screen->rebuildNow();
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["rows"] = view.rowsMade();
}

// From the first row to the last, one view height a step, every step making the rows it brings in.
void BM_VaultViewScrollLevel(benchmark::State& state)
{
    VaultView& view = vaultView();
    view.open();
    app::VaultLevelList* list = view.screen->currentList();
    QScrollBar* bar = list->verticalScrollBar();
    std::int64_t steps = 0;
    for (auto _ : state) {
        bar->setValue(0);
        // The maximum is read again at each step, so a range that changes as rows are made is
        // followed. With a view height of 800 and a maximum of 2,000 the stops are 0, 800 and
        // 1,600.
        for (int v = 0; v < bar->maximum(); v += list->viewport()->height()) {
            bar->setValue(v);
            ++steps;
        }
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    // kIsRate divides the total by the measured time, so the counter reads as steps per second.
    state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["rows"] = view.rowsMade();
}

// The reference: every row of the level made as a widget in one column.
void BM_VaultViewEveryRow(benchmark::State& state)
{
    VaultView& view = vaultView();
    // All records of the vault, which in this profile are also the whole level, since there is
    // only one folder.
    const QList<app::VaultRecord>& records = view.screen->state().records();
    for (auto _ : state) {
        // Local to the iteration, so destroying the column and its rows is timed along with making
        // them.
        QWidget column;
        auto* layout = new QVBoxLayout(&column);
        for (const app::VaultRecord& record : records) {
            mosswick::RecordListItem::Options o;
            o.leading = app::vaultRecordLeading(record);
            o.title = record.title();
            o.subtitle = app::vaultRecordSubtitle(&view.window, record);
            o.showDivider = true;
            layout->addWidget(new mosswick::RecordListItem(std::move(o)));
        }
        // Asking for the size hint makes the layout measure every row; without it the figure would
        // cover little more than the constructors.
        column.resize(400, column.sizeHint().height());
    }
}

// Sets no Arg, because the size is fixed by the shared profiles. The filter benchmark adds its own
// arguments, which are query lengths.
void levelSize(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

} // namespace

BENCHMARK(BM_ReferenceRewrite)->Apply(sizes);
BENCHMARK(BM_VaultAdd)->Apply(sizes);
BENCHMARK(BM_VaultChange)->Apply(sizes);
BENCHMARK(BM_VaultDelete)->Apply(sizes);
BENCHMARK(BM_VaultColdLoad)->Apply(sizes);
BENCHMARK(BM_ChatAdd)->Apply(sizes);
BENCHMARK(BM_ChatChange)->Apply(sizes);
BENCHMARK(BM_ChatDelete)->Apply(sizes);
BENCHMARK(BM_ChatColdLoad)->Apply(sizes);
BENCHMARK(BM_VaultLevelLoad)->Apply(levelSize);
BENCHMARK(BM_VaultLevelScope)->Apply(levelSize);
BENCHMARK(BM_FilterVaultRecords)->Apply(levelSize)->Arg(1)->Arg(3)->Arg(8);
BENCHMARK(BM_VaultViewOpenLevel)->Apply(levelSize);
BENCHMARK(BM_VaultViewRelayoutLevel)->Apply(levelSize);
BENCHMARK(BM_VaultViewScrollLevel)->Apply(levelSize);
// A fixed count in place of a minimum time, as each iteration makes 10^4 widgets.
BENCHMARK(BM_VaultViewEveryRow)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    // Must be set before QApplication is constructed, which is when Qt chooses its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
