#pragma once
// Qt's global pool at the program's end. The application object's end waits
// for the pool's work and deletes its threads, but Qt's threads are detached:
// that wait ends with a thread's Qt side, and the thread itself goes on to run
// its thread-local cleanup (what it autoreleased outside a pool of its own is
// released then, its per-thread data freed) while main returns and the
// program's static objects are destroyed. So a program whose work ran on the
// global pool names the pool's threads once its application object exists
// and, after that object is gone, waits for them to be gone before main
// returns, as a join would have it.

namespace fw {

// Gives the global pool's threads a name of their own (Qt names a pool's
// threads after the pool), so that they can be told apart from the threads
// of other pools, which may outlive the application. Call it once the
// application object exists and before the first work goes to the pool.
void nameGlobalPoolThreads();

// Returns once no thread of the global pool is left, or after a minute
// (for a hang only). Call it after the application object has gone.
void waitForGlobalPoolThreadsToEnd();

} // namespace fw
