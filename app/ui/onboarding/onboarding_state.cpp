/*
 * Holds the logic behind the onboarding screens, apart from their widgets: cutting the agreement
 * sentence into links, making and checking seed phrases, running the key derivation and keeping
 * the PIN and security choices. A phrase is held as secret bytes of words joined by single spaces,
 * and is split again where a word is compared or the phrase is copied. The state objects store a
 * new value before they emit their signal, so a listener reads the current state. Security choices
 * go to the flags at once, with no separate save.
 */
#include "app/ui/onboarding/onboarding_state.h"

#include "app/generated/app_localizations.h"
#include "app/services/app_flags.h"
#include "app/services/clipboard_scan.h"
#include "app/services/identity_service.h"
#include "app/utils/error_text.h"
#include "base/guarded_continuation.h"
#include "fenwold/src/update_check.h"
#include "hollin/src/bip39.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

namespace app {

namespace bip39 = hollin::bip39;

// -- The agreement text

QList<AgreementSpan> agreementSpans(const QString& sentence, QList<AgreementLink> links)
{
    // Orders the links by where their labels first occur, so the caller may give them in any
    // order. An empty or absent label sorts past the end, at size + 1, and links at equal places
    // keep their given order.
    std::stable_sort(links.begin(), links.end(), [&sentence](const AgreementLink& a, const AgreementLink& b) {
        const auto at = [&sentence](const AgreementLink& link) {
            const qsizetype index = link.label.isEmpty() ? -1 : sentence.indexOf(link.label);
            return index < 0 ? sentence.size() + 1 : index;
        };
        return at(a) < at(b);
    });
    QList<AgreementSpan> spans;
    qsizetype position = 0;
    // A label is searched only from where the last one ended, so spans never overlap, and a label
    // not found is left out. In "See Terms, Privacy." the labels start at 4 and 11, which gives
    // "See ", "Terms", ", ", "Privacy" and ".".
    for (const AgreementLink& link : links) {
        const qsizetype index = link.label.isEmpty() ? -1 : sentence.indexOf(link.label, position);
        if (index < 0) {
            continue;
        }
        if (index > position) {
            spans.append({sentence.mid(position, index - position), {}});
        }
        spans.append({link.label, link.url});
        position = index + link.label.size();
    }
    if (position < sentence.size()) {
        spans.append({sentence.mid(position), {}});
    }
    return spans;
}

QString productSiteUrl(QStringView path)
{
    return QStringLiteral("https://") + fenwold::kProductSiteHost.toString() + path.toString();
}

QList<AgreementLink> agreementLinks(const AppLocalizations& texts)
{
    return {{texts.termsOfUse(), productSiteUrl(u"/terms")}, {texts.privacyPolicy(), productSiteUrl(u"/privacy")}};
}

// -- The seed clipboard

namespace {

void seedClipboardLog(const QString& text)
{
    qDebug().noquote() << kSeedClipboardPrefix.toString() + text;
}

} // namespace

base::SecretBytes phraseBytes(const QStringList& words)
{
    return base::SecretBytes::fromUtf8(words.join(QLatin1Char(' ')));
}

QStringList phraseWords(const base::SecretBytes& phrase)
{
    return phrase.toUtf8String().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

SeedClipboard::SeedClipboard(base::TimerService& timers, ClipboardScan& scan)
    : _clipboard(timers, scan, seedClipboardLog)
{}

SeedClipboard::~SeedClipboard() = default;

void SeedClipboard::copy(const base::SecretBytes& phrase)
{
    _clipboard.copy(bip39::numberedMnemonic(phraseWords(phrase)), true);
}

// -- Seed creation

SeedCreateState::SeedCreateState(QObject* parent) : SeedCreateState(phraseBytes(bip39::generateMnemonic()), parent)
{}

SeedCreateState::SeedCreateState(base::SecretBytes phrase, QObject* parent)
    : QObject(parent), _phrase(std::move(phrase))
{}

void SeedCreateState::setAcknowledged(bool on)
{
    if (on != _acknowledged) {
        _acknowledged = on;
        emit acknowledgedChanged(on);
    }
}

// -- Verification

AnswerMark checkAnswer(const base::SecretBytes& phrase, int position, const QString& answer)
{
    const QString typed = answer.trimmed().toLower();
    if (typed.isEmpty()) {
        return AnswerMark::missing;
    }
    const QStringList words = phraseWords(phrase);
    // Positions count from 0, and one outside the phrase marks the answer wrong instead of reading
    // past the list.
    return position >= 0 && position < words.size() && words.at(position) == typed ? AnswerMark::none
                                                                                   : AnswerMark::wrong;
}

SeedVerifyState::SeedVerifyState(base::SecretBytes phrase, std::pair<int, int> positions, QObject* parent)
    : QObject(parent), _phrase(std::move(phrase)), _positions(positions)
{}

// Marks both fields even when the first is wrong, then returns the lowest field at fault, or none
// when both match. A list that is too short reads as empty text, so a single answer leaves field 1
// marked missing.
std::optional<int> SeedVerifyState::check(const QStringList& answers)
{
    std::optional<int> first;
    for (int field = 0; field < 2; ++field) {
        _marks[field] = checkAnswer(_phrase, position(field), answers.value(field));
        if (_marks[field] != AnswerMark::none && !first) {
            first = field;
        }
    }
    emit marksChanged();
    return first;
}

void SeedVerifyState::clearMark(int field)
{
    if (_marks.at(field) != AnswerMark::none) {
        _marks[field] = AnswerMark::none;
        emit marksChanged();
    }
}

void SeedVerifyState::setBusy(bool busy)
{
    if (busy != _busy) {
        _busy = busy;
        emit busyChanged(busy);
    }
}

// -- Import

PhraseCheck checkPhrase(const QString& text)
{
    // Each test relies on the one before: the count, then known words, then the checksum. The
    // phrase is filled only when all three pass, so look at problem first. A wrong count stops
    // there, with unknownWords left empty.
    PhraseCheck check;
    const QStringList words = bip39::splitMnemonic(text);
    check.wordCount = static_cast<int>(words.size());
    if (words.size() != bip39::kPhraseWords) {
        check.problem = PhraseProblem::wordCount;
        return check;
    }
    for (const QString& word : words) {
        if (bip39::wordIndex(word) < 0) {
            check.unknownWords << word;
        }
    }
    if (!check.unknownWords.isEmpty()) {
        check.problem = PhraseProblem::unknownWords;
        return check;
    }
    if (!bip39::validateMnemonic(words)) {
        check.problem = PhraseProblem::checksum;
        return check;
    }
    check.phrase = phraseBytes(words);
    return check;
}

QString pastedPhraseText(const QString& clipboardText)
{
    const QStringList words = bip39::splitMnemonic(clipboardText);
    return words.isEmpty() ? clipboardText.trimmed() : words.join(QLatin1Char(' '));
}

QString phraseErrorText(const PhraseCheck& check, const AppLocalizations& texts)
{
    switch (check.problem) {
    case PhraseProblem::wordCount:
        return texts.seedNeed12Words(check.wordCount);
    case PhraseProblem::unknownWords:
        return texts.seedUnknownWords(check.unknownWords.join(QStringLiteral(", ")));
    case PhraseProblem::checksum:
        return texts.seedChecksumError();
    case PhraseProblem::none:
        break;
    }
    return {};
}

// -- Key derivation

DeriveKeysState::DeriveKeysState(base::SecretBytes phrase, Create create, QObject* parent)
    : QObject(parent), _phrase(std::move(phrase)), _create(std::move(create))
{}

// Also serves a retry: the last error is cleared and changed is emitted before the work begins, so
// a listener sees the working state first.
void DeriveKeysState::run()
{
    _status = Status::working;
    _errorText.clear();
    _errorType.clear();
    _storeFailure = false;
    emit changed();
    QFuture<void> work;
    try {
        // The create function may throw before it gives a future; that failure takes the same path
        // as one stored in the future.
        work = _create(_phrase);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    (void)work.then(base::continuationContext(), base::whileAlive(this, [this](QFuture<void> done) {
                        try {
                            // Does not block, as the future has finished by now; it is called to
                            // rethrow a stored exception into the catch below.
                            done.waitForFinished();
                            _status = Status::done;
                            emit changed();
                        } catch (...) {
                            fail(std::current_exception());
                        }
                    }));
}

void DeriveKeysState::fail(const std::exception_ptr& error)
{
    // The app:: is needed, as the member of the same name would hide the free function.
    _errorText = app::errorText(error);
    _errorType = errorTypeName(error);
    // Rethrown only to learn its type: a key store write failure sets the flag that picks the
    // sheet's message.
    try {
        std::rethrow_exception(error);
    } catch (const KeyStoreWriteException&) {
        _storeFailure = true;
    } catch (...) {
    }
    qDebug().noquote() << kDeriveKeysFailedLine.toString() + _errorText + QLatin1Char('\n') + _errorType;
    _status = Status::failed;
    emit changed();
}

QString DeriveKeysState::details() const
{
    return _errorText + QStringLiteral("\n\n") + _errorType;
}

// -- PIN set-up

bool PinChoice::setLength(int length)
{
    // Refused once a first PIN is held, so the length cannot change between the two entries; 4 and
    // 8 are both allowed.
    if (_first || length < 4 || length > 8) {
        return false;
    }
    _length = length;
    return true;
}

// The first PIN is kept until a second is compared with it. A mismatch forgets it, so entry starts
// over: 1234 then 1235 gives mismatch, and 1235 once more counts as a new first. After a match it
// stays, which also keeps the length fixed.
PinChoice::Entry PinChoice::enter(const base::SecretBytes& pin)
{
    if (!_first) {
        _first = pin;
        return Entry::first;
    }
    const bool same = *_first == pin;
    if (!same) {
        _first.reset();
        return Entry::mismatch;
    }
    return Entry::matched;
}

// -- Security set-up

QList<std::int64_t> wipeThresholdChoices()
{
    return {0, 3, 5, 7};
}

QList<std::int64_t> relockChoices()
{
    return {0, 30, 60, 300, 600, -1};
}

QString wipeThresholdLabel(std::int64_t value, const AppLocalizations& texts)
{
    return value <= 0 ? texts.off() : texts.pinWipeAttempts(value);
}

QString relockLabel(std::int64_t seconds, const AppLocalizations& texts)
{
    if (seconds < 0) {
        return texts.relockNever();
    }
    switch (seconds) {
    case 0:
        return texts.relockAlways();
    case 30:
        return texts.relockAfter30s();
    case 300:
        return texts.relockAfter5m();
    case 600:
        return texts.relockAfter10m();
    // 60 seconds lands here, as does a stored value that is not among the choices, say 45. A new
    // choice needs its own case.
    default:
        return texts.relockAfter1m();
    }
}

SecurityChoices::SecurityChoices(AppFlags& flags)
    : _flags(flags), _wipe(flags.pinWipeThreshold()), _relock(flags.relockSeconds())
{}

void SecurityChoices::chooseWipeThreshold(std::int64_t value)
{
    if (value == _wipe) {
        return;
    }
    _wipe = value;
    _flags.setPinWipeThreshold(value);
    // Failures counted under the old threshold do not carry over: going from 7 to 3 after 4 wrong
    // tries starts again at 0.
    _flags.setPinFailedCount(0);
}

void SecurityChoices::chooseRelockSeconds(std::int64_t value)
{
    if (value == _relock) {
        return;
    }
    _relock = value;
    _flags.setRelockSeconds(value);
}

void SecurityChoices::finish()
{
    _flags.setParluneOfferEligible();
}

} // namespace app
