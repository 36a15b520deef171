/*
 * Turns the raw arguments into checked text and picks out what a start has to act on: the passkey
 * flag, the engine's entry arguments and the files for a running instance. decodeArguments comes
 * first; the other functions work on its list, in which a null string marks undecodable input and
 * differs from an empty one. Both UTF-8 lists go through wideToUtf8, but filesToForward drops what
 * commandLineAsUtf8 keeps as an empty entry.
 */
#include "runner/command_line.h"

#include <QDir>
#include <QStringDecoder>

namespace runner {

namespace {

const QString kPasskeyFlag = QStringLiteral("--passkey");
const QString kSealedFileExtension = QStringLiteral(".qvf");
const QString kBackupFileExtension = QStringLiteral(".qvb");

bool hasUnpairedSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) {
                return true;
            }
            // Steps over the low half of the pair, which the next round would otherwise report as
            // unpaired: D83D DE00 passes, DE00 alone does not.
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

} // namespace

CommandLine decodeArguments(int argc, const char* const* argv)
{
    CommandLine arguments;
    for (int i = 1; i < argc; ++i) {
        // Stateless makes a sequence cut off at the argument's end an error instead of input held
        // back for a later call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(QByteArrayView(argv[i]));
        if (decoder.hasError()) {
            text = QString();
        } else if (text.isNull()) {
            text = QStringLiteral(""); // an empty argument is still valid text
        }
        arguments << text;
    }
    return arguments;
}

bool isPasskeyMode(const CommandLine& arguments)
{
    for (const QString& argument : arguments) {
        if (argument.compare(kPasskeyFlag, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QByteArray wideToUtf8(const QString& text)
{
    if (text.isNull()) {
        return {};
    }
    const QString cut = text.left(kMaxArgumentUnits);
    // Checked after the cut, which can split a pair: with a high surrogate as unit 32767 and its
    // low half as unit 32768, the result is empty.
    if (hasUnpairedSurrogate(cut)) {
        return {};
    }
    return cut.toUtf8();
}

QList<QByteArray> commandLineAsUtf8(const CommandLine& arguments)
{
    QList<QByteArray> out;
    out.reserve(arguments.size());
    for (const QString& argument : arguments) {
        out << wideToUtf8(argument);
    }
    return out;
}

QString fileExtension(const QString& argument)
{
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text. "/a.b/c" has no
    // extension, as the dot belongs to a folder; ".qvf" is all extension.
    const QString component = argument.mid(argument.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : component.mid(dot);
}

bool isForwardedFileArgument(const QString& argument)
{
    const QString extension = fileExtension(argument);
    return extension.compare(kSealedFileExtension, Qt::CaseInsensitive) == 0 ||
           extension.compare(kBackupFileExtension, Qt::CaseInsensitive) == 0;
}

QList<QByteArray> filesToForward(const CommandLine& arguments, const QString& workingFolder)
{
    QList<QByteArray> files;
    const QDir base(workingFolder);
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || !isForwardedFileArgument(argument)) {
            continue;
        }
        // An argument that is already absolute stays as it is. The length is tested on this result
        // because the folder's part counts too.
        const QString absolute = base.absoluteFilePath(argument);
        if (absolute.size() > kMaxArgumentUnits) {
            continue; // cutting it would name another file
        }
        const QByteArray path = wideToUtf8(absolute);
        if (!path.isEmpty()) {
            files << path;
        }
    }
    return files;
}

} // namespace runner
