#pragma once
// Registers the build scripts and the importers with the settings document
// at start-up.
namespace buildscripts {
void registerServices();
}
