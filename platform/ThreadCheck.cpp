/*
 * Checks whether the caller is the application's main thread, and stops the program otherwise.
 */
#include "ThreadCheck.h"

#include <QCoreApplication>
#include <QThread>

bool ThreadCheck::OnMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // With no application object, every caller counts as main.
    return !app || QThread::currentThread() == app->thread();
}

void ThreadCheck::AssertMainThread(const char* where)
{
    if (!OnMainThread())
        qFatal("%s: called outside the main thread", where);
}
