#pragma once

#include "mosswick/src/markdown/markdown_l10n.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace app {

// One construct of the dialect: its title and its source.
struct FormatExample
{
    QString title;
    QString source;
};

// The help screen's examples in their order, built from the texts.
[[nodiscard]] QList<FormatExample> formatExamples(const mosswick::MarkdownComposerL10n& l10n);

// The formatting help: every construct of the dialect as source next to its rendering.
class MarkdownHelpScreen final : public QWidget
{
    Q_OBJECT

public:
    explicit MarkdownHelpScreen(const mosswick::MarkdownComposerL10n& l10n, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();

    mosswick::MarkdownComposerL10n _l10n;
    bool _built = false;
};

} // namespace app
