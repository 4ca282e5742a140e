#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

namespace testsupport {

// The settings of the running test mail servers (scripts/mailservers): the
// KEY=VALUE lines of the env file that the variable VENDALORN_MAILSERVERS_ENV
// names. The ctest fixture "mailservers" starts the servers and sets it.
class MailServerEnv {
public:
    static constexpr const char* kVariable = "VENDALORN_MAILSERVERS_ENV";

    // False when the variable is not set (a test program started by hand).
    static bool Available() { return std::getenv(kVariable) != nullptr; }

    MailServerEnv()
    {
        const char* file = std::getenv(kVariable);
        if (!file)
            throw std::runtime_error(std::string(kVariable) + " is not set");
        std::ifstream in(file);
        if (!in)
            throw std::runtime_error(std::string("cannot read the mail server settings ") + file);
        std::string line;
        while (std::getline(in, line)) {
            const auto equals = line.find('=');
            if (equals != std::string::npos)
                values_[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }

    // The value of a key; a missing key is a broken env file.
    const std::string& Get(const std::string& key) const
    {
        auto found = values_.find(key);
        if (found == values_.end())
            throw std::runtime_error("the mail server settings have no " + key);
        return found->second;
    }
    std::string Host() const { return Get("MAIL_HOST"); }
    // user: 1 to 4 (3 is for the TLS tests, which leave the mailboxes of 1 and
    // 2 alone; 4 for the sign-in tests)
    std::string UserName(int user) const { return Get("USER" + std::to_string(user) + "_NAME"); }
    std::string Password(int user) const { return Get("USER" + std::to_string(user) + "_PASSWORD"); }
    std::string Address(int user) const { return Get("USER" + std::to_string(user) + "_ADDRESS"); }
    // An access token the servers' token endpoint takes for the user.
    std::string Token(int user) const { return Get("USER" + std::to_string(user) + "_TOKEN"); }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace testsupport
