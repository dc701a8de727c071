#pragma once

#include <QtGlobal>

// What a screen sets on the help and inline web window (scene
// "InlineWebViewController") between making it and presenting it; that
// window implements it beside its ViewController base.
class InlineWebScreen
{
public:
    // 1: the help page.
    static constexpr quint64 WindowTypeHelp = 1;

    virtual ~InlineWebScreen() = default;
    virtual void setLaunchWindowType(quint64 windowType) = 0;
};
