#pragma once

#include "app/ui/onboarding/onboarding_flow.h"
#include "app/ui/onboarding/onboarding_state.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class QTextLayout;

namespace app {

namespace detail {

// The agreement sentence as plain text and links, wrapped and centred; each link
// has a tap area of its own (a button named after its label) padded 4 across and
// 8 up and down.
class PrivacyAgreementText final : public QWidget
{
    Q_OBJECT

public:
    PrivacyAgreementText(QList<AgreementSpan> spans, std::function<void(const QString& url)> onLink,
                         QWidget* parent = nullptr);
    ~PrivacyAgreementText() override;

    [[nodiscard]] const QList<AgreementSpan>& spans() const { return _spans; }
    // The tap areas, in the order of the sentence.
    [[nodiscard]] const QList<QAbstractButton*>& links() const { return _links; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] std::unique_ptr<QTextLayout> layOut(double width, double* height) const;
    void placeLinks();

    QList<AgreementSpan> _spans;
    QList<QAbstractButton*> _links;
};

} // namespace detail

// The first screen of a profile without an identity: the product's name and
// logo, the agreement, and the two ways in (an existing phrase, a new one).
class WelcomeScreen final : public OnboardingPage
{
    Q_OBJECT

public:
    explicit WelcomeScreen(OnboardingServices services, QWidget* parent = nullptr);

    [[nodiscard]] detail::PrivacyAgreementText* agreement() const { return _agreement; }

protected:
    QWidget* build() override;

private:
    OnboardingServices _s;
    detail::PrivacyAgreementText* _agreement = nullptr;
};

} // namespace app
