#pragma once

// A folder's whole content as a map, for comparing trees before and after.
#include "TestFiles.h"

#include <QMap>

using Tree = QMap<QString, QByteArray>; // relative path → content; folders end in "/"

// Every file, folder and link under `root`, links never followed.
inline Tree treeOf(const QString &root)
{
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        if (info.isSymLink())
            tree.insert(relative, "-> " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            tree.insert(relative + u'/', {});
        else
            tree.insert(relative, readFile(info.filePath()));
    }
    return tree;
}
