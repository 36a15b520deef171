// Checking the longest text one call may carry (mixed English and Russian words,
// one in eight misspelled) with the dictionaries already loaded: the figure,
// against the physical reference measured in the same run: the library spelling
// the same words, each with the dictionary of its script, split at spaces.
#include "plugins/dorrivel/dorrivel_plugin.h"
#include "plugins/dorrivel/win_spell_checker.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <hunspell.hxx>

#include <string>
#include <vector>

namespace {

const QString kFolder = QString::fromLatin1(dorrivel::kDefaultDictionaryFolder);

QString longestText()
{
    const QStringList words{QStringLiteral("the"),    QStringLiteral("message"), QStringLiteral("привет"),
                            QStringLiteral("world"),  QStringLiteral("письмо"),  QStringLiteral("secret"),
                            QStringLiteral("хорошо"), QStringLiteral("wrold")};
    QString text;
    for (qsizetype i = 0; text.size() < dorrivel::kMaxTextUnits; ++i) {
        text += words[i % words.size()] + QLatin1Char(' ');
    }
    text.truncate(dorrivel::kMaxTextUnits);
    return text;
}

void checkLongestText(benchmark::State& state)
{
    dorrivel::WinSpellChecker checker(kFolder);
    const QString text = longestText();
    (void)checker.checkSpelling(text, QStringLiteral("en")); // loads the dictionaries
    for (auto _ : state) {
        benchmark::DoNotOptimize(checker.checkSpelling(text, QStringLiteral("en")));
    }
    state.SetLabel("the checker");
}

void rawSpelling(benchmark::State& state)
{
    const std::string folder = kFolder.toStdString();
    Hunspell english((folder + "/en_US.aff").c_str(), (folder + "/en_US.dic").c_str());
    Hunspell russian((folder + "/ru_RU.aff").c_str(), (folder + "/ru_RU.dic").c_str());
    std::vector<std::pair<std::string, bool>> words;
    for (const QString& word : longestText().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        words.emplace_back(word.toStdString(), dorrivel::detectScriptFamily(word) == QLatin1String("ru"));
    }
    for (auto _ : state) {
        int wrong = 0;
        for (const auto& [word, cyrillic] : words) {
            wrong += (cyrillic ? russian : english).spell(word) ? 0 : 1;
        }
        benchmark::DoNotOptimize(wrong);
    }
    state.SetLabel("reference: the library alone");
}

} // namespace

BENCHMARK(checkLongestText)->Unit(benchmark::kMillisecond);
BENCHMARK(rawSpelling)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
