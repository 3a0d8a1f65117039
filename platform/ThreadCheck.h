#pragma once

// Checks of the thread contracts that comments state ("main thread only"). Active where
// LUMO_CHECK_THREADS is defined (the sanitizer build and debug builds); compiled away
// elsewhere, so they cost nothing in the release build.
//
//   LUMO_ASSERT_MAIN_THREAD();   // first statement of a function that only the main thread
//                                // may call: the program stops, naming the function, when
//                                // another thread calls it
#ifdef LUMO_CHECK_THREADS
#define LUMO_ASSERT_MAIN_THREAD() ThreadCheck::AssertMainThread(Q_FUNC_INFO)
#else
#define LUMO_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif

namespace ThreadCheck {

// Whether the calling thread is the application's main thread (true while there is no
// application object: then no other thread of ours runs yet).
bool OnMainThread();
// Stops the program with a message naming where when not called on the main thread.
void AssertMainThread(const char* where);

}  // namespace ThreadCheck
