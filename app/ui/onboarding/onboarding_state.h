#pragma once

#include "app/ui/secret_clipboard.h"
#include "base/clock.h"
#include "base/secret_bytes.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>

class QClipboard;

// The widget-free state of the onboarding screens: the agreement's links, the
// seed clipboard, the verification and import checks, the key derivation, the
// PIN choice and the security choices. Phrases are held as wiping bytes; the
// views get display copies.
namespace app {

class AppFlags;
class AppLocalizations;
class ClipboardScan;

// -- The agreement text

struct AgreementLink
{
    QString label;
    QString url;
};

// One piece of the agreement sentence: plain text when `url` is empty.
struct AgreementSpan
{
    QString text;
    QString url;
    friend bool operator==(const AgreementSpan&, const AgreementSpan&) = default;
};

// The sentence cut into plain text and links, the links in the order their
// labels first appear; a link whose label is missing is left out.
[[nodiscard]] QList<AgreementSpan> agreementSpans(const QString& sentence, QList<AgreementLink> links);
// The terms and privacy links of the product's site with their catalogue labels.
[[nodiscard]] QList<AgreementLink> agreementLinks(const AppLocalizations& texts);
[[nodiscard]] QString productSiteUrl(QStringView path);

// -- The seed clipboard

inline constexpr QStringView kSeedClipboardPrefix = u"[SeedClipboard] ";
inline constexpr std::chrono::milliseconds kSeedClipboardWipe = kSecretClipboardWipe;

// A copied phrase, taken off the clipboard after a minute unless the user copied
// something else meanwhile. One per engine, on the kit's timers.
class SeedClipboard final
{
public:
    SeedClipboard(base::TimerService& timers, ClipboardScan& scan);
    ~SeedClipboard();

    // Puts the numbered phrase on the clipboard (marked secret for clipboard
    // managers) and arms the wipe.
    void copy(const base::SecretBytes& phrase);
    // Wipes now when the clipboard still holds the copied phrase.
    void wipeIfPending() { _clipboard.wipeIfPending(); }
    [[nodiscard]] bool pending() const noexcept { return _clipboard.pending(); }

private:
    SecretClipboard _clipboard;
};

// The words of a phrase held as one text (the words joined by single spaces).
[[nodiscard]] base::SecretBytes phraseBytes(const QStringList& words);
[[nodiscard]] QStringList phraseWords(const base::SecretBytes& phrase);

// -- Seed creation

// The creation screen's phrase, made once for the screen's whole life, and the
// user's acknowledgement that it is written down.
class SeedCreateState final : public QObject
{
    Q_OBJECT

public:
    // A new phrase from the generator.
    explicit SeedCreateState(QObject* parent = nullptr);
    SeedCreateState(base::SecretBytes phrase, QObject* parent = nullptr);

    [[nodiscard]] const base::SecretBytes& phrase() const noexcept { return _phrase; }
    [[nodiscard]] bool acknowledged() const noexcept { return _acknowledged; }
    void setAcknowledged(bool on);

signals:
    void acknowledgedChanged(bool on);

private:
    base::SecretBytes _phrase;
    bool _acknowledged = false;
};

// -- Verification

// Two distinct positions of n words, ascending, every pair equally likely.
template <typename Generator> [[nodiscard]] std::pair<int, int> pickPositions(int n, Generator& generator)
{
    const int a = std::uniform_int_distribution<int>(0, n - 1)(generator);
    int b = std::uniform_int_distribution<int>(0, n - 2)(generator);
    if (b >= a) {
        ++b;
    }
    return a < b ? std::pair{a, b} : std::pair{b, a};
}

enum class AnswerMark
{
    none,
    missing,
    wrong,
};

// How a typed answer compares with the phrase's word at `position`.
[[nodiscard]] AnswerMark checkAnswer(const base::SecretBytes& phrase, int position, const QString& answer);

// The verification screen's two asked words, their marks and the busy flag.
class SeedVerifyState final : public QObject
{
    Q_OBJECT

public:
    SeedVerifyState(base::SecretBytes phrase, std::pair<int, int> positions, QObject* parent = nullptr);

