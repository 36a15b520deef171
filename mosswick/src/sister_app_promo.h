#pragma once

#include <QFuture>
#include <QList>
#include <QLocale>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace mosswick {

class SettingsListRow;

// The maker's products, in their order.
enum class SisterApp
{
    typomend,
    parluneChat,
    quillvane,
    framlet,
};

// "typomend", "parlune_chat", "quillvane", "framlet".
[[nodiscard]] QString sisterAppLogoStem(SisterApp app);
// The product's web site, a build setting.
[[nodiscard]] QString sisterAppWebAddress(SisterApp app);
// The product's logo, ":/mosswick/assets/logos/<stem>.png".
[[nodiscard]] QString sisterAppLogoPath(SisterApp app);

// The pitches and the title in languages of their own, independent of the catalogue.
class SisterAppPromo final
{
public:
    SisterAppPromo() = delete;
    // The product's one-line pitch for the language code; English for a code without a row.
    [[nodiscard]] static QString promoSubtitleFor(SisterApp app, const QString& languageCode);
    // The 18 codes with texts of their own.
    [[nodiscard]] static QStringList languageCodes();
};

// "Our apps" in the language of the code; English for a code without a row.
[[nodiscard]] QString ourAppsTitleFor(const QString& languageCode);
[[nodiscard]] QString ourAppsTitle(const QLocale& locale);

struct AppPromoTab
{
    SisterApp app;
    QString name;
    QString subtitle;
    // None: the row is inert.
    std::function<void()> onTap;
};

inline constexpr int kPromoLogoSize = 28;
inline constexpr int kPromoLogoStep = 21;

// The logos overlapping like a small pile, the later ones on top; empty (0 × 0) without apps.
class AppLogoPile final : public QWidget
{
    Q_OBJECT

public:
    explicit AppLogoPile(std::vector<SisterApp> apps, int logoSize = kPromoLogoSize, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<SisterApp> _apps;
    int _logoSize;
};

// One product: its logo, name and pitch; a chevron only when it has an action.
class AppPromoRow final : public QWidget
{
    Q_OBJECT

public:
    AppPromoRow(SisterApp app, const QString& name, const QString& subtitle, std::function<void()> onTap,
                int subtitleMaxLines = 3, QWidget* parent = nullptr);
    [[nodiscard]] SettingsListRow* row() const { return _row; }

private:
    SettingsListRow* _row;
};

// The settings row "Our apps" with the pile of logos; a tap opens the promotion sheet.
class AppPromoLauncherRow final : public QWidget
{
    Q_OBJECT

public:
    AppPromoLauncherRow(const QString& title, QList<AppPromoTab> tabs, int subtitleMaxLines = 3,
                        QWidget* parent = nullptr);
    [[nodiscard]] SettingsListRow* row() const { return _row; }
    [[nodiscard]] AppLogoPile* pile() const { return _pile; }

private:
    SettingsListRow* _row;
    AppLogoPile* _pile;
};

// One row per product under a header with its close button. A tap closes the
// sheet first, then runs the tab's action. Completes when the sheet has closed.
QFuture<void> showAppPromoSheet(QWidget* context, const QList<AppPromoTab>& tabs, const QString& title,
                                int subtitleMaxLines = 3);

} // namespace mosswick
