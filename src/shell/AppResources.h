#pragma once
// What the build leaves in the program: the moment it was built and two
// small pictures of the bundle's resources, drawn at build time. Main thread.
#include <QImage>

#include "framework/Date.h"

// The date and time of the build, at the local offset: a new Date on every
// call, so a caller may change it without changing the next one.
fw::Date BuildDate();

// "highlightedRow@2x.png" of the application's resources: the background of
// a selected row. A null image when it can't be opened; an opened picture is
// held for the process, a failed open is tried again on the next call.
QImage highlightedRow2x();
// "popupMenuIcon.png" of the application's resources: the pop-up indicator
// of list cells. Held the same way.
QImage popupMenuIcon();
