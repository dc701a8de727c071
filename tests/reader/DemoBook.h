#pragma once

#include "TestFiles.h"

// The demo tenant's book, unpacked as a download leaves it.
inline const QString kDemoBook = sourcePath(QStringLiteral("tools/demo-tenant/book-101"));
