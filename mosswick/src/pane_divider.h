#pragma once

#include <QObject>
#include <QWidget>

namespace mosswick {

// Bounds of the list pane beside a detail pane.
inline constexpr double kPaneListDefaultWidth = 320;
inline constexpr double kPaneListMinWidth = 260;
inline constexpr double kPaneListMaxWidth = 500;
inline constexpr double kPaneDetailMinWidth = 320;
inline constexpr double kPaneDividerWidth = 7;
inline constexpr const char* kPaneListWidthKey = "pane_list_width";

// The divider's maximum for an available width: W − 320 − 7, clamped to 260..500.
[[nodiscard]] double paneDividerMax(double availableWidth);
// The list pane's width for the remembered value under that maximum.
[[nodiscard]] double paneListWidthFor(double value, double dividerMax);
// The remembered value after a drag by `delta` (towards the detail pane is positive).
[[nodiscard]] double paneWidthAfterDrag(double value, double delta, double dividerMax);

// The remembered width of the list pane, one value for the process and every
// profile, kept in the preference store under "pane_list_width".
class PaneListWidth final : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] static PaneListWidth& instance();
    [[nodiscard]] double value() const { return _value; }
    void setValue(double value);
    // Reads the stored width once per run (clamped to 260..500); later calls do nothing.
    void load();
    // Writes the current width.
    void save();
    // Tests start a fresh run.
    void resetForTesting();

signals:
    void valueChanged(double value);

private:
    PaneListWidth() = default;
    double _value = kPaneListDefaultWidth;
    bool _loaded = false;
};

// The draggable 7-wide line between a list pane and a detail pane.
class PaneDragDivider final : public QWidget
{
    Q_OBJECT

public:
    explicit PaneDragDivider(double maxWidth, QWidget* parent = nullptr);
    void setMaxWidth(double maxWidth) { _max = maxWidth; }
    [[nodiscard]] double maxWidth() const { return _max; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double _max;
    bool _dragging = false;
    double _lastX = 0;
};

// A list pane, the divider and a detail pane, laid out by the divider's rules.
class ListDetailPanes final : public QWidget
{
    Q_OBJECT

public:
    ListDetailPanes(QWidget* list, QWidget* detail, QWidget* parent = nullptr);
    [[nodiscard]] PaneDragDivider* divider() const { return _divider; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    QWidget* _list;
    QWidget* _detail;
    PaneDragDivider* _divider;
};

} // namespace mosswick
