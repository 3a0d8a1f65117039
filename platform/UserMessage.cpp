/*
 * Routes user-facing messages to a replaceable handler, or to standard error while no handler is
 * set.
 */
#include "UserMessage.h"

#include <cstdio>
#include <mutex>

namespace UserMessage {
namespace {

std::mutex handlerMutex;
Handler currentHandler;

}  // namespace

void setHandler(Handler handler)
{
    std::lock_guard lock(handlerMutex);
    currentHandler = std::move(handler);
}

void show(const QString& text)
{
    Handler handler;
    {
        std::lock_guard lock(handlerMutex);
        // The handler is copied under the lock and called outside it, so a handler may call show
        // or setHandler itself.
        handler = currentHandler;
    }
    if (handler) {
        handler(text);
        return;
    }
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}  // namespace UserMessage
