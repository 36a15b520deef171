#pragma once

#include <QColor>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace mosswick {

inline constexpr QRgb kResultItemCheckColor = 0xFF2FA84F;
inline constexpr double kResultItemCheckSize = 24;
inline constexpr double kResultItemAvatarSize = 36;

// Confirms a finished operation by showing the item it touched as one row with a
// green check, under the title, with one close button. Completes once it has closed.
QFuture<void> showResultItemSheet(QWidget* context, QColor color, const QString& closeLabel,
                                  const QStringList& candidates, const std::optional<QString>& subtitle,
                                  const QString& name, const QString& title);

// The page of a window whose only content is the result sheet: empty and
// transparent, it opens the sheet after its first frame (if it is still shown)
// and calls onDone once the sheet has closed, however it closed.
class ResultItemSheetHost final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString title;
        QString closeLabel;
        QString name;
        std::optional<QString> subtitle;
        QStringList candidates;
        QColor color;
        std::function<void()> onDone;
    };

    explicit ResultItemSheetHost(Options options, QWidget* parent = nullptr);
    [[nodiscard]] bool hasOpened() const { return _opened; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void open();

    Options _o;
    bool _scheduled = false;
    bool _opened = false;
};

} // namespace mosswick
