#pragma once

#include "mosswick/src/input_decoration.h"
#include "mosswick/src/theme.h"

#include <QList>
#include <QMargins>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace mosswick {

class DecoratedField;

// Geometry of the bar fields.
inline constexpr QMargins kTitleFieldPadding{8, 0, 8, 0};
inline constexpr QMargins kTitleFieldContentPadding{0, 6, 0, 6};
inline constexpr double kTitleFieldTopRadius = 4;
inline constexpr QMargins kSearchFieldPadding{0, 8, 12, 8};
inline constexpr QMargins kSearchFieldContentPadding{12, 8, 12, 8};
inline constexpr double kSearchFieldRadius = 24;
inline constexpr QSize kSearchFieldIconBox{40, 40};
// Material amberAccent at alpha 0.5 behind each match.
inline constexpr QRgb kSearchHighlightColor = 0x80FFD740;

// An editable title standing in a screen or sheet bar: titleLarge, centred, on an
// underline. A missing title is marked by `hasError` (the hint turns red).
class AppBarTitleField final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString hint;
        bool autofocus = false;
        bool hasError = false;
        std::function<void(const QString&)> onChanged;
        std::function<void(const QString&)> onSubmitted;
        QMargins padding = kTitleFieldPadding;
        Qt::Alignment textAlign = Qt::AlignHCenter;
    };

    explicit AppBarTitleField(Options options, QWidget* parent = nullptr);
    void setHasError(bool hasError);
    [[nodiscard]] bool hasError() const { return _o.hasError; }
    [[nodiscard]] QLineEdit* lineEdit() const { return _edit; }
    [[nodiscard]] DecoratedField* field() const { return _field; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyStyle();

    Options _o;
    QLineEdit* _edit;
    DecoratedField* _field;
    bool _focusedOnce = false;
};

// The decoration of the search box: the search icon before, 24 radius, dense,
// 40 × 40 icon boxes.
[[nodiscard]] InputDecoration appSearchFieldDecoration(const QWidget* context, const QString& hint);
// A search box over `edit` with the clear button, shown while there is text, that
// empties the field and then calls `onClear`. `clearLabel` names the button for
// assistive technology.
[[nodiscard]] DecoratedField* appSearchField(QLineEdit* edit, const QString& hint, const QString& clearLabel = {},
                                             std::function<void()> onClear = {});

// The search box of screen bars. Callers follow lineEdit()'s textChanged for the query.
class AppBarSearchField final : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        QString hint;
        bool autofocus = true;
        QMargins padding = kSearchFieldPadding;
        // The accessible name of the clear button.
        QString clearLabel;
    };

    explicit AppBarSearchField(Options options, QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit* lineEdit() const { return _edit; }
    [[nodiscard]] DecoratedField* field() const { return _field; }
    // The clear button, present while the field holds text.
    [[nodiscard]] QWidget* clearButton() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Options _o;
    QLineEdit* _edit;
    DecoratedField* _field;
    bool _focusedOnce = false;
};

// One stretch of a text, marked or not.
struct HighlightPiece
{
    qsizetype start = 0;
    qsizetype length = 0;
    bool highlighted = false;
    friend bool operator==(const HighlightPiece&, const HighlightPiece&) = default;
};

// The stretches of `text` with every case-blind match of the trimmed query marked.
// A blank query marks nothing; so does a text or query whose lower-case form
// changes length, where positions could not be mapped back.
[[nodiscard]] QList<HighlightPiece> highlightPieces(const QString& text, const QString& query);

// Text with its search matches on an amber background, cut with an ellipsis after maxLines.
class HighlightedText final : public QWidget
{
    Q_OBJECT

public:
    HighlightedText(QString text, QString query, std::function<TextStyle(const QWidget*)> style, int maxLines = 1,
                    QWidget* parent = nullptr);
    [[nodiscard]] const QList<HighlightPiece>& pieces() const { return _pieces; }
    [[nodiscard]] const QString& text() const { return _text; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QFont font() const;
    [[nodiscard]] int lineCount(int width) const;

    QString _text;
    QList<HighlightPiece> _pieces;
    std::function<TextStyle(const QWidget*)> _style;
    int _maxLines;
};

[[nodiscard]] HighlightedText* buildHighlightedText(const QString& text, const QString& query,
                                                    std::function<TextStyle(const QWidget*)> style, int maxLines = 1);

} // namespace mosswick
