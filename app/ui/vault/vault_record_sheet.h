#pragma once

#include "app/ui/vault/vault_record_sheet_state.h"

#include "base/errors.h"
#include "mosswick/src/app_bar_fields.h"

#include <QFuture>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace mosswick {
class FormErrorSink;
class Icon;
class TextFieldController;
} // namespace mosswick

namespace app {

class ComposerFormatToolbar;

QV_DECLARE_ERROR(MissingVaultEditorServicesError, base::Error)

// What the record editor takes of the application, installed on each window (the
// root does it beside its screen services; tests over fakes).
class VaultEditorServices final : public QObject
{
    Q_OBJECT

public:
    // An editor of a checklist's or a link list's items over the field's text, which
    // it reads and writes back.
    using ListEditorFactory =
        std::function<QWidget*(VaultFieldInput input, mosswick::TextFieldController& text, QWidget* context)>;

    VaultEditorServices(QWidget* window, VaultStore& store, ShortcutOwners& saveShortcuts, const base::Clock& clock);

    [[nodiscard]] static VaultEditorServices* find(const QWidget* context);
    // Throws MissingVaultEditorServicesError when the window has none.
    [[nodiscard]] static VaultEditorServices& of(const QWidget* context);

    [[nodiscard]] VaultStore& store() const noexcept { return _store; }
    [[nodiscard]] ShortcutOwners& saveShortcuts() const noexcept { return _saveShortcuts; }
    [[nodiscard]] const base::Clock& clock() const noexcept { return _clock; }

    // The list editors; unset, the items are edited as their text.
    ListEditorFactory listEditor;

private:
    VaultStore& _store;
    ShortcutOwners& _saveShortcuts;
    const base::Clock& _clock;
};

struct VaultRecordSheetOptions
{
    std::optional<VaultRecord> existing;
    // The folder of a new record; none: the root.
    std::optional<QString> folderId;
    // The values a new record starts with.
    VaultFieldMap initialFields;
};

// Opens the editor of a new record of `kind`, or of `options.existing`: a sheet for
// the kinds edited field by field, a full page for notes and lists (a centred dialog
// for lists on a wide window). Gives the saved record's id, or none when it closes
// without saving.
QFuture<std::optional<QString>> showVaultRecordSheet(QWidget* context, const QString& kind,
                                                     VaultRecordSheetOptions options = {});
// The editor of a stored record.
QFuture<std::optional<QString>> showVaultRecordEditor(QWidget* context, const VaultRecord& record);

// The answer of the custom field sheet, or none when the name is blank.
[[nodiscard]] std::optional<VaultCustomFieldEdit> vaultCustomFieldSubmit(const QString& name,
                                                                         VaultCustomFieldType type);
// Asks for a custom field's name and type (a new field when `options` is none);
// none when dismissed.
QFuture<std::optional<VaultCustomFieldEdit>> showVaultCustomFieldSheet(QWidget* context,
                                                                       const std::optional<VaultFieldOptions>& options);

// The record editor: a view over VaultRecordSheetState.
class VaultRecordSheet final : public QWidget
{
    Q_OBJECT

public:
    VaultRecordSheet(VaultEditorServices& services, VaultRecordSheetState::Inputs inputs,
                     std::shared_ptr<const VaultDateFormat> dates, bool fullPage, QWidget* parent = nullptr);
    ~VaultRecordSheet() override;

    [[nodiscard]] VaultRecordSheetState& state() const { return *_state; }
    [[nodiscard]] bool isFullPage() const { return _fullPage; }
    // The editor widget of a field (a line edit, a text box, a date or select field), or null.
    [[nodiscard]] QWidget* editorOf(const QString& key) const;
    [[nodiscard]] QLineEdit* titleEdit() const { return _titleEdit; }
    // The format toolbar of a markdown field while it shows, else null.
    [[nodiscard]] ComposerFormatToolbar* formatToolbar() const;
    // Asks "Save changes?" when a changed full page is left; true when it may go at once.
    bool requestLeave();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row
    {
        QPointer<QWidget> widget;
        mosswick::FormErrorSink* sink = nullptr;
        QPointer<mosswick::TextFieldController> controller;
        QPointer<QWidget> editor;
    };

    void build();
    void onStateChanged();
    [[nodiscard]] QString shapeSignature() const;
    void rebuildRows();
    void updateMarks();
    [[nodiscard]] QWidget* fieldRow(const VaultFieldSpec& field, Row& row);
    [[nodiscard]] QWidget* textRow(const VaultFieldSpec& field, Row& row);
    [[nodiscard]] QWidget* listRow(const VaultFieldSpec& field, Row& row);
    [[nodiscard]] QWidget* actionRow(const QString& text, const mosswick::Icon& icon, const QString& name,
                                     std::function<void()> onTap);
    void bindText(const QString& key, mosswick::TextFieldController* controller, QWidget* editor);
    [[nodiscard]] std::optional<QString> errorFor(const VaultFieldSpec& field) const;
    [[nodiscard]] std::optional<QString> hintFor(const VaultFieldSpec& field) const;
    void onFieldReplaced(const QString& key);
    void onFocusRequested(const QString& key);
    void editCustomField(const std::optional<QString>& key);
    void syncMarkdownToolbar(const QString& key);
    void placeToolbar();
    void focusInitially();
    void closeWith(const std::optional<QString>& recordId);

    VaultRecordSheetState* _state;
    bool _fullPage;
    QVBoxLayout* _rowsLayout = nullptr;
    QWidget* _rowsHost = nullptr;
    QPointer<QLineEdit> _titleEdit;
    QPointer<mosswick::AppBarTitleField> _barTitle;
    VaultEditorServices::ListEditorFactory _listEditor;
    mosswick::FormErrorSink* _titleSink = nullptr;
    QHash<QString, Row> _rows;
    QList<QPointer<QWidget>> _rowWidgets;
    QString _shape;
    QPointer<ComposerFormatToolbar> _toolbar;
    QString _toolbarKey;
    bool _applying = false;
    bool _shownOnce = false;
    bool _asking = false;
};

} // namespace app
