#pragma once
// Registers the build scripts and the importers with the settings document,
// and the one-line script generator as the shell's tool window, at start-up.
namespace buildscripts {
void registerServices();
}
