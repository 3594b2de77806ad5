// What the password dialogs are given instead of the application: a check of an entry against the
// stored system password, and the store of a new one. Window thread.
#pragma once

#include <functional>
#include <string>

using PasswordCheck = std::function<bool(const std::string&)>;
using PasswordStore = std::function<void(const std::string&)>;
