// The record card's heavy cases: ticking and reordering an item of a checklist of
// 5,000 items (parse, normalise, write back the text, start the store's write), and
// building and laying out the card of a 1 MiB note; each beside the physical
// reference measured in the same run, parsing the same text alone.
#include "app/generated/catalogue_locale.h"
#include "app/generated/localizations_scope.h"
#include "app/models/list_texts.h"
#include "app/services/app_flags.h"
#include "app/services/profile_scope.h"
#include "app/services/vault_store.h"
#include "app/ui/vault/vault_checklist.h"
#include "app/ui/vault/vault_record_card.h"
#include "base/clock.h"
#include "base/preference_store.h"
#include "base/secure_storage.h"

#include "mosswick/src/markdown/message_markdown.h"

#include "bench/offscreen_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

namespace {

// Holds the storage key in memory: readKey gives an empty optional until writeKey has stored a
// key, then that one. Both futures are finished when returned, so the key never waits on a
// keychain or file.
class FixedKey final : public base::SecureStorageKeySource
{
public:
    QFuture<std::optional<base::SecretBytes>> readKey() override { return QtFuture::makeReadyFuture(_key); }
    QFuture<void> writeKey(const base::SecretBytes& key) override
    {
        _key = key;
        return QtFuture::makeReadyFuture();
    }

private:
    std::optional<base::SecretBytes> _key;
};

// Drops what it is given and reports done at once, so no archive work is mixed into the measured
// store writes.
class NullArchive final : public app::VaultArchive
{
public:
    QFuture<void> addTombstones(const QList<app::Tombstone>&) override { return QtFuture::makeReadyFuture(); }
    QFuture<void> deleteVaultFile(const QString&) override { return QtFuture::makeReadyFuture(); }
    QFuture<void> adoptVaultFile(const QString&, const QString&, bool) override { return QtFuture::makeReadyFuture(); }
};

// Pumps events instead of blocking, because work behind the future may need this thread's event
// loop to finish. Call it with the benchmark timer paused, or from setup.
void await(QFuture<void> future)
{
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

struct Vault
{
    // Members are built in this order and destroyed in reverse: dir comes first because prefs and
    // storage take paths inside it, store last because it is made from the members above. Keep new
    // members below whatever they use.
    QTemporaryDir dir;
    base::SystemClock clock;
    base::PreferenceStore prefs{dir.filePath(QStringLiteral("prefs.json"))};
    app::ProfileScope scope{prefs};
    app::AppFlags flags{scope, prefs, clock};
    base::SecureStorage storage{dir.filePath(QStringLiteral("secure")), std::make_shared<FixedKey>()};
    NullArchive archive;
    app::VaultStore store{scope, storage, flags, archive, clock, [](const QString&) {}, [](const QString&) {}};
};

constexpr int kItems = 5000;

QString checklistText()
{
    QStringList lines;
    for (int i = 0; i < kItems; ++i) {
        // Items 0, 3, 6 up to 4998 are ticked, which gives 1,667 ticked and 3,333 open ones.
        lines << (i % 3 == 0 ? QStringLiteral("- [x] item ") : QStringLiteral("- [ ] item ")) + QString::number(i);
    }
    return lines.join(QLatin1Char('\n'));
}

app::VaultRecord recordOf(const QString& kind, const QString& key, const QString& text)
{
    app::VaultFieldMap fields;
    fields.insert(key, text);
    const QDateTime now = QDateTime::currentDateTime();
    return app::VaultRecord({.id = QStringLiteral("r"), .kind = kind, .title = QStringLiteral("Big"),
                             .fields = fields, .createdAt = now, .updatedAt = now});
}

void checklistTick(benchmark::State& state)
{
    Vault vault;
    const app::VaultRecord record = recordOf(QStringLiteral("checklist"), QStringLiteral("items"), checklistText());
    await(vault.store.upsert(record));
    app::VaultChecklistBlockState block({vault.store, vault.clock}, record, QStringLiteral("items"));
    for (auto _ : state) {
        block.toggle(kItems / 2);
        // The write that toggle started is awaited off the clock, so the figure covers the call
        // alone and writes don't pile up from one pass to the next.
        state.PauseTiming();
        await(block.lastWrite());
        state.ResumeTiming();
    }
}

// Timed as in checklistTick: reorder on the clock, its write off it. The block is kept across
// passes rather than rebuilt.
void checklistReorder(benchmark::State& state)
{
    Vault vault;
    const app::VaultRecord record = recordOf(QStringLiteral("checklist"), QStringLiteral("items"), checklistText());
    await(vault.store.upsert(record));
    app::VaultChecklistBlockState block({vault.store, vault.clock}, record, QStringLiteral("items"));
    for (auto _ : state) {
        block.reorder(false, 0, kItems);
        state.PauseTiming();
        await(block.lastWrite());
        state.ResumeTiming();
    }
}

// The reference for both checklist cases: the same text, built once before the loop, with no store
// and no block state.
void checklistParseAlone(benchmark::State& state)
{
    const QString text = checklistText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::normalizeChecklist(app::parseChecklist(text)));
    }
}

QString bigNote()
{
    QString text;
    int i = 0;
    // size() counts two-byte units, so the loop stops at 524,288 of them or, as whole lines are
    // added, less than one line beyond.
    while (text.size() < 512 * 1024) { // 1 MiB of UTF-16
        text += QStringLiteral("Line %1 with **bold** words and a link https://example.org/%1\n").arg(i++);
    }
    return text;
}

void noteCard(benchmark::State& state)
{
    // Declared before the window, so the window and its children go before the store that the
    // cards were given.
    Vault vault;
    const app::VaultRecord record = recordOf(QStringLiteral("text-note"), QStringLiteral("text"), bigNote());
    await(vault.store.upsert(record));
    QWidget window;
    new app::LocalizationsScope(app::CatalogueLocale::fromTag(u"en"), &window);
    window.resize(400, 800);
    for (auto _ : state) {
        auto* card = new app::VaultRecordCard({vault.store, vault.clock}, record, &window);
        card->resize(400, 800);
        // Asking for the size hint keeps the layout work inside the timed part; the window is
        // never shown, so no painting is counted.
        benchmark::DoNotOptimize(card->sizeHint());
        state.PauseTiming();
        // Deleting the card takes it out of the window, which thus holds one card at a time; the
        // events left over are then drained so that the next pass doesn't pay for them.
        delete card;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void noteParseAlone(benchmark::State& state)
{
    const QString text = bigNote();
    for (auto _ : state) {
        benchmark::DoNotOptimize(mosswick::MessageMarkdown::strip(text));
    }
}

} // namespace

// Cases run in the order registered, each reference after the cases it is compared with.
BENCHMARK(checklistTick)->Unit(benchmark::kMillisecond);
BENCHMARK(checklistReorder)->Unit(benchmark::kMillisecond);
BENCHMARK(checklistParseAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(noteCard)->Unit(benchmark::kMillisecond);
BENCHMARK(noteParseAlone)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return benchui::runOffscreen(argc, argv);
}
