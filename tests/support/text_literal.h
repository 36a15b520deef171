#pragma once

#include <QString>

namespace qvtest {

// A QString from a UTF-8 literal, for tests whose texts are plain C strings.
inline QString s(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace qvtest
