#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>
#include <variant>

// The four-page introduction to how the application is used.
namespace app {

class AppLocalizations;

inline constexpr int kAppIntroLastPage = 3;

// A part of a text with "**" markup: bold or plain.
struct BoldSpan
{
    QString text;
    bool bold = false;
};
// Split at every "**": with three parts or more the odd ones are bold (empty parts
// dropped); otherwise the whole text is plain, the markers included.
[[nodiscard]] QList<BoldSpan> boldMarkupSpans(const QString& text);

// A step line's parts: texts and the indexes of the icons that replace its
// "[icon]" markers in order. Markers beyond the icons stay text; icons beyond the
// markers are dropped.
using StepLinePart = std::variant<QString, int>;
[[nodiscard]] QList<StepLinePart> stepLineParts(const QString& text, int iconCount);

// Where the introduction stands: the pages move only forward, and a close
// attempt before the last page asks once. UI thread only.
class AppIntroState final : public QObject
{
    Q_OBJECT

public:
    enum class CloseStep
    {
        close,
        closeQuestion,
        askQuestion,
    };

    explicit AppIntroState(int firstPage, QObject* parent = nullptr);

    [[nodiscard]] int firstPage() const noexcept { return _firstPage; }
    [[nodiscard]] int page() const noexcept { return _page; }
    [[nodiscard]] bool lastPage() const noexcept { return _page >= kAppIntroLastPage; }
    [[nodiscard]] bool questionOpen() const noexcept { return _questionOpen; }

    // Next, or Got it on the last page: true when the introduction closes.
    [[nodiscard]] bool primary();
    [[nodiscard]] CloseStep closeAttempt();
    void questionEnded() { _questionOpen = false; }

signals:
    void pageChanged();

private:
    int _firstPage;
    int _page;
    bool _questionOpen = false;
};

class AppIntroScreen final : public QWidget
{
    Q_OBJECT

public:
    AppIntroScreen(int firstPage, std::shared_ptr<const AppLocalizations> texts, QWidget* parent = nullptr);

    [[nodiscard]] AppIntroState& state() const { return *_state; }
    // What the Close button, a back request or a dismissing key do.
    void closeAttempt();
    void primary();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void close();

    AppIntroState* _state;
    std::shared_ptr<const AppLocalizations> _texts;
    QWidget* _page = nullptr;
    bool _routeGuarded = false;
};

// Opens the introduction on `firstStep` (0 to 3): a centred dialog on a wide
// window, a full page otherwise. Completes when it closes.
QFuture<void> showAppIntroSheet(QWidget* context, int firstStep = 0);

} // namespace app
