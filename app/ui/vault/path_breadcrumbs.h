#pragma once

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

namespace app {

inline constexpr QRgb kBreadcrumbLinkColor = 0xFF326AFB;

// The separator between two crumbs in the given reading direction.
[[nodiscard]] QString breadcrumbSeparator(Qt::LayoutDirection direction);

// One line of the path from the vault's root to the open folder: every step but the
// last is a link that jumps back to it; a line too long ends with an ellipsis.
class PathBreadcrumbs final : public QWidget
{
    Q_OBJECT

public:
    PathBreadcrumbs(QStringList labels, std::function<void(int index)> onJump, QWidget* parent = nullptr);

    [[nodiscard]] const QStringList& labels() const noexcept { return _labels; }
    // The line as read: the labels joined by the separators.
    [[nodiscard]] QString text() const;
    // Taps the label at `index` (what a click on it does).
    void activate(int index);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Piece
    {
        QString text;
        int index; // the label's index for a link; -1 for a separator or the last label
        QRect rect;
    };
    [[nodiscard]] std::vector<Piece> layoutPieces() const;
    [[nodiscard]] int linkAt(const QPoint& pos) const;

    QStringList _labels;
    std::function<void(int)> _onJump;
};

} // namespace app
