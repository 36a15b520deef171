#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace runner {

// The arguments after the program path. A null string stands for an argument
// that is not valid text (it is never forwarded and reaches the application as
// an empty string).
using CommandLine = QStringList;

inline constexpr int kMaxArgumentUnits = 0x7fff;

// Decodes argv strictly as UTF-8; the program path (argv[0]) is left out.
[[nodiscard]] CommandLine decodeArguments(int argc, const char* const* argv);

// True when an argument equals "--passkey" without regard to letter case.
[[nodiscard]] bool isPasskeyMode(const CommandLine& arguments);

// Strict conversion of at most 32767 UTF-16 code units (longer text is cut
// there); a null text or one with an unpaired surrogate gives the empty string.
[[nodiscard]] QByteArray wideToUtf8(const QString& text);

// The entry's arguments: each argument through wideToUtf8, in order, empty
// results included.
[[nodiscard]] QList<QByteArray> commandLineAsUtf8(const CommandLine& arguments);

// The extension of the last path component, from its last dot, dot included;
// empty without a dot.
[[nodiscard]] QString fileExtension(const QString& argument);
// ".qvf" or ".qvb" without regard to letter case.
[[nodiscard]] bool isForwardedFileArgument(const QString& argument);

// The files a second start hands to the running instance, in argument order,
// each made absolute against `workingFolder` (the running instance has another
// working folder) and converted with wideToUtf8; empty results are dropped.
[[nodiscard]] QList<QByteArray> filesToForward(const CommandLine& arguments, const QString& workingFolder);

} // namespace runner
