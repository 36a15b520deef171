/*
 * Turns what the clipboard holds into vault records. A probe picks image, files or text; images
 * and files pass through a confirmation sheet before they are saved, while text is tried in turn
 * as a file path, an otpauth link, a passkey transfer and a list of links, and otherwise becomes a
 * note. The continuations that need the context widget hold it in a QPointer and test it after
 * each wait, since it can be destroyed meanwhile. The resulting future carries a record id, or
 * none when nothing was added. A pasted image is a temporary file: it is deleted here on cancel
 * and handed to saveVaultTempFiles on confirmation.
 */
#include "app/ui/vault/vault_paste.h"

#include "app/generated/app_localizations.h"
#include "app/generated/localizations_scope.h"
#include "app/models/file_names.h"
#include "app/services/passkey_transfer.h"
#include "app/services/vault_store.h"
#include "app/ui/file_task_sheet.h"
#include "app/ui/shared_sheets.h"
#include "app/ui/vault/vault_intake.h"
#include "app/ui/vault/vault_presenters.h"
#include "app/ui/vault/vault_record_sheet.h"
#include "app/ui/vault/vault_totp.h"
#include "app/utils/error_text.h"
#include "base/clock.h"
#include "base/futures.h"
#include "base/guarded_continuation.h"
#include "base/isolate_task.h"

#include "mosswick/src/app_form.h"
#include "mosswick/src/icons.h"
#include "mosswick/src/record_rows.h"
#include "mosswick/src/sheet_host.h"
#include "mosswick/src/text_view.h"
#include "mosswick/src/theme.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace app {

