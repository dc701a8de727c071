#pragma once

// What a user sees on top: the walkthroughs find screens as they are shown.
#include "app/AppDelegate.h"
#include "ui/ViewController.h"

#include <QApplication>
#include <QWidget>

// The first visible widget of type T.
template<typename T>
T *shownScreen()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *found = qobject_cast<T *>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// The screen on top of the main navigation stack.
inline ViewController *topScreen()
{
    const auto &stack = AppDelegate::sharedDelegate()->mainNavigationController();
    return stack.isEmpty() ? nullptr : stack.last();
}
