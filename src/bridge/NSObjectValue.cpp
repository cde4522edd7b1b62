/*
 * Converts the held Cocoa object to a framework variant through Halyard2015.
 */
#include "bridge/Halyard2015.h"
#include "bridge/NSObject.h"

fw::Variant NSObject::xojoValue() const { return Halyard2015::XojoValue(Handle, false); }
