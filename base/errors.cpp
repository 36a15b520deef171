/*
 * Stores the message twice, so what() can point into owned UTF-8.
 */
#include "base/errors.h"

namespace base {

Error::Error(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) {}

Error::~Error() = default;

} // namespace base
