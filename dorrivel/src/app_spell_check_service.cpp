/*
 * Finds misspelled words and their replacements by calling a native plug-in over a method channel
 * and turning its loosely typed answers into plain results. A check passes from the channel
 * through parsing and the user's own dictionary to every caller waiting for the same text; a
 * suggestion is first looked up in a small cache. Pending answers hold the shared state weakly, so
 * they can arrive after the service is gone. Continuations run on the thread that finishes the
 * call and take no locks, so requests and answers must stay on one thread.
 */
#include "dorrivel/src/app_spell_check_service.h"

#include "base/futures.h"
#include "dorrivel/src/spell_check_channel.h"

#include <QDebug>
#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

namespace dorrivel {

namespace {

namespace channel = spell_channel;

const QString kCheckMethod(channel::kCheckMethod);
const QString kSuggestMethod(channel::kSuggestMethod);
const QString kTextKey(channel::kTextKey);
const QString kLanguageKey(channel::kLanguageKey);
const QString kStartKey(channel::kStartKey);
const QString kEndKey(channel::kEndKey);
const QString kPlatformErrorLine = QStringLiteral("[AppSpellCheck] native PlatformError: ");
const QString kChannelErrorLine = QStringLiteral("[AppSpellCheck] native channel error: ");
const QString kSuggestErrorLine = QStringLiteral("[AppSpellCheck] native suggest error: ");
const QString kNotAListText = QStringLiteral("the answer is not a list");
const QString kNotANumberText = QStringLiteral("a range bound of the answer is not a number");

void debugLine(const QString& line)
{
    qDebug().noquote() << line;
}

// The NUL keeps tag and text apart: without it ("en", "a") and ("e", "na") would give the same
// key.
QString keyOf(const QString& languageTag, const QString& text)
{
    return languageTag + QChar(u'\0') + text;
}

// What a failed call says about itself (no part of the checked text).
QString failureText(const engine::MethodResponse& response, const QString& method)
{
    switch (response.kind()) {
    case engine::MethodResponse::Kind::Error:
        return response.errorCode() + u' ' + response.errorMessage();
    case engine::MethodResponse::Kind::NotImplemented:
        return QStringLiteral("no implementation of \"") + method + QStringLiteral("\" on ") + QString(channel::kName);
    case engine::MethodResponse::Kind::NoHandler:
        return QStringLiteral("no plug-in answers ") + QString(channel::kName);
    case engine::MethodResponse::Kind::Success:
        break;
    }
    return {};
}

engine::EncodableValue indexValue(qsizetype index)
{
    // Small indexes travel as 32-bit integers and larger ones as 64-bit: 2147483647 is still an
    // int32, 2147483648 becomes an int64.
    if (index <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(index);
    }
    return static_cast<std::int64_t>(index);
}

// Missing and NotANumber are kept apart because spansOf() skips an element with a missing bound
// but rejects the whole answer over one that is not a number.
enum class NumberRead
{
    Missing,
    Value,
    NotANumber,
};

// Integers as they are, real numbers truncated toward zero.
NumberRead readNumber(const engine::EncodableValue& value, std::int64_t& out)
{
    if (value.isNull()) {
        return NumberRead::Missing;
    }
    if (const std::optional<std::int64_t> integer = value.integer()) {
        out = *integer;
        return NumberRead::Value;
    }
    if (const double* real = value.getIf<double>()) {
        if (!std::isfinite(*real)) {
            return NumberRead::NotANumber;
        }
        // Beyond the range of any text either way; clamped so the cast is defined.
        constexpr double kLimit = 4.0e18;
        // 7.9 becomes 7 and -2.5 becomes -2; 1e30 becomes 4000000000000000000, which still fits 64
        // bits.
        out = static_cast<std::int64_t>(std::clamp(std::trunc(*real), -kLimit, kLimit));
        return NumberRead::Value;
    }
    return NumberRead::NotANumber;
}

// The spans of a "check" answer, or an error text when the answer is unusable.
std::variant<QList<MisspelledSpan>, QString> spansOf(const engine::EncodableValue& answer, qsizetype textLength)
{
    QList<MisspelledSpan> spans;
    // A null answer is a success with no spans, unlike the error text below.
    if (answer.isNull()) {
        return spans;
    }
    const auto* list = answer.getIf<engine::EncodableList>();
    if (!list) {
        return kNotAListText;
    }
    for (const engine::EncodableValue& element : *list) {
        if (!element.isMap()) {
            continue;
        }
        std::int64_t start = 0;
        std::int64_t end = 0;
        const NumberRead startRead = readNumber(element.member(kStartKey), start);
        const NumberRead endRead = readNumber(element.member(kEndKey), end);
        // One bad bound also discards the spans collected so far. This test comes before the one
        // for missing bounds, so an element with no start and a string as its end fails the answer
        // too.
        if (startRead == NumberRead::NotANumber || endRead == NumberRead::NotANumber) {
            return kNotANumberText;
        }
        // Only this element is dropped. The end is exclusive and may equal the length: in a text
        // of 5 units 0 to 5 passes, while 3 to 3 and 2 to 6 do not.
        if (startRead == NumberRead::Missing || endRead == NumberRead::Missing || start >= end || end > textLength) {
            continue;
        }
        spans.append({TextRange{static_cast<qsizetype>(start), static_cast<qsizetype>(end)}, {}});
    }
    return spans;
}

} // namespace

namespace {

// The last check request. A QFuture carries one continuation only, so each
// caller of the same request gets a future of its own, all settled by the one
// answer.
struct SharedCheck
{
    QString key;
    // Set once the answer is there. The value inside is itself optional, so a set result holding
    // nothing is a finished check that failed.
    std::optional<SpellCheckResult> result;
    std::vector<QPromise<SpellCheckResult>> waiters;

