/*
 * Shows one root widget at a time, filling the view, and passes keyboard focus to it through a
 * focus proxy.
 */
#include "engine/engine_view.h"

#include <QVBoxLayout>

namespace engine {

EngineView::EngineView(QSize size, QWidget* parent) : QWidget(parent), _layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("EngineView"));
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    setFocusPolicy(Qt::StrongFocus);
    resize(size);
}

EngineView::~EngineView()
{
    setRoot(nullptr);
}

void EngineView::setRoot(QWidget* root)
{
    // Without this check, setting the same root again would delete the widget about to be shown.
    if (_root == root) {
        return;
    }
    delete _root.data();
    _root = root;
    if (root) {
        _layout->addWidget(root);
        setFocusProxy(root);
        if (hasFocus()) {
            root->setFocus();
        }
    } else {
        setFocusProxy(nullptr);
    }
}

} // namespace engine
