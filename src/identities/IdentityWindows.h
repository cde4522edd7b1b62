#pragma once
// The identities subsystem as the program uses it: the catalogue and the
// identity pop-ups, the diagnostics window (the one instance, its report in
// feedback while it is open, its restoration and its e-mail). Set once at
// start-up (and by the tests).
namespace identities {

void registerIdentityWindows();

} // namespace identities
