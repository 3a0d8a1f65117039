#pragma once

#include <QString>

#include <functional>

// The one way code below the user interface shows a message to the user. The message box
// service installs itself as the handler at start-up; until then (and in command-line
// tools) messages go to standard error. Callable from any thread: the handler decides
// where the message is shown.
namespace UserMessage {

using Handler = std::function<void(const QString& text)>;

// Replaces the handler; an empty handler restores the standard-error default.
void setHandler(Handler handler);

void show(const QString& text);

}  // namespace UserMessage
