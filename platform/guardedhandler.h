#pragma once

#include <QString>

#include <functional>

// Runs one handler of an event (a window's command, a socket's event in the session) so that no C++
// exception reaches the event loop: an error that escapes it is handed to showError with its
// message, or with an empty text when it carries none.
namespace GuardedHandler {

void run(const std::function<void()> &handler, const std::function<void(const QString &)> &showError);

} // namespace GuardedHandler
