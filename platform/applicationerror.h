#pragma once

#include <stdexcept>
#include <string>

// An error that no handler catches (a port that cannot be bound, a log that cannot be written):
// thrown out of the failing operation and shown once, by the window, in the application's error box.
class ApplicationError : public std::runtime_error
{
public:
    explicit ApplicationError(const std::string &message) : std::runtime_error(message) {}
};
