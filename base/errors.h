#pragma once

#include <QException>
#include <QString>
#include <QByteArray>

namespace base {

// The root of every failure the system throws. Deriving from QException lets a
// failure cross a QFuture with its type; each subclass overrides raise() and
// clone() through QV_DECLARE_ERROR for that.
class Error : public QException
{
public:
    explicit Error(QString message);
    ~Error() override;

    [[nodiscard]] const QString& message() const noexcept { return _message; }
    // "<TypeName>: <message>" for types whose text form names them; the message alone otherwise.
    [[nodiscard]] virtual QString toString() const { return _message; }
    [[nodiscard]] const char* what() const noexcept override { return _utf8.constData(); }

    void raise() const override { throw *this; }
    [[nodiscard]] Error* clone() const override { return new Error(*this); }

private:
    QString _message;
    QByteArray _utf8;
};

#define QV_DECLARE_ERROR(Type, Base)                                                                                  \
    class Type : public Base                                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        using BaseType = Base;                                                                                         \
        using BaseType::BaseType;                                                                                      \
        void raise() const override { throw *this; }                                                                   \
        [[nodiscard]] Type* clone() const override { return new Type(*this); }                                         \
    };

// Malformed input: a damaged file, a bad header, a wrong type in JSON.
QV_DECLARE_ERROR(FormatError, Error)
// A caller passed a value a writer cannot accept.
QV_DECLARE_ERROR(InvalidArgumentError, Error)
// The cipher's authentication failed: wrong key, no slot opens, or data changed.
QV_DECLARE_ERROR(AuthenticationError, Error)
// Reading or writing stored data failed.
QV_DECLARE_ERROR(StorageError, Error)
// A file-system operation failed (open, write, rename).
QV_DECLARE_ERROR(FileSystemError, Error)
// A cooperative stop: the work was cancelled before it finished.
QV_DECLARE_ERROR(CancelledError, Error)

} // namespace base
