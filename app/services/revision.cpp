/*
 * Raises a counter, then tells the listeners its new value.
 */
#include "app/services/revision.h"

namespace app {

Revision::Revision(QObject* parent) : QObject(parent) {}

void Revision::bump()
{
    ++_value;
    emit changed(_value);
}

} // namespace app