namespace {

// The green of the files listed in the paste sheet.
constexpr QRgb kPasteFileColor = 0xFF4CAF50;
constexpr int kPreviewMaxHeight = 200;
// The preview stands inside the sheet body's side margins.
constexpr int kPreviewInset = 16;
constexpr int kPreviewRadius = 12;

// ECMAScript's \s, which PCRE2's lacks parts of.
const QRegularExpression& whitespace()
{
    // Compiled on the first call and shared by later ones.
    static const QRegularExpression re(
        QStringLiteral("[\\t\\n\\v\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
                       "\\x{3000}\\x{FEFF}]"));
    return re;
}

QString baseNameOf(const QString& path)
{
    // The later of the two separators counts, so "a/b\c.txt" gives "c.txt". Without a separator
    // both searches give -1 and the path is returned whole.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// None for a folder or a missing file, which leaves the size line out instead of showing a zero.
std::optional<QString> sizeOf(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? std::optional<QString>(formatFileSize(info.size())) : std::nullopt;
}

// The picture drawn at most 200 high with rounded corners.
class PastePreview final : public QWidget
{
public:
    explicit PastePreview(const QString& path, QWidget* parent = nullptr) : QWidget(parent)
    {
        QImageReader reader(path);
        // Applies the orientation stored in the file, so the sizes computed below are those of the
        // upright picture. It has to be set before the read.
        reader.setAutoTransform(true);
        // A file that can't be decoded leaves a null image. The size and paint methods test for
        // that, and the preview then takes no height.
        _image = reader.read();
        setObjectName(QStringLiteral("vaultPastePreview"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        if (_image.isNull()) {
            return {0, 0};
        }
        const int h = std::min(kPreviewMaxHeight, _image.height());
        // An 800 x 400 picture gives h = 200 and a width of 800 * 200 / 400 + 32 = 432. The
        // product comes before the division, as integer division first would lose the ratio.
        return {_image.width() * h / std::max(1, _image.height()) + 2 * kPreviewInset, h};
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        if (_image.isNull() || _image.width() == 0) {
            return 0;
        }
        const int inner = std::max(0, width - 2 * kPreviewInset);
        // At width 332 the inner width is 300, so an 800 x 400 picture gets 300 * 400 / 800 = 150.
        // The picture's own height is among the limits so that a small picture isn't enlarged.
        return std::min({kPreviewMaxHeight, _image.height(), inner * _image.height() / _image.width()});
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (_image.isNull()) {
            return;
        }
        // Fitted again to the real widget size, which the layout may have made different from the
        // hints. In 332 x 150 the example picture is drawn 300 x 150 from x = 16.
        const QSize fitted =
            _image.size().scaled(QSize(std::max(0, width() - 2 * kPreviewInset), height()), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, 0), fitted);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(target, kPreviewRadius, kPreviewRadius);
        // The clip has to be set before drawing; it is what rounds the corners of the picture.
        p.setClipPath(clip);
        p.drawImage(target, _image);
    }

private:
    QImage _image;
};

// The size in the subtitle is read from the file while the row is built, so it is that of the
// moment the sheet opens.
QWidget* fileRow(const VaultDropItem& entry, bool divider)
{
    mosswick::RecordListItem::Options o;
    o.icon = vaultFileIcon(entry.name);
    o.iconColor = QColor::fromRgba(kPasteFileColor);
    o.title = entry.name;
    o.subtitle = sizeOf(entry.path);
    o.showDivider = divider;
    auto* row = new mosswick::RecordListItem(o);
    row->setObjectName(QStringLiteral("vaultPasteRow"));
    row->setAccessibleName(entry.name);
    return row;
}

// A file that is already gone is no error, and a failed removal isn't reported.
void deleteIfThere(const QString& path)
{
    if (QFile::exists(path)) {
        QFile::remove(path);
    }
}

} // namespace

// A clipboard can offer several forms of the same content, so the order decides: an image with one
// file and text beside it is pasted as an image.
std::optional<VaultPasteKind> vaultPasteTarget(const ClipboardProbe& probe)
{
    if (probe.hasImage) {
        return VaultPasteKind::image;
    }
    if (probe.fileCount > 0) {
        return VaultPasteKind::files;
    }
    if (probe.hasText) {
        return VaultPasteKind::text;
    }
    return std::nullopt;
}

// All or nothing: a single line that isn't a web address makes the result none, so that mixed text
// can become a note with nothing lost. Blank lines don't count: two addresses with an empty line
// between them give two items.
std::optional<QList<LinkItem>> vaultPasteLinks(const QString& text)
{
    QList<LinkItem> links;
    for (const QString& raw : text.split(u'\n')) {
        // Trimming also takes off the carriage return left by Windows line ends.
        const QString line = raw.trimmed();
        if (line.isEmpty()) {
            continue;
        }
        const QUrl url(line, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // A scheme alone isn't enough, the host must be there too. White space is tested on the
        // line itself, so an address followed by a word is refused.
        if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() ||
            line.contains(whitespace())) {
            return std::nullopt;
        }
        // Keeps the line as it was written, not the form QUrl would give it.
        links.append(LinkItem(line));
    }
    return links.isEmpty() ? std::nullopt : std::optional(links);
}

// Called from a worker by pasteText, so it must stay free of widgets and shared state.
std::optional<QString> vaultPastePathFromText(const QString& text)
{
    const QString path = text.trimmed();
    // One absolute POSIX path: no drive letter, no network path.
    if (path.isEmpty() || path.contains(u'\n') || !path.startsWith(u'/') || path.startsWith(QStringLiteral("//"))) {
        return std::nullopt;
    }
    // A folder or a path that doesn't exist gives none, and the text is then handled as text.
    return QFileInfo(path).isFile() ? std::optional(path) : std::nullopt;
}

QString vaultPastedImageName(const AppLocalizations& texts, const QString& tempPath, const QDateTime& now)
{
    const QString base = baseNameOf(tempPath);
    // Searched in the base name only, so a dot in a folder's name is not mistaken for the start of
    // an extension.
    const qsizetype dot = base.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : base.mid(dot);
    // On 5 March 2025 at 09:07 a temporary "x.png" gets the localized image name followed by "
    // 05.03.2025 09-07.png". The hyphen in the time avoids a colon, which Windows doesn't allow in
    // file names.
    return texts.vaultPasteImageName() + u' ' + now.toString(QStringLiteral("dd.MM.yyyy")) + u' ' +
           now.toString(QStringLiteral("HH-mm")) + ext;
}

VaultPasteName splitVaultPasteName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place starts no extension: ".profile" is all base. "a.tar.gz" splits into
    // "a.tar" and ".gz"; the extension keeps its dot, so joining both parts gives the name again.
    if (dot <= 0) {
        return {name, QString()};
    }
    return {name.left(dot), name.mid(dot)};
}

QList<VaultDropItem> vaultPasteSheetResult(const QList<VaultDropItem>& entries, bool preview,
                                           const VaultPasteName& name, const QString& typed)
{
    // A file list has no name field, so its entries return unchanged; an empty list must leave
    // here too, because first() below needs an entry.
    if (!preview || entries.isEmpty()) {
        return entries;
    }
    QString chosen = typed.trimmed();
    // With base "photo" and extension ".png", a typed " cat " gives "cat.png" and a blank field
    // gives "photo.png".
    if (chosen.isEmpty()) {
        chosen = name.base;
    }
    return {{chosen + name.ext, entries.first().path}};
}

QFuture<std::optional<QList<VaultDropItem>>> showVaultPasteSheet(QWidget* context, const QList<VaultDropItem>& entries,
                                                                 const std::optional<QString>& preview)
{
    using Result = std::optional<QList<VaultDropItem>>;
    const auto texts = l10n(context);
    const VaultPasteName name = splitVaultPasteName(preview && !entries.isEmpty() ? entries.first().name : QString());
    // The sheet itself answers only with a bool; the entries travel from the submit handler to the
    // continuation through this shared value.
    auto confirmed = std::make_shared<Result>();
    return mosswick::showAppBottomSheet<bool>(
               context,
               [texts, entries, preview, name, confirmed](QWidget*) -> QWidget* {
                   std::vector<QWidget*> header;
                   if (preview) {
                       header.push_back(new PastePreview(*preview));
                   } else {
                       // One block: the rows stand flush, divided by their own lines.
                       auto* files = new QWidget;
                       files->setObjectName(QStringLiteral("vaultPasteFiles"));
                       auto* column = new QVBoxLayout(files);
                       column->setContentsMargins(0, 0, 0, 8);
                       column->setSpacing(0);
                       for (qsizetype i = 0; i < entries.size(); ++i) {
                           // The last row gets no divider, as nothing follows it.
                           column->addWidget(fileRow(entries[i], i + 1 < entries.size()));
                       }
                       header.push_back(files);
                   }
                   mosswick::AppForm::Options o;
                   o.title = texts->vaultPasteTitle();
                   o.header = std::move(header);
                   o.submitIcon = mosswick::icons::check();
                   o.submitLabel = texts->vaultPasteTitle();
                   // Stays null when files are listed; the submit handler then passes an empty
                   // text, which vaultPasteSheetResult doesn't look at without a preview.
                   QPointer<QLineEdit> typed;
                   if (preview) {
                       auto* field = new QLineEdit;
                       field->setObjectName(QStringLiteral("vaultPasteName"));
                       field->setText(name.base);
                       typed = field;
                       mosswick::AppFormFieldConfig config;
                       config.focusNode = field;
                       config.builder = [texts, field, name, preview](QWidget*,
                                                                      const mosswick::AppFormFieldBinding& binding) {
                           mosswick::AppFormField::Options f;
                           f.controller = field;
                           f.label = texts->vaultFileName();
                           f.helperText = sizeOf(*preview);
                           // The extension stands beside the editable text, not in it, so renaming
                           // leaves it as it is.
                           if (!name.ext.isEmpty()) {
                               f.suffixText = name.ext;
                               f.textAlign = Qt::AlignTrailing;
                           }
                           f.enableSuggestions = false;
                           f.autocorrect = false;
                           f.autofocus = true;
                           f.onChanged = binding.onChanged;
                           f.onSubmitted = binding.onSubmitted;
                           return new mosswick::AppFormField(f);
                       };
                       o.fields = {config};
                   }
                   // The submit handler has to close the form, but it is part of the options the
                   // form is built from. The holder is filled once the form exists, and its
                   // QPointer turns null if the form is destroyed first.
                   auto holder = std::make_shared<QPointer<mosswick::AppForm>>();
                   o.onSubmit = [holder, typed, entries, preview, name, confirmed]() {
                       *confirmed = vaultPasteSheetResult(entries, preview.has_value(), name,
                                                          typed ? typed->text() : QString());
                       // The entries are stored before the sheet closes, since the continuation
                       // reads them after that.
                       if (*holder) {
                           mosswick::closeSheetWith(holder->data(), true);
                       }
                       return base::readyFuture();
                   };
                   auto* form = new mosswick::AppForm(o);
                   form->setObjectName(QStringLiteral("vaultPasteSheet"));
                   *holder = form;
                   return form;
               })
        .then(base::continuationContext(), [confirmed](const std::optional<bool>& done) -> Result {
            // A sheet dismissed without submitting gives no value or false, and both count as
            // cancelled.
            return done == true ? *confirmed : Result();
        });
}

namespace {

QFuture<std::optional<QString>> pasteFiles(QWidget* context, const VaultPasteServices& services,
                                           const QStringList& paths, const std::optional<QString>& folderId)
{
    QList<VaultDropItem> entries;
    for (const QString& path : paths) {
        // The entry keeps the full path for reading and takes only the last part as the record's
        // name.
        entries.append({baseNameOf(path), path});
    }
    QPointer<QWidget> guard(context);
    // Copied, because the continuation runs after this function has returned and the caller's
    // `services` may be gone by then.
    const VaultFileServices files = services.files;
    return showVaultPasteSheet(context, entries)
        .then(base::continuationContext(),
              [guard, files, folderId](const std::optional<QList<VaultDropItem>>& confirmed) {
                  // Nothing is deleted on cancel: these are the user's own files, not temporary
                  // copies.
                  if (!confirmed || !guard) {
                      return base::readyFuture(std::optional<QString>());
                  }
                  return addVaultDroppedFiles(guard, files, *confirmed, folderId);
              })
        .unwrap();
}

QFuture<std::optional<QString>> nothingToPaste(QWidget* context)
{
    // May be called with a null context, as from a guard whose widget is gone; then there is no
    // notice, only the empty result. The result doesn't wait for the notice to be closed.
    if (context) {
        (void)showNoticeSheet(context, l10n(context)->vaultPasteNothing());
    }
    return base::readyFuture(std::optional<QString>());
}

QFuture<std::optional<QString>> pasteImage(QWidget* context, const VaultPasteServices& services,
                                           const std::optional<QString>& folderId)
{
    QPointer<QWidget> guard(context);
    const VaultFileServices files = services.files;
    ClipboardImageTarget target;
    target.clock = &services.files.clock;
    return readClipboardImage(target)
        .then(base::continuationContext(),
              [guard, files, folderId](const std::optional<ClipboardImage>& image) -> QFuture<std::optional<QString>> {
                  if (!guard) {
                      // The widget went away during the read, but the temporary file already
                      // exists and nobody else would delete it.
                      if (image) {
                          deleteIfThere(image->file);
                      }
                      return base::readyFuture(std::optional<QString>());
                  }
                  // The probe saw an image, yet reading can still find none; this is told like an
                  // empty clipboard.
                  if (!image) {
                      return nothingToPaste(guard);
                  }
                  const QString name = vaultPastedImageName(*l10n(guard), image->file, files.clock.now());
                  const QString temp = image->file;
                  // The same temporary file serves as the entry to save and as the picture to
                  // preview, so it must exist until the sheet has closed.
                  return showVaultPasteSheet(guard, {{name, temp}}, temp)
                      .then(base::continuationContext(),
                            [guard, files, folderId, temp](const std::optional<QList<VaultDropItem>>& confirmed) {
                                // From here on exactly one side removes the file: this branch when
                                // nothing is saved, otherwise saveVaultTempFiles.
                                if (!confirmed || !guard) {
                                    deleteIfThere(temp);
                                    return base::readyFuture(std::optional<QString>());
                                }
                                // The temporary copy never outlives the save.
                                return saveVaultTempFiles(guard, files, *confirmed, folderId);
                            })
                      .unwrap();
              })
        .unwrap()
        .onFailed(base::continuationContext(), [guard](const QException& error) {
            // A failure of the read, the sheet or the save ends here as a notice and an empty
            // result, so the caller's future doesn't carry the exception on.
            qDebug().noquote() << QStringLiteral("[Vault] paste image failed: ") + errorText(error);
            (void)nothingToPaste(guard);
            return std::optional<QString>();
        });
}

QFuture<std::optional<QString>> pasteText(QWidget* context, const VaultPasteServices& services, const QString& text,
                                          const std::optional<QString>& folderId)
{
    QPointer<QWidget> guard(context);
    const VaultFileServices files = services.files;
    const VaultIntakeServices intake = services.intake;
    // The callback is copied with the services for use after the worker is done; it may be empty,
    // which is tested before the call.
    const auto importPasskey = services.importPasskeyTransfer;
    // The path test reads the file system: in a worker.
    return base::runInWorker([text]() { return vaultPastePathFromText(text); })
        .then(base::continuationContext(),
              [guard, files, intake, importPasskey, text,
               folderId](const std::optional<QString>& path) -> QFuture<std::optional<QString>> {
                  if (!guard) {
                      return base::readyFuture(std::optional<QString>());
                  }
                  if (path) {
                      // Built anew from the captured copies, since the reference passed to this
                      // function may no longer be valid.
                      const VaultPasteServices again{files, intake, importPasskey};
                      // Text that names an existing file is treated as if the file itself had been
                      // copied, with the same confirmation sheet.
                      return pasteFiles(guard, again, {*path}, folderId);
                  }
                  // Tested before the generic forms below, which would otherwise store the link as
                  // the text of a note.
                  if (mosswick::looksLikeOtpauth(text)) {
                      const auto texts = l10n(guard);
                      return takeOtpauthLink(intake.store, *texts, intake.clock, text)
                          .then(base::continuationContext(), [guard, texts](const OtpauthIntake& taken) {
                              // The message needs the widget, the result doesn't: the record id is
                              // returned even when the context is gone.
                              if (taken.errorCode && guard) {
                                  (void)showErrorSheet(guard, otpauthErrorText(*texts, *taken.errorCode));
                              }
                              return taken.recordId;
                          });
                  }
                  // Without an import callback such text isn't refused but goes on to the sheet as
                  // links or a note.
                  if (importPasskey && looksLikePasskeyTransfer(text)) {
                      return importPasskey(guard, text);
                  }
                  VaultRecordSheetOptions options;
                  options.folderId = folderId;
                  // Note is the fallback that takes any text; it gives way to the links kind only
                  // when every non-blank line is a web address.
                  QString kind = kVaultKindNote.toString();
                  if (const std::optional<QList<LinkItem>> links = vaultPasteLinks(text)) {
                      kind = kVaultKindLinks.toString();
                      options.initialFields.insert(QStringLiteral("items"), serializeLinkList(*links));
                  } else {
                      // The text goes in untrimmed, so leading spaces and line breaks survive in
                      // the note.
                      options.initialFields.insert(QStringLiteral("text"), text);
                  }
                  return showVaultRecordSheet(guard, kind, options);
              })
        .unwrap();
}

} // namespace

QFuture<std::optional<QString>> pasteClipboardIntoVault(QWidget* context, const VaultPasteServices& services,
                                                        const std::optional<QString>& folderId,
                                                        std::optional<ClipboardProbe> probe)
{
    // A caller that has already probed the clipboard can pass its result and spare a second probe.
    if (!probe) {
        probe = probeClipboard();
    }
    const std::optional<VaultPasteKind> target = vaultPasteTarget(*probe);
    if (!context) {
        return base::readyFuture(std::optional<QString>());
    }
    // Covers the clipboard reads made directly here. An error inside a returned future is not
    // caught by this block; pasteImage handles its own.
    try {
        if (target == VaultPasteKind::image) {
            return pasteImage(context, services, folderId);
        }
        if (target == VaultPasteKind::files) {
            const QStringList paths = readClipboardFilePaths();
            // The clipboard can change between probe and read, so an empty list falls through to
            // the notice at the end, as does text that is no longer there.
            if (!paths.isEmpty()) {
                return pasteFiles(context, services, paths, folderId);
            }
        } else if (target == VaultPasteKind::text) {
            if (const std::optional<QString> text = readClipboardText()) {
                return pasteText(context, services, *text, folderId);
            }
        }
    } catch (const ClipboardError& error) {
        qDebug().noquote() << QStringLiteral("[Vault] paste failed: ") + error.message();
    }
    return nothingToPaste(context);
}

} // namespace app
