#pragma once

#include "mosswick/src/app_form.h"
#include "mosswick/src/standard_sheets.h"
#include "mosswick/src/surface_painting.h"

#include <QDate>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace mosswick {

// Geometry of the choice fields and their grids.
inline constexpr int kDateBoxGap = 12;
inline constexpr int kDateBoxExtraWidth = 56;
inline constexpr QMargins kSelectBoxContentPadding{12, 12, 4, 12};
inline constexpr QSize kSelectBoxSuffixBox{32, 32};
inline constexpr double kSelectBoxRadius = 8;
inline constexpr int kChoiceGridGap = 8;
inline constexpr int kChoiceGridMaxHeight = 360;
inline constexpr double kChoiceCellRadius = 8;
inline constexpr double kChoiceCellSelectedAlpha = 0.12;
inline constexpr int kYearChoiceSpan = 120;

// The texts of a date field: hints and picker titles of its boxes, and the month names (January first).
struct AppDateFieldLabels
{
    QString day;
    QString month;
    QString year;
    QStringList monthNames;
};

// The three parts of a date being entered; each is unset until chosen.
struct DateParts
{
    std::optional<int> day;
    std::optional<int> month;
    std::optional<int> year;

    [[nodiscard]] static DateParts of(const QDate& date);
    // 31 while the month is unset; the month's last day in the year (2000, a leap year, while it is unset).
    [[nodiscard]] int daysInMonth() const;
    // A day beyond the month's last day becomes that day.
    void keepDayValid();
    [[nodiscard]] bool complete() const { return day && month && year; }
    // The date at local midnight when all three are set.
    [[nodiscard]] std::optional<QDate> date() const;

    enum class Picker
    {
        day,
        month,
        year,
    };
    // The picker a focus on the field opens: month after a day, year after both, else day.
    [[nodiscard]] Picker nextPicker() const;

    friend bool operator==(const DateParts&, const DateParts&) = default;
};

// The years a date field offers, newest first: this year down to 120 years ago.
[[nodiscard]] QList<int> yearChoices(int currentYear);

// The box the choice fields draw: a value (or a hint) on the kit's input surface
// with a down arrow at its end.
class AppSelectBox final : public TapTarget
{
    Q_OBJECT

public:
    AppSelectBox(std::optional<QString> value, QString hint, std::function<void()> onTap, bool hasError = false,
                 QWidget* parent = nullptr);
    void setValue(const std::optional<QString>& value);
    void setHint(const QString& hint);
    void setHasError(bool hasError);
    [[nodiscard]] bool hasError() const { return _hasError; }
    // The text the box shows now (the value, or the hint when there is none).
    [[nodiscard]] QString shownText() const;
    [[nodiscard]] bool showsHint() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> _value;
    QString _hint;
    bool _hasError;
};

// A focus wrapper skipped by Tab: when it gains the focus it gives it away and,
// when `shouldOpen` holds, opens what `onOpen` opens (once at a time).
class AppPickerFocus final : public QWidget
{
    Q_OBJECT

public:
    AppPickerFocus(std::function<QFuture<void>()> onOpen, std::function<bool()> shouldOpen, QWidget* child,
                   QWidget* parent = nullptr);
    [[nodiscard]] bool isOpening() const { return _opening; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    std::function<QFuture<void>()> _onOpen;
    std::function<bool()> _shouldOpen;
    bool _opening = false;
};

// A choice grid in a sheet: `columns` cells per row at a width-to-height ratio, the
// current value marked. Gives the chosen value, nothing when dismissed.
struct ChoiceGridCell
{
    int value = 0;
    QString text;
};
QFuture<std::optional<int>> showChoiceGrid(QWidget* context, const QString& title, const QList<ChoiceGridCell>& cells,
                                           int columns, double aspectRatio, std::optional<int> current);

// A date as three boxes (day, month, year), each opening a grid of choices; the day
// is kept valid for the month and year. Reports the date when all three are set,
// nothing otherwise.
class AppDateField final : public QWidget, public FormErrorSink
{
    Q_OBJECT

public:
    struct Options
    {
        std::optional<QString> label;
        std::optional<QDate> value;
        std::function<void(const std::optional<QDate>&)> onChanged;
        AppDateFieldLabels labels;
        std::optional<QString> errorText;
        QString requiredErrorText = QString::fromUtf16(kRequiredFieldMark);
    };

    explicit AppDateField(Options options, QWidget* parent = nullptr);

    // A different date replaces the parts; nothing leaves the parts entered so far.
    void setValue(const std::optional<QDate>& value);
    void setErrorText(const std::optional<QString>& error) override;
    [[nodiscard]] const DateParts& parts() const { return _parts; }
    [[nodiscard]] AppSelectBox* box(DateParts::Picker which) const;
    // The widget that takes the focus (a form's focus node).
    [[nodiscard]] AppPickerFocus* focusNode() const { return _focus; }
    // Opens the picker the parts call for next.
    QFuture<void> openNextPicker();
    QFuture<void> openPicker(DateParts::Picker which);

    // The fixed width of the day or year box: the wider of the label and a sample, plus 56.
    [[nodiscard]] int fixedBoxWidth(const QString& label, const QString& sample) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void choose(DateParts::Picker which, int value);
    void showParts();
    void updateWidths();

    Options _o;
    DateParts _parts;
    AppSelectBox* _day;
    AppSelectBox* _month;
    AppSelectBox* _year;
    AppPickerFocus* _focus;
    FormFieldFrame* _frame;
};

// A field that opens a single-choice sheet. Options carry their values as QVariant;
// create() keeps a typed interface.
class AppSelectField final : public QWidget, public FormErrorSink
{
    Q_OBJECT

public:
    struct Options
    {
        QString label; // empty: no label
        QList<detail::VariantChoice> options;
        QVariant value;
        std::function<void(const QVariant&)> onChanged;
        std::optional<QString> hint;
        std::optional<QString> errorText; // empty: no error
    };

    explicit AppSelectField(Options options, QWidget* parent = nullptr);

    template <class T>
    [[nodiscard]] static AppSelectField* create(const QString& label, const QList<ChoiceOption<T>>& options,
                                                std::optional<T> value, std::function<void(const T&)> onChanged,
                                                std::optional<QString> hint = std::nullopt,
                                                std::optional<QString> errorText = std::nullopt)
    {
        Options o;
        o.label = label;
        o.options = detail::toVariantChoices(options);
        o.value = value ? QVariant::fromValue(*value) : QVariant();
        o.onChanged = [onChanged = std::move(onChanged)](const QVariant& v) {
            if (onChanged) {
                onChanged(v.value<T>());
            }
        };
        o.hint = std::move(hint);
        o.errorText = std::move(errorText);
        return new AppSelectField(std::move(o));
    }

    void setValue(const QVariant& value);
    void setErrorText(const std::optional<QString>& error) override;
    [[nodiscard]] AppSelectBox* box() const { return _box; }
    // Opens the choice sheet; the chosen value reaches onChanged.
    QFuture<void> open();

private:
    [[nodiscard]] std::optional<QString> selectedTitle() const;

    Options _o;
    AppSelectBox* _box;
    FormFieldFrame* _frame;
};

} // namespace mosswick
