/*
 * Calls the given handler inside a try block and passes on what it throws to showError as text.
 */
#include "guardedhandler.h"

#include <exception>

namespace GuardedHandler {

void run(const std::function<void()> &handler, const std::function<void(const QString &)> &showError)
{
    try {
        handler();
    } catch (const std::exception &error) {
        showError(QString::fromUtf8(error.what()));
    } catch (...) {
        showError(QString());
    }
}

} // namespace GuardedHandler
