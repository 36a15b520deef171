#pragma once

// What the gallery's pages share: the variants every component is rendered in, a
// window staged for one of them, and saving what it shows.
#include "mosswick/src/color_scheme.h"
#include "mosswick/src/kit_context.h"

#include <QCoreApplication>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace mosswick::gallery {

struct Variant
{
    Brightness brightness;
    int width;
    Qt::LayoutDirection direction;
    [[nodiscard]] QString suffix() const
    {
        return QStringLiteral("%1-%2-%3")
            .arg(brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"))
            .arg(width)
            .arg(direction == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"));
    }
};

struct Stage
{
    std::unique_ptr<QWidget> window;
    KitContext* kit;
};

inline Stage stage(const Variant& v, int height)
{
    Stage s;
    s.window = std::make_unique<QWidget>();
    s.window->setLayoutDirection(v.direction);
    s.window->resize(v.width, height);
    s.kit = &KitContext::of(s.window.get());
    s.kit->setDisableAnimations(true);
    s.kit->theme().setBrightness(v.brightness, false);
    s.window->setAutoFillBackground(true);
    return s;
}

// A stage showing `page` over the whole window, shown and settled.
inline Stage stageWithPage(const Variant& v, QWidget* page, int height = 640)
{
    Stage s = stage(v, height);
    auto* layout = new QVBoxLayout(s.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    s.window->show();
    QCoreApplication::processEvents();
    return s;
}

inline bool save(QWidget* window, const QString& path)
{
    window->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Galleries kept in files of their own; each renders every variant and says whether all were saved.
bool renderAuthGallery(const QString& out);
bool renderUpdateGallery(const QString& out);

} // namespace mosswick::gallery