    [[nodiscard]] QFuture<SpellCheckResult> future()
    {
        if (result) {
            return base::readyFuture(*result);
        }
        QPromise<SpellCheckResult>& waiter = waiters.emplace_back();
        waiter.start();
        return waiter.future();
    }
    void settle(const SpellCheckResult& value)
    {
        // Stored before any waiter is finished: finish() runs synchronous continuations at once,
        // and one that asks for the same key again must get the ready result instead of adding to
        // `waiters` while the loop walks it.
        result = value;
        for (QPromise<SpellCheckResult>& waiter : waiters) {
            waiter.addResult(value);
            waiter.finish();
        }
        waiters.clear();
    }
};

} // namespace

struct AppSpellCheckService::State
{
    CustomWordTest isCustomWord;
    // Only the latest request is shared; asking for texts A, B and A again makes three native
    // calls.
    std::shared_ptr<SharedCheck> lastCheck;
    std::vector<std::pair<QString, QStringList>> suggestions; // least recently used first

    void remember(const QString& key, const QStringList& list)
    {
        for (auto& entry : suggestions) {
            if (entry.first == key) {
                entry.second = list; // an overlapping request for the word: its place stays
                return;
            }
        }
        suggestions.emplace_back(key, list);
        // With 128 words kept, the 129th pushes out the front entry, the one unused for longest.
        if (static_cast<qsizetype>(suggestions.size()) > kSuggestionCacheSize) {
            suggestions.erase(suggestions.begin());
        }
    }
};

AppSpellCheckService::AppSpellCheckService(engine::Messenger& messenger, CustomWordTest isCustomWord)
    : _state(std::make_shared<State>()), _channel(messenger, QString(channel::kName))
{
    _state->isCustomWord = std::move(isCustomWord);
}

AppSpellCheckService::~AppSpellCheckService() = default;

QFuture<SpellCheckResult> AppSpellCheckService::fetchSpellCheckSuggestions(const QString& languageTag,
                                                                           const QString& text)
{
    if (text.isEmpty()) {
        return base::readyFuture(SpellCheckResult(QList<MisspelledSpan>{}));
    }
    const QString key = keyOf(languageTag, text);
    if (_state->lastCheck && _state->lastCheck->key == key) {
        return _state->lastCheck->future();
    }
    auto check = std::make_shared<SharedCheck>();
    check->key = key;
    // Stored before the call goes out, so a second request for this key joins the waiters. An
    // older check replaced here lives on in its own continuation and still settles its callers.
    _state->lastCheck = check;
    // The continuation holds the state weakly and the check strongly: a pending answer does not
    // keep the state alive, yet its callers still get a result.
    std::weak_ptr<State> state = _state;
    (void)checkViaNativeChannel(languageTag, text)
        .then(QtFuture::Launch::Sync, [state, check, text](SpellCheckResult spans) {
            const std::shared_ptr<State> alive = state.lock();
            // With the service gone nobody is left to ask about the user's words.
            check->settle(alive ? filterCustomWords(std::move(spans), text, alive->isCustomWord) : spans);
        });
    return check->future();
}

// Gives nullopt for a failed call or an unusable answer, after logging it, and otherwise a list
// that may be empty.
QFuture<SpellCheckResult> AppSpellCheckService::checkViaNativeChannel(const QString& languageTag, const QString& text)
{
    return _channel.invoke(kCheckMethod, engine::EncodableMap{{kTextKey, text}, {kLanguageKey, languageTag}})
        .then(QtFuture::Launch::Sync, [length = text.size()](const engine::MethodResponse& response) {
            if (!response.isSuccess()) {
                debugLine(
                    (response.kind() == engine::MethodResponse::Kind::Error ? kPlatformErrorLine : kChannelErrorLine) +
                    failureText(response, kCheckMethod));
                return SpellCheckResult();
            }
            auto spans = spansOf(response.value(), length);
            if (const QString* error = std::get_if<QString>(&spans)) {
                debugLine(kChannelErrorLine + *error);
                return SpellCheckResult();
            }
            return SpellCheckResult(std::get<QList<MisspelledSpan>>(std::move(spans)));
        });
}

SpellCheckResult AppSpellCheckService::filterCustomWords(SpellCheckResult spans, const QString& text,
                                                         const CustomWordTest& isCustomWord)
{
    // A failed check passes through unchanged, so it stays distinct from a check that found
    // nothing.
    if (!spans || spans->isEmpty() || !isCustomWord) {
        return spans;
    }
    QList<MisspelledSpan> kept;
    for (const MisspelledSpan& span : *spans) {
        // A span reaching past the text is kept without asking the dictionary, as there is no
        // whole word to cut out.
        if (span.range.end > text.size() ||
            !isCustomWord(text.mid(span.range.start, span.range.end - span.range.start))) {
            kept.append(span);
        }
    }
    return kept;
}

QFuture<QStringList> AppSpellCheckService::suggestionsFor(const QString& languageTag, const QString& text,
                                                          TextRange range)
{
    // A default TextRange of -1 to -1 fails here, as do empty and reversed ranges and those ending
    // past the text.
    if (!(range.start >= 0 && range.end >= 0 && range.start < range.end && range.end <= text.size())) {
        return base::readyFuture(QStringList());
    }
    // The key holds the word and not its place: "teh" at 0 to 3 of one text also answers for "teh"
    // at 8 to 11 of another.
    const QString key = keyOf(languageTag, text.mid(range.start, range.end - range.start));
    auto& cache = _state->suggestions;
    for (auto entry = cache.begin(); entry != cache.end(); ++entry) {
        if (entry->first == key) {
            // Copied first because erase() ends the entry's life; appending it again moves the
            // word to the recently used end.
            const QStringList list = entry->second;
            cache.erase(entry);
            cache.emplace_back(key, list);
            return base::readyFuture(list);
        }
    }
    std::weak_ptr<State> state = _state;
    return suggestViaNativeChannel(languageTag, text, range)
        .then(QtFuture::Launch::Sync, [state, key](const QStringList& list) {
            if (const std::shared_ptr<State> alive = state.lock()) {
                alive->remember(key, list);
            }
            return list;
        });
}

QFuture<QStringList> AppSpellCheckService::suggestViaNativeChannel(const QString& languageTag, const QString& text,
                                                                   TextRange range)
{
    const engine::EncodableMap arguments{{kTextKey, text},
                                         {kStartKey, indexValue(range.start)},
                                         {kEndKey, indexValue(range.end)},
                                         {kLanguageKey, languageTag}};
    return _channel.invoke(kSuggestMethod, arguments)
        .then(QtFuture::Launch::Sync, [](const engine::MethodResponse& response) {
            QStringList suggestions;
            if (!response.isSuccess()) {
                debugLine(kSuggestErrorLine + failureText(response, kSuggestMethod));
                return suggestions;
            }
            // Null means no suggestions and is not logged; another value that is not a list is.
            if (response.value().isNull()) {
                return suggestions;
            }
            const auto* list = response.value().getIf<engine::EncodableList>();
            if (!list) {
                debugLine(kSuggestErrorLine + kNotAListText);
                return suggestions;
            }
            for (const engine::EncodableValue& element : *list) {
                if (const QString* word = element.getIf<QString>(); word && !word->isEmpty()) {
                    suggestions.append(*word);
                }
            }
            return suggestions;
        });
}

} // namespace dorrivel
