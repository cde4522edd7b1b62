#pragma once
// What the bridge needs of the native interface layer, which lies above it:
// the layer registers these at start-up (tillerset), and the bridge calls
// them only when they are there.
#include <functional>

#include "macos/Runtime.h"

class QPainter;

struct NativeServices {
    // A Cocoa graphics context (autoreleased) drawing into the painter's device.
    std::function<macos::id(QPainter* graphics, bool flipped)> NSGContextWithGraphics;
    // Saves the graphics state, then makes the context current; true.
    std::function<bool(macos::id context)> NSGContextSetCurrent;
    // Pops the state saved last.
    std::function<void()> NSGContextRestoreGraphicsState;

    static NativeServices& shared();
    bool available() const { return NSGContextWithGraphics && NSGContextSetCurrent && NSGContextRestoreGraphicsState; }
};