    [[nodiscard]] const base::SecretBytes& phrase() const noexcept { return _phrase; }
    [[nodiscard]] int position(int field) const { return field == 0 ? _positions.first : _positions.second; }
    [[nodiscard]] AnswerMark mark(int field) const { return _marks.at(field); }
    // Marks both answers; the first field with a mark, or nothing when both are right.
    std::optional<int> check(const QStringList& answers);
    // Typing in a field takes its mark away.
    void clearMark(int field);
    [[nodiscard]] bool busy() const noexcept { return _busy; }
    void setBusy(bool busy);

signals:
    void marksChanged();
    void busyChanged(bool busy);

private:
    base::SecretBytes _phrase;
    std::pair<int, int> _positions;
    QList<AnswerMark> _marks{AnswerMark::none, AnswerMark::none};
    bool _busy = false;
};

// -- Import

enum class PhraseProblem
{
    none,
    wordCount,
    unknownWords,
    checksum,
};

struct PhraseCheck
{
    PhraseProblem problem = PhraseProblem::none;
    int wordCount = 0;
    QStringList unknownWords;
    // The normalised phrase, only when it is usable.
    std::optional<base::SecretBytes> phrase;
};

[[nodiscard]] PhraseCheck checkPhrase(const QString& text);
// What the paste button puts into the field: the normalised words, or the
// trimmed text when normalising leaves none.
[[nodiscard]] QString pastedPhraseText(const QString& clipboardText);
// The error under the field, empty for none.
[[nodiscard]] QString phraseErrorText(const PhraseCheck& check, const AppLocalizations& texts);

// -- Key derivation

inline constexpr QStringView kDeriveKeysFailedLine = u"[DeriveKeys] identity creation failed: ";

// The derivation run of the key-derivation sheet: working, then done or failed;
// a retry runs again from the start.
class DeriveKeysState final : public QObject
{
    Q_OBJECT

public:
    using Create = std::function<QFuture<void>(const base::SecretBytes& phrase)>;
    enum class Status
    {
        working,
        done,
        failed,
    };

    DeriveKeysState(base::SecretBytes phrase, Create create, QObject* parent = nullptr);

    void run();
    [[nodiscard]] Status status() const noexcept { return _status; }
    [[nodiscard]] bool storeFailure() const noexcept { return _storeFailure; }
    // The failure's text and its type, never more.
    [[nodiscard]] const QString& errorText() const noexcept { return _errorText; }
    [[nodiscard]] const QString& errorType() const noexcept { return _errorType; }
    // What "copy" puts on the clipboard: the text, an empty line, the type.
    [[nodiscard]] QString details() const;

signals:
    void changed();

private:
    void fail(const std::exception_ptr& error);

    base::SecretBytes _phrase;
    Create _create;
    Status _status = Status::working;
    bool _storeFailure = false;
    QString _errorText;
    QString _errorType;
};

// -- PIN set-up

class PinChoice final
{
public:
    enum class Entry
    {
        first,
        mismatch,
        matched,
    };

    [[nodiscard]] int length() const noexcept { return _length; }
    [[nodiscard]] bool repeating() const noexcept { return _first.has_value(); }
    // Only before the first entry; false when refused.
    bool setLength(int length);
    Entry enter(const base::SecretBytes& pin);

private:
    int _length = 4;
    std::optional<base::SecretBytes> _first;
};

// -- Security set-up

[[nodiscard]] QList<std::int64_t> wipeThresholdChoices();
[[nodiscard]] QList<std::int64_t> relockChoices();
[[nodiscard]] QString wipeThresholdLabel(std::int64_t value, const AppLocalizations& texts);
[[nodiscard]] QString relockLabel(std::int64_t seconds, const AppLocalizations& texts);

// The security screen's two choices over the current profile's flags.
class SecurityChoices final
{
public:
    explicit SecurityChoices(AppFlags& flags);

    [[nodiscard]] std::int64_t wipeThreshold() const noexcept { return _wipe; }
    [[nodiscard]] std::int64_t relockSeconds() const noexcept { return _relock; }
    // A different value is stored (the wipe threshold also resets the failed count).
    void chooseWipeThreshold(std::int64_t value);
    void chooseRelockSeconds(std::int64_t value);
    void finish();

private:
    AppFlags& _flags;
    std::int64_t _wipe;
    std::int64_t _relock;
};

} // namespace app
