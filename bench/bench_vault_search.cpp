// One keystroke of the vault search over 10,000 records, 1,000 of them notes of
// 20 KB: the filter over titles and open fields, the picker's order and the
// snippets of the rows in view, beside the physical reference measured in the
// same run, one QString::contains pass over the same texts. And one tick of the
// one-time-code section with 500 codes: every code and its seconds left.
#include "app/ui/vault/vault_record_fields.h"
#include "app/ui/vault/vault_screen_state.h"
#include "app/ui/vault/vault_search.h"
#include "app/ui/vault/vault_totp.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>

namespace {

constexpr int kRecords = 10000;
// Must divide kRecords: recordAt makes a note of each index divisible by 10000 / 1000 = 10, so an
// uneven ratio would change the number of notes, and more notes than records would make that
// divisor zero.
constexpr int kNotes = 1000;
constexpr int kNoteChars = 20 * 1024;
constexpr int kRowsInView = 15;
constexpr int kCodes = 500;

// Cycles through nine words starting at the seed, so notes differ in where they begin yet each
// holds every word many times over: seed 0 begins with "lorem", seed 10 with "ipsum" (10 % 9 = 1).
QString noteText(int seed)
{
    static const QStringList words{QStringLiteral("lorem"), QStringLiteral("ipsum"),   QStringLiteral("dolor"),
                                   QStringLiteral("sit"),   QStringLiteral("amet"),    QStringLiteral("garden"),
                                   QStringLiteral("river"), QStringLiteral("lantern"), QStringLiteral("meadow")};
    QString text;
    // The longest step is "lantern" and its separator, 8 characters, so the text can pass the
    // limit by at most 7 and the spare 16 avoid a reallocation.
    text.reserve(kNoteChars + 16);
    int i = seed;
    while (text.size() < kNoteChars) {
        text += words[i++ % words.size()];
        // i has already moved on here, so with seed 0 the first line break follows the eleventh
        // word.
        text += i % 11 == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return text;
}

// Everything derives from the index and a fixed start time, so each run searches identical data;
// the dates lie 1 ms apart, so no two records tie on them.
app::VaultRecord recordAt(int i)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1700000000000 + i);
    app::VaultFieldMap fields;
    QString kind;
    if (i % (kRecords / kNotes) == 0) {
        kind = QStringLiteral("text-note");
        fields.insert(QStringLiteral("text"), noteText(i));
    } else {
        kind = QStringLiteral("login-password");
        fields.insert(QStringLiteral("username"), QStringLiteral("user%1@example.org").arg(i));
        fields.insert(QStringLiteral("password"), QStringLiteral("secret-%1").arg(i));
        fields.insert(QStringLiteral("url"), QStringLiteral("https://site%1.example.org").arg(i));
    }
    // The multiples of 997 below 10,000 make 11 favourites, of which r0 and r9970 are notes.
    return app::VaultRecord(app::VaultRecord::Init{.id = QStringLiteral("r%1").arg(i),
                                                   .kind = kind,
                                                   .title = QStringLiteral("Record %1").arg(i),
                                                   .fields = fields,
                                                   .favorite = i % 997 == 0,
                                                   .createdAt = at,
                                                   .updatedAt = at});
}

const QList<app::VaultRecord>& vault()
{
    // Built once, on the first call. Callers must make that call before their timed loop, or the
    // building would be counted in the first pass.
    static const QList<app::VaultRecord> records = [] {
        QList<app::VaultRecord> list;
        list.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            list.append(recordAt(i));
        }
        return list;
    }();
    return records;
}

app::VaultRecentsMap recents()
{
    app::VaultRecentsMap map;
    for (int i = 0; i < 20; ++i) {
        // Gives r1, r38, r75 up to r704, each used 1 ms later than the one before. Only r260 and
        // r630 among them are notes, so few of the recents hold the query word.
        map.insert(QStringLiteral("r%1").arg(i * 37 + 1), 1700000000000 + i);
    }
    return map;
}

// The texts one pass of the filter looks at.
const QStringList& allTexts()
{
    // Comes to 38,000 texts: title and body of 1,000 notes, title and three fields of 9,000
    // logins.
    static const QStringList texts = [] {
        QStringList list;
        for (const app::VaultRecord& r : vault()) {
            list << r.title();
            for (const auto& [key, value] : r.fields()) {
                list << value;
            }
        }
        return list;
    }();
    return texts;
}

// A query that matches inside the notes and in a few titles.
const QString kQuery = QStringLiteral("lantern");

// Each step feeds the next as on screen: the filter's result is ordered, and the ordered list
// gives the section count and the snippets. Records and recents are fetched before the loop and
// stay unchanged, so each pass does the same work.
void keystroke(benchmark::State& state)
{
    const QList<app::VaultRecord>& records = vault();
    const app::VaultRecentsMap sent = recents();
    for (auto _ : state) {
        const QList<app::VaultRecord> found = app::filterVaultRecords(records, kQuery);
        const QList<app::VaultRecord> ordered = app::orderVaultRecordsForPicker(found, sent);
        benchmark::DoNotOptimize(app::vaultRecentSectionCount(ordered, sent, static_cast<int>(records.size())));
        // Stops at 15 rows or at the end of a shorter result, so snippets are made only for what
        // would be visible.
        for (int row = 0; row < kRowsInView && row < ordered.size(); ++row) {
            benchmark::DoNotOptimize(app::vaultRecordMatchSnippet(ordered[row], kQuery));
        }
    }
}

void containsPassAlone(benchmark::State& state)
{
    const QStringList& texts = allTexts();
    for (auto _ : state) {
        int hits = 0;
        for (const QString& text : texts) {
            // Ignores case and adds up the hits, so that the compiler can't drop the searches as
            // unused.
            hits += text.contains(kQuery, Qt::CaseInsensitive) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
}

// The 500 records are built before the loop and differ only in id, title and issuer; the timed
// part asks for the code and then, separately, for the parameters of each one.
void totpTick(benchmark::State& state)
{
    QList<app::VaultRecord> codes;
    for (int i = 0; i < kCodes; ++i) {
        app::VaultFieldMap fields;
        fields.insert(QStringLiteral("secret"), QStringLiteral("JBFHX9CSUMMI2IFV"));
        fields.insert(QStringLiteral("issuer"), QStringLiteral("Issuer %1").arg(i));
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(1700000000000);
        codes.append(app::VaultRecord(app::VaultRecord::Init{.id = QStringLiteral("t%1").arg(i),
                                                             .kind = QStringLiteral("totp"),
                                                             .title = QStringLiteral("Code %1").arg(i),
                                                             .fields = fields,
                                                             .createdAt = at,
                                                             .updatedAt = at}));
    }
    // A fixed moment instead of the clock, so that every pass computes the same codes.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1750000000000);
    for (auto _ : state) {
        for (const app::VaultRecord& record : codes) {
            const std::optional<QString> code = app::vaultTotpCodeAt(record, now);
            const std::optional<mosswick::TotpParams> params = app::vaultTotpParamsOf(record);
            benchmark::DoNotOptimize(code);
            // A record without usable parameters counts as 0 seconds left instead of being
            // dereferenced.
            benchmark::DoNotOptimize(params ? params->secondsLeftAt(now) : 0);
        }
    }
}

} // namespace

BENCHMARK(keystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(containsPassAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(totpTick)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // These cases make no widgets, so the core application is enough and no display platform is
    // needed.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
