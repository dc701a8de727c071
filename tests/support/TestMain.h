#pragma once

#include <QObject>

#include <functional>

// Test classes register themselves with TAVRIX_TEST(Class); the area's
// executable runs the class named by its first argument (CTest runs each
// class in a process of its own, so singletons start fresh), or every class
// when none is named.
namespace testsupport {

bool registerTest(const char *name, std::function<QObject *()> factory);

// The temporary folder that HOME and the XDG folders point at for this run.
QString isolatedHome();

} // namespace testsupport

#define TAVRIX_TEST(Class) \
    static const bool Class##_registered = ::testsupport::registerTest(#Class, [] { return new Class; });
