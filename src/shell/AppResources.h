#pragma once
// What the build leaves in the program: the moment it was built. (The small
// pictures it draws into the bundle's resources are read through
// bridge/ApplicationResources.h.)
#include "bridge/ApplicationResources.h"
#include "framework/Date.h"

// The date and time of the build, at the local offset: a new Date on every
// call, so a caller may change it without changing the next one.
fw::Date BuildDate();
