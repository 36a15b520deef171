#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace engine {

// The widget in which an engine shows the application's root. The program's
// window makes it its content.
class EngineView final : public QWidget
{
    Q_OBJECT

public:
    explicit EngineView(QSize size, QWidget* parent = nullptr);
    ~EngineView() override;

    // Takes `root` over; deletes the earlier root. nullptr empties the view.
    void setRoot(QWidget* root);
    [[nodiscard]] QWidget* root() const noexcept { return _root; }

private:
    QVBoxLayout* _layout;
    QPointer<QWidget> _root;
};

} // namespace engine
