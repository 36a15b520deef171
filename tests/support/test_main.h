#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Every test class of a library registers itself; the one main of the library's
// test executable runs them all and fails when any of them fails.
namespace qvtest {

bool registerTestClass(const char* name, std::function<std::unique_ptr<QObject>()> factory);

} // namespace qvtest

#define QV_TEST_CLASS(Class)                                                                                           \
    static const bool qvRegistered##Class =                                                                            \
        ::qvtest::registerTestClass(#Class, [] { return std::unique_ptr<QObject>(new Class); });
