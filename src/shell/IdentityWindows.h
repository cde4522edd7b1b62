#pragma once
// The identities subsystem as the program uses it: the catalogue and the
// identity pop-ups, the diagnostics window (the one instance, its report in
// feedback while it is open, its restoration and its e-mail). Set once at
// start-up, from main() (and the tests).
namespace shell {

void registerIdentityWindows();
// Feedback by e-mail: the error reporter's when one is installed, else a
// message of the application information to the support address (the user
// default "supportEmailAddress") in the user's mail program.
void sendFeedbackMail();

} // namespace shell
