#include "EventSound.h"

#include <canberra.h>

#include <memory>
#include <mutex>

namespace {

struct ContextDeleter {
    void operator()(ca_context* context) const { ca_context_destroy(context); }
};

std::mutex contextMutex;
// Opened on first use and kept: opening connects to the sound server. Dropped when a play
// fails, so that a sound server started later is found by the next play.
std::unique_ptr<ca_context, ContextDeleter> context;

}  // namespace

namespace EventSound {

bool Play(const char* eventId, const QString& description)
{
    std::lock_guard lock(contextMutex);
    if (!context) {
        ca_context* made = nullptr;
        if (ca_context_create(&made) != CA_SUCCESS)
            return false;
        context.reset(made);
        ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "LumoPlayer", CA_PROP_APPLICATION_ID,
                                "io.github.lumoplayer.LumoPlayer", CA_PROP_APPLICATION_ICON_NAME,
                                "io.github.lumoplayer.LumoPlayer", nullptr);
        if (ca_context_open(made) != CA_SUCCESS) {
            context.reset();
            return false;
        }
    }
    const int result = ca_context_play(context.get(), 0, CA_PROP_EVENT_ID, eventId, CA_PROP_EVENT_DESCRIPTION,
                                       description.toUtf8().constData(), nullptr);
    if (result != CA_SUCCESS) {
        context.reset();
        return false;
    }
    return true;
}

}  // namespace EventSound
