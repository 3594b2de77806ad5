// What the password dialogs are given instead of the application: a check of an entry against the
// stored system password, and the store of a new one. Window thread.
#pragma once

#include <functional>
#include <string>

using PasswordCheck = std::function<bool(const std::string&)>;
// The store answers false when the new password could not be stored (the old one stays in force).
using PasswordStore = std::function<bool(const std::string&)>;
