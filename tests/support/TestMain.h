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

// A program the build made for the tests, named by CTest's environment
// (TAVRIX_TEST_PROGRAMS in tests/CMakeLists.txt), never by a compiled path.
inline QString testProgram(const char *variable)
{
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty())
        qWarning("%s is not set: run the tests through CTest", variable);
    return path;
}

} // namespace testsupport

#define TAVRIX_TEST(Class) \
    static const bool Class##_registered = ::testsupport::registerTest(#Class, [] { return new Class; });

// A class that clicks with a real mouse: CTest runs it under a virtual X
// display (tests/CMakeLists.txt).
#define TAVRIX_XVFB_TEST(Class) TAVRIX_TEST(Class)

// A class whose rows CTest runs in several processes side by side: its
// area.cmake adds the tests, each with TAVRIX_TEST_PART=<n> and
// TAVRIX_TEST_PARTS=<count>, and its rows ask testsupport::inThisPart.
#define TAVRIX_TEST_IN_PARTS(Class) TAVRIX_TEST(Class)

namespace testsupport {

// Whether the row or step numbered `index` belongs to this process's part;
// every one does when the class runs whole.
inline bool inThisPart(int index)
{
    const int parts = qEnvironmentVariableIntValue("TAVRIX_TEST_PARTS");
    return parts <= 1 || index % parts == qEnvironmentVariableIntValue("TAVRIX_TEST_PART");
}

} // namespace testsupport

// A tool or service this machine lacks: a developer's run skips with the
// reason, while CI (.ci/run sets TAVRIX_REQUIRE_EVERY_TEST=1) fails, so a
// missing package cannot hide a whole area behind a green run.
#define TAVRIX_SKIP_MISSING(reason) \
    do { \
        if (qEnvironmentVariableIntValue("TAVRIX_REQUIRE_EVERY_TEST") == 1) \
            QFAIL(reason); \
        QSKIP(reason); \
    } while (false)
