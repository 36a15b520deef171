#pragma once

#include "app/ui/onboarding/onboarding_flow.h"
#include "app/ui/onboarding/onboarding_state.h"

#include "base/secret_bytes.h"

#include <QAbstractButton>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <utility>

class QLineEdit;

namespace mosswick {
class AppFormField;
class PrimaryButton;
class TextView;
} // namespace mosswick

namespace app {

// Puts the numbered phrase on the clipboard (marked secret for clipboard
// managers and seen for the clipboard scan), shows `phraseCopiedAutoWipe` and
// arms the minute's wipe.
QFuture<void> copySeedToClipboard(QWidget* context, const base::SecretBytes& phrase);
// Wipes the clipboard now when it still holds the copied phrase.
QFuture<void> wipeSeedClipboardIfPending(const QWidget* context);

namespace detail {

// A check box leading its wrapping text, the box in the application's blue.
class AcknowledgeRow final : public QAbstractButton
{
    Q_OBJECT

public:
    explicit AcknowledgeRow(const QString& text, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    mosswick::TextView* _text;
};

} // namespace detail

// The new phrase with copy and print; next once the user says it is written down.
class SeedCreateScreen final : public OnboardingPage
{
    Q_OBJECT

public:
    explicit SeedCreateScreen(OnboardingServices services, QWidget* parent = nullptr);
    ~SeedCreateScreen() override;

    [[nodiscard]] SeedCreateState& state() const { return *_state; }

protected:
    QWidget* build() override;

private:
    QFuture<void> next();

    OnboardingServices _s;
    SeedCreateState* _state;
    QPointer<EngineSeedClipboard> _seed;
    mosswick::PrimaryButton* _next = nullptr;
};

// Two words of the phrase typed back; then the keys are derived and stored.
class SeedVerifyScreen final : public OnboardingPage
{
    Q_OBJECT

public:
    SeedVerifyScreen(OnboardingServices services, base::SecretBytes phrase, QWidget* parent = nullptr);

    // Two distinct positions of n words, ascending, from the general-purpose generator.
    [[nodiscard]] static std::pair<int, int> pickPositions(int n);

    [[nodiscard]] SeedVerifyState& state() const { return *_state; }
    [[nodiscard]] QLineEdit* answerField(int field) const { return _edits.value(field); }

protected:
    QWidget* build() override;

private:
    void verify();
    void showMarks();

    OnboardingServices _s;
    SeedVerifyState* _state;
    QList<mosswick::AppFormField*> _fields;
    QList<QLineEdit*> _edits;
    mosswick::PrimaryButton* _action = nullptr;
};

} // namespace app
