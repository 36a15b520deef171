#pragma once

#include "mosswick/src/icons.h"

#include <QString>
#include <QWidget>

namespace mosswick {

inline constexpr double kDropHintSurfaceAlpha = 0.82;
inline constexpr int kDropHintIconSize = 56;

// The hint laid over a drop target while files are dragged over it: the surface
// at 82 % with the icon and the text centred. It takes no pointer, drag or drop
// event: everything reaches the widget beneath. It follows its parent's size.
class FileDropHintOverlay final : public QWidget
{
    Q_OBJECT

public:
    explicit FileDropHintOverlay(const QString& text, QWidget* parent = nullptr);
    [[nodiscard]] const QString& text() const { return _text; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void followParent();

    QString _text;
};

namespace icons {
// The Material file_download_outlined icon.
[[nodiscard]] const Icon& fileDownloadOutlined();
} // namespace icons

} // namespace mosswick
